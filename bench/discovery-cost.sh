#!/usr/bin/env bash
# What looking for other Windows installations costs a run when there are
# none: `pondrake --print` with no source (its own prefix, then the mount
# table and the partitions) against the same prefix named (no looking), whole
# processes, medians. Goal: at most 1 ms more; fails above 3 ms, room for a
# noisy machine.
# Then, as root with FUSE and `unshare -m`, the same with a FUSE mount whose
# daemon never answers staged in a mount namespace of its own: the run skips
# it after its 0.9 s limit (goal: at most 1 s more, fails above 1.5 s), and the
# window still starts (its first paint, under Xvfb, against the prefix named).
# Usage: bench/discovery-cost.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-101}

cmake --preset release >/dev/null
cmake --build --preset release --target wine_registry_bench pondrake \
  pondrake_window_first_paint >/dev/null
pondrake=$PWD/build/release/bin/pondrake

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/prefix"
build/release/bench/wine_registry_bench --generate "$work/prefix/system.reg" 1.7

export WINEPREFIX=$work/prefix
"$pondrake" --print >/dev/null  # warm the caches
found=$("$pondrake" --format csv | tail -n +3 | cut -d, -f1)
[[ -z $found ]] || echo "note: this machine has Windows installations mounted: $found"
# Taken in turns, so that a machine getting busier weighs on both alike.
named=() unnamed=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N); "$pondrake" --print --prefix "$work/prefix" >"$work/out"; end=$(date +%s%N)
  named+=($(((end - start) / 1000)))
  start=$(date +%s%N); "$pondrake" --print >"$work/out"; end=$(date +%s%N)
  unnamed+=($(((end - start) / 1000)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'; }
named_ms=$(median "${named[@]}")
unnamed_ms=$(median "${unnamed[@]}")
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "pondrake --print --prefix P: $named_ms ms"
echo "pondrake --print (looks):    $unnamed_ms ms"
awk -v u="$unnamed_ms" -v n="$named_ms" 'BEGIN {
  d = u - n; printf "looking costs: %.2f ms (goal 1.00, limit 3.00)\n", d; exit (d > 3.0) }'

if [[ $(id -u) != 0 || ! -c /dev/fuse ]] || ! unshare -m --propagation private true 2>/dev/null; then
  echo "no stuck FUSE mount staged: that needs root, /dev/fuse and unshare -m"
  exit 0
fi
# The real command line, starting a window program that quits once painted.
mkdir "$work/bin" "$work/stuck"
cp "$pondrake" "$work/bin/pondrake"
cp build/release/bench/pondrake_window_first_paint "$work/bin/pondrake-window"
export WORK=$work STUCK_RUNS=$(((runs + 9) / 10))
unshare -m --propagation private bash -s <<'STUCK'
set -euo pipefail
pondrake=$WORK/bin/pondrake runs=$STUCK_RUNS
# Nothing ever reads the FUSE device: every look into the mount waits.
exec 3<>/dev/fuse
mount -i -t fuse.ntfs-3g -o fd=3,rootmode=40000,user_id=0,group_id=0,allow_other /dev/sdz9 \
  "$WORK/stuck"
source bench/timing.sh
work=$WORK
named_ms=$(median_ms "$pondrake" --print --prefix "$WINEPREFIX")
stuck_ms=$(median_ms timeout 20 "$pondrake" --print)
grep -q "^Serial: " "$work/out" || { echo "pondrake printed no serial"; exit 1; }
echo "with a FUSE mount that never answers ($runs runs each):"
echo "pondrake --print --prefix P: $named_ms ms"
echo "pondrake --print (looks):    $stuck_ms ms"
if command -v xvfb-run >/dev/null; then
  window=$(xvfb-run -a bash -c '
    now() { date +%s%N; }
    t=$(now); timeout 20 "$1" --prefix "$WINEPREFIX"; named=$(( $(now) - t ))
    t=$(now); timeout 20 "$1"; status=$?; stuck=$(( $(now) - t ))
    echo "$named $stuck $status"' window "$pondrake")
  read -r named stuck status <<<"$window"
  [[ $status == 0 ]] || { echo "the window did not start (status $status)"; exit 1; }
  awk -v n="$named" -v s="$stuck" 'BEGIN {
    printf "window to first paint: %.1f ms named, %.1f ms looking\n", n / 1e6, s / 1e6 }'
fi
awk -v u="$stuck_ms" -v n="$named_ms" 'BEGIN {
  d = u - n; printf "a mount that never answers costs: %.0f ms (goal 1000, limit 1500)\n", d
  exit (d > 1500) }'
STUCK
