#!/usr/bin/env bash
# bash-completion's loader finds the installed completion by the command's name, as it
# does at `vemira <Tab>` in an interactive shell.
# usage: check_completion_loader.sh PREFIX VERSION
set -uo pipefail
prefix=$1
main=/usr/share/bash-completion/bash_completion
if [ ! -r "$main" ]; then
  echo "bash-completion is missing: skipped"
  exit 77
fi
got=$(PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR=/nonexistent \
  bash --norc --noprofile -c "source $main; __load_completion vemira; complete -p vemira" 2>&1)
if [ "$got" != "complete -F _vemira vemira" ]; then
  echo "the loader did not find the completion: $got"
  exit 1
fi
