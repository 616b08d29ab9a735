#!/usr/bin/env bash
# Times, as whole processes under one Xvfb, Pondrake's start-up on the sample
# prefix (the command line starting the window program) up to its first
# painted window against a bare Qt program painting the
# same widgets; prints medians, the ratio (goal: at most 1.1) and peak memory.
# Usage: bench/startup-vs-bare-qt.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}

cmake --preset release >/dev/null
cmake --build --preset release -j2 --target pondrake pondrake_window_first_paint \
  bare_qt_window >/dev/null
bare=build/release/bench/bare_qt_window
# The real command line, starting a window program that quits once painted.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/release/bin/pondrake "$work/pondrake"
cp build/release/bench/pondrake_window_first_paint "$work/pondrake-window"
pondrake=$work/pondrake

inner=$(cat <<'INNER'
set -euo pipefail
runs=$1 pondrake=$2 bare=$3
now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {printf "%d\n", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# Warm the caches and check both run.
timeout 30 "$pondrake" --prefix examples/prefix
timeout 30 "$bare"
p=() b=()
for ((i = 0; i < runs; i++)); do  # alternated, so drift hits both alike
  t=$(now); "$pondrake" --prefix examples/prefix; p+=($(( $(now) - t )))
  t=$(now); "$bare"; b+=($(( $(now) - t )))
done
pm=$(printf '%s\n' "${p[@]}" | median)
bm=$(printf '%s\n' "${b[@]}" | median)
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
printf 'runs: %d each\n' "$runs"
printf 'pondrake start-up to first paint: median %.1f ms, peak RSS %s KiB\n' \
  "$(echo "$pm / 1000000" | bc -l)" "$(peak "$pondrake" --prefix examples/prefix)"
printf 'bare Qt window to first paint:    median %.1f ms, peak RSS %s KiB\n' \
  "$(echo "$bm / 1000000" | bc -l)" "$(peak "$bare")"
printf 'ratio: %.3f (goal <= 1.1)\n' "$(echo "$pm / $bm" | bc -l)"
INNER
)
xvfb-run -a bash -c "$inner" bench "$runs" "$pondrake" "$bare"
