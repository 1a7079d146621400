#!/usr/bin/env bash
# The installed completion of vemira, sourced in bash, offers the commands, the kinds, the
# list names, the field names, the journal's commands and the flags, and file names where a
# command takes one.
# usage: check_completion.sh PREFIX VERSION
set -uo pipefail
prefix=$1
source "$prefix/share/bash-completion/completions/vemira" || exit 1

# offers "COMMAND LINE" -> the words the completion offers for its last word, sorted.
offers() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vemira
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/answer.json"
cd "$folder"

failed=0
while IFS='|' read -r line expected; do
  [ -z "$line" ] && continue
  got=$(offers "$line")
  if [ "$got" != "$expected" ]; then
    echo "\"$line\": offered \"$got\", expected \"$expected\""
    failed=1
  fi
done <<'CASES'
vemira |--help --version format journal list load run submit
vemira su|submit
vemira submit |dentist-service drug-list paraclinic service visit visit-and-service
vemira submit visit-|visit-and-service
vemira list |drug-amount drug-instruction par-taref prescription-type service-type services
vemira list services --|--save-log --service-type=
vemira submit visit --presc|--prescDate= --prescTypeId=
vemira submit drug-list --drugI|--drugInstId=
vemira submit service --isP|--isPayabl=
vemira submit visit --sa|--save-log
vemira submit visit --patient = |
vemira format ans|answer.json
vemira load --ra|--rate=
vemira load --rate=10 --m|--max-error-rate= --max-p99= --min-rate= --mix=
vemira load --cases ans|answer.json
vemira load --j|--json
vemira format answer.json |
vemira run ans|answer.json
vemira run answer.json --c|--concurrency=
vemira run answer.json --junit ans|answer.json
vemira journal |export list path prune send-again show
vemira journal list --s|--search= --since=
vemira journal show 3 --|--answer --request
vemira journal export ans|answer.json
vemira journal export out.jsonl --m|--mask
vemira journal prune --|--before= --keep=
vemira unknown |
CASES

# Every field name of the command line is offered after a kind.
all=$(offers "vemira submit visit --")
for field in patient mobile prescTypeId prescDate expireDate docId docMobileNo docNationalCode \
    comments creatorType srvType srvCode srvQty repeat parGrpCode drugAmntId drugInstId \
    isDentalService isPayabl; do
  [[ " $all " == *" --$field= "* ]] || { echo "field $field is not offered"; failed=1; }
done
exit $failed
