#!/usr/bin/env bash
# Mounts found without being named that do not answer, or cannot be read, in
# a mount namespace of this test's own:
# - two FUSE mounts whose daemon never answers (the FUSE device held open and
#   never read, as a stuck ntfs-3g leaves it): one `fuse.ntfs-3g`, one plain
#   `fuse`. The run skips each after its limit, says so once, finds the
#   Windows tree mounted after them and ends (`timeout` fails a hang);
# - a Windows tree whose config folder nobody may enter (a bind mount, run as
#   nobody): a record that says why, where it was silently left out.
#   discover-stuck.sh PONDRAKE EXAMPLES
# Needs root, unshare -m and /dev/fuse; says why and is skipped (77) without.
set -uo pipefail
exe=$(realpath "$1") examples=$(realpath "$2")

. "$(dirname "$0")/mount-namespace.sh"
need_mount_namespace setpriv mount
chmod 755 "$work"
# nobody must reach the program.
if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$exe"; then
  cp "$exe" "$work/" && exe=$work/$(basename "$exe")
fi

export PONDRAKE_EXE=$exe EXAMPLES=$examples WORK=$work
unshare -m --propagation private bash -s <<'INNER'
set -uo pipefail
failures=0
stuck=$WORK/stuck bare=$WORK/bare win=$WORK/win closed=$WORK/closed
mkdir -p "$stuck" "$bare" "$win" "$closed" "$WORK/prefix" "$WORK/tree/Windows/System32/config"
cp "$EXAMPLES/windows/Windows/System32/config/SOFTWARE" "$WORK/tree/Windows/System32/config/"
chmod 000 "$WORK/tree/Windows/System32/config"
# Nothing ever reads these: every request into the mounts waits.
exec 3<>/dev/fuse 4<>/dev/fuse
fuse=rootmode=40000,user_id=0,group_id=0,allow_other
mount -i -t fuse.ntfs-3g -o "fd=3,$fuse" /dev/sdz9 "$stuck" || { echo "SKIP: no FUSE mount here"; exit 77; }
mount -i -t fuse -o "fd=4,$fuse" stuck "$bare" || { echo "FAIL mount -t fuse"; exit 1; }
mount --bind "$EXAMPLES/windows" "$win" || { echo "FAIL mount --bind"; exit 1; }
mount --bind "$WORK/tree" "$closed" || { echo "FAIL mount --bind"; exit 1; }

# check NAME STATUS EXPECTED-STDOUT EXPECTED-STDERR -- ARGS...  (as nobody, within 20 s)
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got_out got_err got_status
  # LeakSanitizer stops every thread at exit, which one waiting on a stuck
  # mount never lets it do: off for these runs (sanitized builds only). A
  # run that ignores the end of its time is killed.
  # Partitions of the machine's disks (loop devices of other tests too) may
  # be found meanwhile: only the mounts are this test's.
  got_out=$(WINEPREFIX=$WORK/prefix ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            timeout -k 5 20 setpriv --reuid=nobody --regid=nogroup \
            --clear-groups "$PONDRAKE_EXE" "$@" 2>"$WORK/err" | tr -d '\r' | grep -v '^/dev/'
            exit "${PIPESTATUS[0]}")
  got_status=$?
  got_err=$(grep -v '^pondrake: /dev/' "$WORK/err")
  if [[ $got_out != "$out" || $got_err != "$err" || $got_status != "$status" ]]; then
    printf 'FAIL %s\n--- expected (%s)\n%s\n%s\n--- got (%s)\n%s\n%s\n' "$name" "$status" "$out" \
      "$err" "$got_status" "$got_out" "$got_err"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$name"
  fi
}
late="did not answer within 0.9 s; skipped"
denied="cannot read $closed/Windows/System32/config/SOFTWARE: Permission denied"
check each-in-its-record 1 \
"source,view,version_text,version,serial,current,status,message,recovery_key_id,protectors
$WORK/prefix,32-bit,,,,false,not-installed,Autodesk Inventor has to be installed to use Plorvex,,
$win,64-bit,24.0,Inventor 24.0,400-87654321,true,ok,,,
$closed,,,,,false,error,$denied,,
$stuck,,,,,false,error,$stuck (fuse.ntfs-3g) $late,,
$bare,,,,,false,error,$bare (fuse) $late,," "" -- --format csv
check print-the-one-found-say-the-silent-once 0 "Version: 24.0
Serial: 400-87654321" "pondrake: $stuck (fuse.ntfs-3g) $late
pondrake: $bare (fuse) $late" -- --print
exit $((failures > 0))
INNER
