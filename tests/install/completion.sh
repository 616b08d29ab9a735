#!/usr/bin/env bash
# The bash completion: options as --help lists them, folders for DIR values,
# files for FILE values, the words of a|b|c values.
#   completion.sh PONDRAKE COMPLETION_FILE
set -uo pipefail
exe=$(realpath "$1") completion=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$completion"

# A program whose help holds every kind of value, in the help formatter's shape.
cat >"$work/fake" <<'FAKE'
#!/bin/sh
cat <<'HELP'
Usage: pondrake [OPTIONS]

Options:
  -h,--help           Show this help and exit.
  --hive FILE         A registry file.
  --windows DIR       A Windows folder.
  --format text|json|csv
                      How to print.
  --all               Every version.

Examples:
  pondrake --print
HELP
FAKE
chmod +x "$work/fake"
mkdir -p "$work/files/sub-dir" && touch "$work/files/sub-file"
cd "$work/files" || exit 1

failures=0
# expect NAME EXPECTED WORDS...: the completions of the last word, sorted, joined by spaces.
expect() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
  _pondrake
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" = "$expected" ]; then printf 'ok   %s\n' "$name"; else
    printf 'FAIL %s: [%s], expected [%s]\n' "$name" "$got" "$expected"; failures=$((failures + 1)); fi
}

expect "options of the real program" "--prefix --print" "$exe" --pr
expect "the Windows program's options too" "--remote" "$exe" --rem
expect "HOST and SECONDS: no file names" "" "$exe" --remote s
expect "SECONDS after =" "" "$exe" --timeout = s
expect "short and long names" "-h" "$exe" -h
expect "DIR: folders only" "sub-dir" "$exe" --prefix sub
expect "DIR after =" "sub-dir" "$exe" --prefix = sub
expect "FILE: files and folders" "sub-dir sub-file" "$work/fake" --hive sub
expect "DIR of another option" "sub-dir" "$work/fake" --windows s
expect "a choice of words" "csv" "$work/fake" --format c
expect "every option" "--all --format --help --hive --windows -h" "$work/fake" ""
expect "after a flag, options again" "--all" "$work/fake" --all --a
((failures == 0))
