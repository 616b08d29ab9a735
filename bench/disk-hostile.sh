#!/usr/bin/env bash
# Whole-process guards over every disk and image the disk tests make, the odd
# and hostile ones among them (cut, looping, encrypted, naming FIFOs and
# devices, tables claiming more than the disk holds): each run of
# `pondrake --all --windows FILE` must end within 2 s and use at most 4 times
# the bytes the file really holds (sparse files count what is allocated) plus
# 8 MB of memory, whatever it answers. A run still going after 10 s is a hang.
# Usage: bench/disk-hostile.sh
set -euo pipefail
cd "$(dirname "$0")/.."

pondrake=$PWD/build/release/bin/pondrake
hive_make=$PWD/build/release/tests/support/hive_make

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake hive_make >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh
fixtures make-disks.sh "$work/disks" "$hive_make"
fixtures make-odd-disks.sh "$work/odd-disks" "$hive_make"
fixtures make-image-cases.sh "$work/image-cases" "$work/disks"
fixtures make-vmdks.sh "$work/vmdks" "$work/disks"

status=0 count=0 slowest=0 slowest_file=
while IFS= read -r -d '' file; do
  count=$((count + 1))
  real_kb=$(du -k "$file" | cut -f1)
  limit=$((real_kb * 4 + 8192))
  set +e
  # From the image's folder, as a user names it; stdin closed so no prompt waits.
  (cd "$(dirname "$file")" &&
    timeout 10 /usr/bin/time -f '%e %M' -o "$work/time" "$pondrake" --all --windows "$(basename "$file")" \
      </dev/null >"$work/out" 2>&1)
  got=$?
  set -e
  name=${file#"$work"/}
  if [ "$got" = 124 ]; then
    echo "FAIL $name: still running after 10 s"
    status=1
    continue
  fi
  read -r seconds peak < <(tail -1 "$work/time")
  if [ "$got" -ge 128 ]; then
    echo "FAIL $name: ended by signal $((got - 128)): $(head -c 200 "$work/out")"
    status=1
  fi
  if awk -v s="$seconds" 'BEGIN {exit !(s > 2)}'; then
    echo "FAIL $name: ${seconds} s (goal 2 s)"
    status=1
  fi
  if [ "$peak" -gt "$limit" ]; then
    echo "FAIL $name: peak ${peak} KB (limit ${limit} KB for ${real_kb} KB on disk)"
    status=1
  fi
  if awk -v s="$seconds" -v m="$slowest" 'BEGIN {exit !(s > m)}'; then
    slowest=$seconds slowest_file=$name
  fi
done < <(find "$work" -mindepth 2 -type f -size +0 -print0 | sort -z)
echo "$count disks and images, the slowest ${slowest} s ($slowest_file)"
exit $status
