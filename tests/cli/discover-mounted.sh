#!/usr/bin/env bash
# A Windows disk found without being named: an NTFS image holding the sample
# Windows tree is mounted read-only with ntfs-3g in a mount namespace of this
# test's own, and the program, given no source, must read it.
#   discover-mounted.sh PONDRAKE EXAMPLES
# Needs root, unshare, FUSE and ntfs-3g; says why and is skipped (77) without.
set -uo pipefail
exe=$(realpath "$1") examples=$(realpath "$2")

. "$(dirname "$0")/mount-namespace.sh"
need_mount_namespace mkntfs ntfs-3g

# Everything below runs in the namespace: its mounts end with it.
export PONDRAKE_EXE=$exe EXAMPLES=$examples WORK=$work
unshare -m --propagation private bash -s <<'INNER'
set -uo pipefail
failures=0
img=$WORK/disk.img point="$WORK/My Win"   # a space: mountinfo writes it as \040
mkdir -p "$point" "$WORK/empty"
truncate -s 16M "$img"
mkntfs -q -F -f "$img" >/dev/null 2>&1 || { echo "FAIL mkntfs"; exit 1; }
ntfs-3g "$img" "$point" || { echo "SKIP: ntfs-3g cannot mount here"; exit 77; }
cp -r "$EXAMPLES/windows/Windows" "$point/"
umount "$point"
ntfs-3g -o ro "$img" "$point" || { echo "FAIL ntfs-3g -o ro"; exit 1; }
grep -q "My\\\\040Win" /proc/self/mountinfo || { echo "FAIL not in the mount table"; exit 1; }

# check NAME EXPECTED-STDOUT PREFIX -- ARGS...
check() {
  local name=$1 expected=$2 prefix=$3
  shift 4
  local got
  got=$(WINEPREFIX=$prefix "$PONDRAKE_EXE" "$@" 2>&1 | tr -d "\r")
  if [[ $got != "$expected" ]]; then
    printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$name" "$expected" "$got"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}

check listed-after-the-own-source \
"source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors
$WORK/empty,32-bit,,,,false,not-installed,Autodesk Inventor has to be installed to use Plorvex,,
$point,64-bit,24.0,Inventor 24.0,400-87654321,true,ok,,," "$WORK/empty" -- --format csv
check print-the-one-that-has-it "Version: 24.0
Serial: 400-87654321" "$WORK/empty" -- --print
check print-the-own-source-first "Version: 24.0
Serial: 400-12345678" "$EXAMPLES/prefix" -- --print
check a-named-source-only "Version: 24.0
Serial: 400-12345678" "$WORK/empty" -- --print --prefix "$EXAMPLES/prefix"

# No prefix named and no ~/.wine: the default is no source beside one found,
# and the answer when nothing is found.
mkdir -p "$WORK/home"
# unnamed NAME STATUS EXPECTED -- ARGS... ($empty_prefix set: WINEPREFIX set, empty)
unnamed() {
  local name=$1 status=$2 expected=$3
  shift 4
  local got got_status
  got=$(env -u WINEPREFIX HOME="$WORK/home" ${empty_prefix:+WINEPREFIX=} "$PONDRAKE_EXE" "$@" \
        2>&1 | tr -d "\r"; exit "${PIPESTATUS[0]}")
  got_status=$?
  if [[ $got != "$expected" || $got_status != "$status" ]]; then
    printf 'FAIL %s\n--- expected (%s)\n%s\n--- got (%s)\n%s\n' "$name" "$status" "$expected" \
      "$got_status" "$got"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}
found="$point,64-bit,24.0,Inventor 24.0,400-87654321,true,ok,,,"
unnamed no-default-prefix-beside-one-found 0 \
"source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors
$found" -- --format csv
unnamed no-default-prefix-in-all 0 "$point: Inventor 24.0 (64-bit): 400-87654321 (current)" -- --all
empty_prefix=1 unnamed an-empty-WINEPREFIX-names-none 0 \
"source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors
$found" -- --format csv

umount "$point"
unnamed no-default-prefix-and-nothing-found 1 "Autodesk Inventor has to be installed to use Plorvex" -- --print
unnamed its-record-when-nothing-is-found 1 \
"source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors
$WORK/home/.wine,32-bit,,,,false,not-installed,Autodesk Inventor has to be installed to use Plorvex,," -- --format csv
check gone-once-unmounted "Autodesk Inventor has to be installed to use Plorvex" "$WORK/empty" -- --print
exit $((failures > 0))
INNER
