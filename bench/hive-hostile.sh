#!/usr/bin/env bash
# Whole-process guards over hives written to make the reader take too much:
# an index root that repeats one 65,535-key list thousands of times, big data
# whose segments are all one cell (both with a header claiming 4 GB), and a
# hive and a Wine prefix of 20,000 Inventor versions each, and a Wine prefix
# of 100,000 version keys without a License key, read with --all; a hive
# whose License key holds 50,000 serial numbers; and a Wine prefix whose
# License key holds 400,000 values; a Wine prefix of 67,000 versions whose
# three key lines each pass 200,000 key lines in one family.
# Each hostile hive must end in a clear message (no crash) and, like every
# input, use at most 4 times the file's size plus 8 MB of memory; --all over 20,000 and 67,000 versions
# must take at most 2 s (median of the runs).
# Usage: bench/hive-hostile.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
pondrake=build/release/bin/pondrake
make=build/release/tests/support/hive_make

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake hive_make >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

status=0
# Peak memory against the file's size: at most 4 times it plus 8 MB.
check_memory() {
  local file=$1 peak=$2
  local limit=$(( $(stat -c %s "$file") * 4 / 1024 + 8192 ))
  echo "  peak memory ${peak} KB (limit ${limit} KB)"
  [ "$peak" -le "$limit" ] || { echo "  FAIL: too much memory"; status=1; }
}

"$make" repeated-list "$work/list-8192" 8192
"$make" repeated-list "$work/list-200" 200
"$make" repeated-segment "$work/segment-6000" 6000
for hive in list-8192 list-200 segment-6000; do
  file="$work/$hive"
  echo "== $hive ($(stat -c %s "$file") bytes)"
  set +e
  /usr/bin/time -f '%M %e' -o "$work/time" "$pondrake" --print --hive "$file" >"$work/out" 2>&1
  code=$?
  set -e
  read -r peak seconds < <(tail -1 "$work/time")
  echo "  exit status $code in ${seconds} s: $(head -c 200 "$work/out")"
  if [ "$code" -ge 128 ] || ! grep -q "is damaged" "$work/out"; then
    echo "  FAIL: no clear message"
    status=1
  fi
  check_memory "$file" "$peak"
done

# --all over the $2 versions of the file $1, read as the options after them
# name it: every serial, in time and memory.
check_all() {
  local file=$1 versions=$2 ms
  shift 2
  "$pondrake" --all "$@" >"$work/all"
  [ "$(grep -c ': 400-' "$work/all")" = "$versions" ] || { echo "  FAIL: not every version's serial"; status=1; }
  ms=$(median_ms "$pondrake" --all "$@")
  echo "  median ${ms} ms over $runs runs (goal 2000)"
  awk -v t="$ms" 'BEGIN {exit (t > 2000)}' || { echo "  FAIL: too slow"; status=1; }
  check_memory "$file" "$(peak_kb "$pondrake" --all "$@")"
}

echo "== --all over 20,000 versions"
"$make" versions "$work/versions" 20000
check_all "$work/versions" 20000 --hive "$work/versions"

echo "== --all over 20,000 versions in a Wine prefix"
mkdir "$work/prefix"
awk 'BEGIN {
  printf "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
  for (i = 0; i < 20000; i++)
    printf "\n[Software\\\\Autodesk\\\\Inventor\\\\%d.%d\\\\System\\\\License] 1733990400\n\"SerialNumber\"=\"400-%d\"\n",
      1000 + int(i / 10), i % 10, 10000000 + i
}' >"$work/prefix/system.reg"
check_all "$work/prefix/system.reg" 20000 --prefix "$work/prefix"

# A version key, its System key and its License key each: past 200,000 key
# lines in one family, kept whole only as the file's size allows.
echo "== --all over 67,000 versions in a Wine prefix, 201,001 key lines below Inventor"
awk 'BEGIN {
  printf "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
  printf "\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1733990400\n\"RegistryVersion\"=\"24.0\"\n"
  for (i = 0; i < 67000; i++) {
    v = sprintf("Software\\\\Autodesk\\\\Inventor\\\\%d.%d", 1000 + int(i / 10), i % 10)
    printf "\n[%s] 1733990400\n\"Build\"=\"%d\"\n", v, i
    printf "\n[%s\\\\System] 1733990400\n\"Path\"=\"C:\\\\\\\\Inventor\"\n", v
    printf "\n[%s\\\\System\\\\License] 1733990400\n\"SerialNumber\"=\"400-%d\"\n", v, 10000000 + i
  }
}' >"$work/prefix/system.reg"
check_all "$work/prefix/system.reg" 67000 --prefix "$work/prefix"

# Each name asked for and not found, each listed subkey: what a run keeps per
# key must stay below what the file spends on it.
echo "== --all over 100,000 version keys without a License key in a Wine prefix"
awk 'BEGIN {
  printf "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
  for (i = 0; i < 100000; i++)
    printf "\n[Software\\\\Autodesk\\\\Inventor\\\\Version%d.%d] 1733990400\n\"X\"=\"1\"\n", 1000 + int(i / 10), i % 10
}' >"$work/prefix/system.reg"
check_memory "$work/prefix/system.reg" "$(peak_kb "$pondrake" --all --prefix "$work/prefix")"
# Every value whose name holds SERIALNUMBER is looked up by its name: a lookup
# must not read the whole list again.
echo "== 50,000 values named SerialNumber… in the License key of a hive"
"$make" serials "$work/serials" 50000
ms=$(median_ms "$pondrake" --print --hive "$work/serials")
grep -q "400-49999" "$work/out" || { echo "  FAIL: not the last serial"; status=1; }
echo "  median ${ms} ms over $runs runs (goal 2000)"
awk -v t="$ms" 'BEGIN {exit (t > 2000)}' || { echo "  FAIL: too slow"; status=1; }
check_memory "$work/serials" "$(peak_kb "$pondrake" --print --hive "$work/serials")"

# Every value of the License key is listed: each must cost no more than its
# line, here the shortest a name can give.
echo "== 400,000 values in the License key of a Wine prefix"
awk 'BEGIN {
  printf "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n"
  printf "\n[Software\\\\Autodesk\\\\Inventor\\\\Current Version] 1733990400\n\"RegistryVersion\"=\"24.0\"\n"
  printf "\n[Software\\\\Autodesk\\\\Inventor\\\\24.0\\\\System\\\\License] 1733990400\n\"SerialNumber\"=\"400-12345678\"\n"
  for (i = 0; i < 400000; i++) printf "\"%05x\"=\"\"\n", i
}' >"$work/prefix/system.reg"
for mode in --print --all; do
  "$pondrake" $mode --prefix "$work/prefix" >"$work/out"
  grep -q "400-12345678" "$work/out" || { echo "  FAIL: $mode did not find the serial"; status=1; }
  echo "  $mode in $(median_ms "$pondrake" $mode --prefix "$work/prefix") ms"
  check_memory "$work/prefix/system.reg" "$(peak_kb "$pondrake" $mode --prefix "$work/prefix")"
done
exit $status
