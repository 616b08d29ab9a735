#!/usr/bin/env bash
# The pondrake command line: exit statuses and what goes to stdout and stderr.
# Usage: pondrake-cli.sh PONDRAKE SAMPLE_PREFIX
set -uo pipefail
exe=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/old" "$work/junk" "$work/bad" "$work/pfx-"$'\xff\xfe'
cp "$sample/system.reg" "$work/pfx-"$'\xff\xfe'/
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
check "unknown option" 2 '^$' $'--bogus.*\nUsage: pondrake' -- --bogus
check "missing value" 2 '^$' "--prefix: 1 required DIR missing" -- --print --prefix
check "stray argument" 2 '^$' 'not expected: extra' -- --print extra
check "window without a display" 2 '^$' 'no display' -- --prefix "$sample"
tree=$(dirname "$sample")/windows
check "print on the sample Windows tree" 0 $'^Version: 24\\.0\nSerial: 400-87654321$' '^$' -- --print --windows "$tree"
check "print on its hive" 0 $'^Version: 24\\.0\nSerial: 400-87654321$' '^$' -- --print --hive "$tree/Windows/System32/config/SOFTWARE"
check "a hive that is none" 1 '^$' 'system.reg is not a registry hive$' -- --print --hive "$sample/system.reg"
check "no Windows there" 1 '^$' 'holds no Windows installation' -- --print --windows "$work/none"
check "the window reads one source" 2 '^$' 'one source only' -- --windows "$tree" --prefix "$sample"
hive="$tree/Windows/System32/config/SOFTWARE"
check "records in the order of the command line" 1 \
  "^$hive: .*400-87654321.*"$'\n'"$sample: .*400-12345678.*"$'\n'"$work/none: Autodesk Inventor has to be installed" '^$' \
  -- --print --hive "$hive" --prefix "$sample" --prefix "$work/none"
check "the default prefix is named in its records" 0 $'\n'"$sample,.*,ok," '^$' -- --format csv
mkdir "$work/empty"
printf '%s\n' "$work/empty" >"$work/list"
check "a folder in a list that holds no installation" 1 \
  '^$' "^$work/empty holds no Windows installation or Wine registry\$" -- --sources "$work/list"
# A Windows tree whose hive is no hive says so however it is named.
mkdir -p "$work/broken/Windows/System32/config"
printf 'not a hive\n' >"$work/broken/Windows/System32/config/SOFTWARE"
printf '%s\n' "$work/broken" >"$work/list"
for road in --windows --sources; do
  [[ $road == --windows ]] && given=$work/broken || given=$work/list
  check "a tree whose hive is none, through $road" 1 \
    '^$' "^$work/broken/Windows/System32/config/SOFTWARE is not a registry hive\$" -- --print "$road" "$given"
done
check "an endless list" 1 '^$' 'line 1 of /dev/zero is longer than the longest path \(4096 bytes\); the rest of the list is not read' \
  -- --sources /dev/zero
printf '%s\0junk\n' "$hive" >"$work/list"
check "a NUL in a list" 1 ',error,line 1 of .*list holds a NUL byte' '^$' -- --sources "$work/list" --format csv
check "version" 0 '^pondrake [0-9]+\.[0-9]+\.[0-9]+$' '^$' -- --version
check "help names the options and the statuses" 0 'Usage: pondrake .*--print.*--prefix DIR.*Exit statuses:' '^$' -- --help
check "a usage error wins over help" 2 '^$' 'not expected: --bogus' -- --help --bogus
check "help wins over print" 0 '^Shows' '^$' -- --print --help
check "prefix bytes as given" 0 $'^Version: 24\\.0' '^$' -- --print --prefix "$work/pfx-"$'\xff\xfe'

# Output that cannot be written is a failure, said on stderr.
for args in "--print --prefix $sample" --help --version; do
  for where in full closed; do
    if [[ $where == full ]]; then
      "$exe" $args >/dev/full 2>"$work/err"
    else
      "$exe" $args >&- 2>"$work/err"
    fi
    got=$?
    if [[ $got == 0 || ! $(cat "$work/err") =~ "could not be written" ]]; then
      printf 'FAIL %s to a %s stdout: status %s, stderr [%s]\n' "$args" "$where" "$got" "$(cat "$work/err")"
      failures=$((failures + 1))
    else
      printf 'ok   %s to a %s stdout\n' "$args" "$where"
    fi
  done
done

# The command line loads no GUI toolkit, whatever it answers.
for args in "--print --prefix $sample" "--print --prefix $work/junk" --help --version --bogus; do
  LD_DEBUG=files env -u DISPLAY -u WAYLAND_DISPLAY "$exe" $args >/dev/null 2>"$work/libs"
  loaded=$(grep -oE 'file=[^ ]*(Qt6Gui|Qt6Widgets|libX11|libxcb|wayland|EGL|libGL)[^ ]*' "$work/libs" | sort -u)
  if [[ -n $loaded ]]; then
    printf 'FAIL %s loads %s\n' "$args" "$loaded"
    failures=$((failures + 1))
  else
    printf 'ok   %s loads no GUI library\n' "$args"
  fi
done
((failures == 0))
