#!/usr/bin/env bash
# The time from the console's close to the program's end while a submission waits on a
# service that never answers (cancelled at the close): the slowest of the 50 whole sessions
# of console_exit_test, which itself checks only that each ends far inside the stall limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VEMIRA_BUILD_DIR:-$root/build/default}
QT_QPA_PLATFORM=offscreen "$build/tests/windows/console_exit_test" abandonedSubmissionIsCancelledAtClose 2>&1 |
  grep -o "slowest end after the console closed: .*"
