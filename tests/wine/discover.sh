#!/usr/bin/env bash
# pondrake.exe, given no source, reads another drive that holds Windows: a
# drive letter made for Wine (dosdevices/e: pointing at the sample tree) is
# found, the running system's own drive (c:, given a hive too) is not.
#   discover.sh STATE PONDRAKE_EXE EXAMPLES
set -uo pipefail
state=$1 exe=$2 examples=$3
here=$(dirname "$0")
prefix=$("$here/wine-run.sh" prefix "$state") || exit 1
work=$(mktemp -d)
config=$prefix/drive_c/windows/system32/config
made_config=
cleanup() {
  rm -f "$prefix/dosdevices/e:"
  [[ -n $made_config ]] && rm -f "$config/SOFTWARE"
  rm -rf "$work"
}
trap cleanup EXIT
[[ ! -e $prefix/dosdevices/e: ]] || { echo "FAIL the prefix has an e: drive already"; exit 1; }
cp -r "$examples/windows/Windows" "$work/"
ln -s "$work" "$prefix/dosdevices/e:"
# A wineserver left running by an earlier test keeps the drives it knew.
restart() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
restart
if [[ ! -e $config/SOFTWARE ]]; then
  mkdir -p "$config" && cp "$examples/windows/Windows/System32/config/SOFTWARE" "$config/" &&
    made_config=1
fi

failures=0
# check NAME FIELDS EXPECTED -- ARGS...: the records' FIELDS (cut -f), one a line
check() {
  local name=$1 fields=$2 expected=$3
  shift 4
  local got
  got=$("$here/wine-run.sh" run "$state" "$exe" "$@" 2>/dev/null | tr -d '\r' | tail -n +2 | cut -d, -f"$fields")
  if [[ $got != "$expected" ]]; then
    printf 'FAIL %s:\n%s\nexpected\n%s\n' "$name" "$got" "$expected"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

check other-drive-after-the-own-registry 1 $'HKEY_LOCAL_MACHINE\nE:\\' -- --format csv
check its-record 1- 'E:\,64-bit,24.0,Inventor 24.0,400-87654321,true,ok,,,' -- --format csv --windows 'E:\'
check named-source-only 1 'Z:\nonexistent' -- --format csv --windows 'Z:\nonexistent'
rm -f "$prefix/dosdevices/e:"
restart
check gone-without-the-drive 1 'HKEY_LOCAL_MACHINE' -- --format csv
exit $((failures > 0))
