#!/usr/bin/env bash
# pondrake.exe's command line under Wine: exit statuses, stdout and stderr.
#   cli.sh STATE PONDRAKE_EXE
set -uo pipefail
state=$1 exe=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  "$here/wine-run.sh" run "$state" "$exe" "$@" >"$work/out" 2>"$work/err"
  local got_status=$? got_out got_err
  got_out=$(tr -d '\r' <"$work/out")
  got_err=$(tr -d '\r' <"$work/err")
  if [[ $got_status != "$status" || ! $got_out =~ $out || ! $got_err =~ $err ]]; then
    printf 'FAIL %s: status %s, stdout [%s], stderr [%s]\n' "$name" "$got_status" "$got_out" "$got_err"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

check help 0 'Usage: pondrake \[OPTIONS\].*--print.*Exit statuses:' '^$' -- --help
check version 0 '^pondrake [0-9]+\.[0-9]+\.[0-9]+$' '^$' -- --version
check help-wins-over-print 0 '^Shows' '^$' -- --print --help
check prefix-refused 2 '^$' '^pondrake: --prefix names a Wine prefix.*'$'\n''Usage:' -- --prefix C:\\x
check prefix-with-value-refused 2 '^$' '--prefix names a Wine prefix' -- --prefix=C:\\x
check unknown 2 '^$' '^pondrake: .*not expected: --bogus'$'\n''Usage:' -- --bogus
check stray-argument 2 '^$' 'not expected: extra' -- --print extra

# A Windows tree whose hive is no hive says so however it is named.
mkdir -p "$work/broken/Windows/System32/config"
printf 'not a hive\n' >"$work/broken/Windows/System32/config/SOFTWARE"
broken="Z:${work//\//\\}\\broken"
printf '%s\n' "$broken" >"$work/list"
check tree-without-a-hive-named 1 '^$' 'SOFTWARE is not a registry hive$' -- --print --windows "$broken"
check tree-without-a-hive-listed 1 '^$' 'SOFTWARE is not a registry hive$' -- --print --sources "Z:${work//\//\\}\\list"

# Output that cannot be written is a failure, said on stderr.
fill=$(dirname "$exe")/../tests/differential/registry_fill.exe
"$here/wine-run.sh" run "$state" "$fill" installed
for args in --print --help --version; do
  "$here/wine-run.sh" run "$state" "$exe" $args >/dev/full 2>"$work/err"
  got=$?
  if [[ $got == 0 || ! $(tr -d '\r' <"$work/err") =~ "could not be written" ]]; then
    printf 'FAIL %s to a full stdout: status %s, stderr [%s]\n' "$args" "$got" "$(cat "$work/err")"
    failures=$((failures + 1))
  else
    printf 'ok   %s to a full stdout\n' "$args"
  fi
done
"$here/wine-run.sh" run "$state" "$fill" missing-host

# From cmd: "pondrake" finds the console twin pondrake.com, which cmd waits
# for and whose status becomes %ERRORLEVEL%.
cmd_check() {
  local name=$1 status=$2 out=$3
  shift 3
  (cd "$(dirname "$exe")" && "$here/wine-run.sh" run "$state" cmd /c "$@") >"$work/out" 2>"$work/err"
  local got=$? got_out
  got_out=$(tr -d '\r' <"$work/out")
  if [[ $got != "$status" || ! $got_out =~ $out ]]; then
    printf 'FAIL %s: status %s, stdout [%s]\n' "$name" "$got" "$got_out"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}
cmd_check cmd-version 0 '^pondrake [0-9.]+$' pondrake --version
cmd_check cmd-usage-error 2 '^$' pondrake --bogus
cmd_check cmd-errorlevel 1 'level 1$' 'pondrake --print & echo level %ERRORLEVEL%'
exit $((failures > 0))
