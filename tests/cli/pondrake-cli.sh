#!/usr/bin/env bash
# The pondrake command line: exit statuses and what goes to stdout and stderr.
# Usage: pondrake-cli.sh PONDRAKE SAMPLE_PREFIX
set -uo pipefail
exe=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/old" "$work/junk" "$work/bad"
printf 'WINE REGISTRY Version 2\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"RegistryVersion"="5.1"\n' >"$work/old/system.reg"
printf 'not a registry\n' >"$work/junk/system.reg"
printf 'WINE REGISTRY Version 2\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1\n"RegistryVersion"="x"\n' >"$work/bad/system.reg"

failures=0
# check NAME STATUS STDOUT-PATTERN STDERR-PATTERN -- ARGS...
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got_out got_err got_status
  got_out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" "$@" 2>"$work/err")
  got_status=$?
  got_err=$(grep -v XDG_RUNTIME_DIR "$work/err")
  if [[ $got_status != "$status" || ! $got_out =~ $out || ! $got_err =~ $err ]]; then
    printf 'FAIL %s: status %s, stdout [%s], stderr [%s]\n' "$name" "$got_status" "$got_out" "$got_err"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

too_old=$'^Sorry, Plorvex uses Inventor API routines that\'s only implemented from version 5.3\nThe actual version in the registrydatabase is Inventor 5.1\nStart Inventor in a later version and try again...$'

check "print on the sample prefix" 0 $'^Version: 24\\.0\nSerial: 400-12345678$' '^$' -- --print --prefix "$sample"
check "WINEPREFIX is read" 0 $'^Version: 24\\.0\nSerial: 400-12345678$' '^$' -- --print
check "not installed" 1 '^$' '^Autodesk Inventor has to be installed to use Plorvex$' -- --print --prefix "$work/none"
check "too old, one line per break" 1 '^$' "$too_old" -- --print --prefix "$work/old"
check "not a registry file" 1 '^$' 'is not a Wine registry file$' -- --print --prefix "$work/junk"
check "run-time error" 3 '^$' "^Run-time error '5': Invalid procedure call or argument$" -- --print --prefix "$work/bad"
check "unknown option" 2 '^$' $'Unknown option \'bogus\'.*\nUsage: pondrake' -- --bogus
check "missing value" 2 '^$' "Missing value after '--prefix'" -- --print --prefix
check "stray argument" 2 '^$' 'unexpected argument extra' -- --print extra
check "window without a display" 2 '^$' 'no display' -- --prefix "$sample"
check "version" 0 '^pondrake [0-9]+\.[0-9]+\.[0-9]+$' '^$' -- --version
check "help names the options" 0 '--print.*--prefix <DIR>' '^$' -- --help
((failures == 0))
