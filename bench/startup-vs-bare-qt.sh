#!/usr/bin/env bash
# Times, as whole processes under one Xvfb, Pondrake's start-up on the sample
# prefix (the command line starting the window program) up to its first
# painted window against a bare Qt program painting the
# same widgets; prints medians, the ratio (goal: at most 1.1) and peak memory.
# The CPU time both spend (user and system, the processes they start
# included) is printed beside the wall time: on a machine busy with other work
# it stays put where the wall time does not, and fails the script above 1.3.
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
# The CPU time of this shell's ended children so far, in microseconds, into
# $cpu; `times` runs in this shell, as a subshell has no children of its own.
tf=$(mktemp)
children_cpu() {
  times >"$tf"
  { read -r _; read -r u s; } <"$tf"
  cpu=$(awk -v u="$u" -v s="$s" 'function t(x, a) { split(x, a, /[ms]/); return a[1] * 60 + a[2] }
    BEGIN { printf "%d", (t(u) + t(s)) * 1e6 }')
}
# Warm the caches and check both run.
timeout 30 "$pondrake" --prefix examples/prefix
timeout 30 "$bare"
p=() b=() pcpu=() bcpu=()
for ((i = 0; i < runs; i++)); do  # alternated, so drift hits both alike
  children_cpu; c=$cpu; t=$(now)
  "$pondrake" --prefix examples/prefix
  p+=($(( $(now) - t ))); children_cpu; pcpu+=($((cpu - c)))
  children_cpu; c=$cpu; t=$(now)
  "$bare"
  b+=($(( $(now) - t ))); children_cpu; bcpu+=($((cpu - c)))
done
rm -f "$tf"
pm=$(printf '%s\n' "${p[@]}" | median) pcm=$(printf '%s\n' "${pcpu[@]}" | median)
bm=$(printf '%s\n' "${b[@]}" | median) bcm=$(printf '%s\n' "${bcpu[@]}" | median)
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
printf 'runs: %d each\n' "$runs"
printf 'pondrake start-up to first paint: median %.1f ms (CPU %.1f ms), peak RSS %s KiB\n' \
  "$(echo "$pm / 1000000" | bc -l)" "$(echo "$pcm / 1000" | bc -l)" \
  "$(peak "$pondrake" --prefix examples/prefix)"
printf 'bare Qt window to first paint:    median %.1f ms (CPU %.1f ms), peak RSS %s KiB\n' \
  "$(echo "$bm / 1000000" | bc -l)" "$(echo "$bcm / 1000" | bc -l)" "$(peak "$bare")"
printf 'ratio: %.3f, of CPU time %.3f (goal <= 1.1, limit of CPU time 1.3)\n' \
  "$(echo "$pm / $bm" | bc -l)" "$(echo "$pcm / $bcm" | bc -l)"
# A guard with room for a busy machine, on the CPU time, which such a machine
# does not blur.
awk -v p="$pcm" -v b="$bcm" 'BEGIN { exit (p / b > 1.3) }'

INNER
)
xvfb-run -a bash -c "$inner" bench "$runs" "$pondrake" "$bare"
