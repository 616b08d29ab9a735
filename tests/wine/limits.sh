#!/usr/bin/env bash
# Hostile prefixes for the probe program, each run under a memory limit
# (prlimit --as) and a limit of CPU time (prlimit --cpu): every one must end
# with a status the program documents (0, 1 or 3), never a signal, a hang or a
# blown limit. CPU time, not wall time, so that a machine busy with other work
# does not make a slow run look like a hang; a wall-time limit far above it
# (timeout) still ends a run that waits for ever without spending CPU.
# Usage: tests/wine/limits.sh PROGRAM [MEGABYTES]
#   PROGRAM    runs as `PROGRAM --prefix DIR` and prints Version/Serial lines
#   MEGABYTES  size of the big values and lines (default 64)
set -uo pipefail

program=$1
mb=${2:-64}
base_mb=64  # the program itself: libraries and buffers
work=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill "$writer" 2>/dev/null; rm -rf "$work"' EXIT
failed=0

# Writes a prefix NAME whose system.reg holds the lines given on stdin after the first one.
prefix() {
  mkdir -p "$work/$1"
  { echo 'WINE REGISTRY Version 2'; cat; } >"$work/$1/system.reg"
}
letters() { head -c "$1" /dev/zero | tr '\0' "$2"; }
version_key() {
  printf '[Software\\\\Autodesk\\\\Inventor\\\\Current Version]\n"RegistryVersion"="%s"\n' "$1"
}
license_key() {
  printf '[Software\\\\Autodesk\\\\Inventor\\\\%s\\\\System\\\\License]\n"SerialNumber"="%s"\n' "$1" "$2"
}

# Wall time for a run that spends no CPU while it waits: only a hang guard.
wall=600

# run NAME MEMORY_MB CPU_SECONDS ALLOWED_STATUSES...
run() {
  local name=$1 memory=$2 seconds=$3
  shift 3
  timeout "$wall" prlimit --as=$((memory << 20)) --cpu="$seconds" "$program" --print \
    --prefix "$work/$name" >"$work/out" 2>"$work/err"
  local status=$?
  for allowed in "$@"; do
    if [ "$status" = "$allowed" ]; then
      echo "ok    $name: status $status"
      return 0
    fi
  done
  echo "FAIL  $name: status $status (allowed: $*)"
  head -c 300 "$work/err"
  failed=1
}

# A version text that makes the serial's key path 400,000 levels deep.
deep=$(printf '\\\\x%.0s' $(seq 400000))
{ version_key "24.0$deep"; license_key "24.0$deep" "400-1"; } | prefix deep
run deep $base_mb 30 0 1

# A FIFO without a writer: opening it must not wait.
mkdir "$work/fifo" && mkfifo "$work/fifo/system.reg"
run fifo $base_mb 10 1

# Letters before the version number: dropped in one go.
{ version_key "$(letters 2000000 a)24.0"; license_key 24.0 400-1; } | prefix letters
run letters $base_mb 10 0

# A value the probe never reads, a serial it does, a line before the keys.
{ printf '"Build"="'; letters $((mb << 20)) b; printf '"\n'; } >"$work/build-value"
{ version_key 24.0; cat "$work/build-value"; license_key 24.0 400-1; } | prefix build
run build $base_mb 60 0
{ version_key 24.0; license_key 24.0 "$(letters $((mb << 20)) s)"; } | prefix serial
run serial $((base_mb + 6 * mb)) 60 0
{ printf ';'; letters $((mb << 20)) c; printf '\n'; version_key 24.0; license_key 24.0 400-1; } |
  prefix line
run line $base_mb 60 0

# The file truncated and written again in place while it is read.
{ for i in $(seq 3000); do printf '[Software\\\\Other\\\\%d]\n"v"="%d"\n' "$i" "$i"; done
  version_key 24.0; license_key 24.0 400-1; } | prefix race
cp "$work/race/system.reg" "$work/race.good"
(while :; do : >"$work/race/system.reg"; cat "$work/race.good" >"$work/race/system.reg"; done) &
writer=$!
race_failed=0
for i in $(seq 200); do
  timeout "$wall" prlimit --cpu=10 "$program" --print --prefix "$work/race" >/dev/null 2>"$work/err"
  status=$?
  if [ "$status" != 0 ] && [ "$status" != 1 ]; then
    echo "FAIL  race run $i: status $status"
    head -c 300 "$work/err"
    race_failed=1
    break
  fi
done
kill "$writer" && wait "$writer" 2>/dev/null
writer=
[ "$race_failed" = 0 ] && echo "ok    race: 200 runs" || failed=1

exit $failed
