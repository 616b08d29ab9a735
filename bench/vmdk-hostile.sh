#!/usr/bin/env bash
# Whole-process guards over VMware descriptors written to make the opener
# take too much: 32,768 extents of one file (the most taken), 100,000 (refused
# as damage), a disk in 2,048 files, an extent that is a FIFO, and a
# descriptor of 5 MB (refused as damage).
# Each must end within 2 s (median of the runs) in a clear message or a
# reading, using at most 4 times the descriptor's size plus 8 MB of memory.
# Usage: bench/vmdk-hostile.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
pondrake=$PWD/build/release/bin/pondrake

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

# descriptor FILE < LINES: a VMware descriptor naming those extents.
descriptor() {
  {
    printf '# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n'
    printf 'createType="twoGbMaxExtentFlat"\n\n# Extent description\n'
    cat
    printf '\n# The Disk Data Base\n#DDB\n'
  } >"$1"
}

truncate -s 64M "$work/disk.bin"
seq -f 'RW 1 FLAT "disk.bin" %.0f' 0 32767 | descriptor "$work/extents-32768.vmdk"
seq -f 'RW 1 FLAT "disk.bin" %.0f' 0 99999 | descriptor "$work/extents-100000.vmdk"
mkdir "$work/files"
for i in $(seq 0 2047); do truncate -s 1M "$work/files/$i.bin"; done
seq -f 'RW 2048 FLAT "files/%.0f.bin" 0' 0 2047 | descriptor "$work/files-2048.vmdk"
mkfifo "$work/fifo"
echo 'RW 2048 FLAT "fifo" 0' | descriptor "$work/fifo.vmdk"
{ echo 'RW 2048 FLAT "disk.bin" 0'; head -c 5M /dev/zero | tr '\0' '#'; } |
  descriptor "$work/descriptor-5mb.vmdk"

# One run on an image, in its folder; its failing status is the point.
open_image() { (cd "$work" && timeout 10 "$pondrake" --print --windows "$1") || true; }

status=0
for image in extents-32768 extents-100000 files-2048 fifo descriptor-5mb; do
  file=$work/$image.vmdk
  echo "== $image ($(stat -c %s "$file") bytes)"
  set +e
  (cd "$work" && timeout 10 "$pondrake" --print --windows "$image.vmdk" >"$work/message" 2>&1)
  code=$?
  set -e
  echo "  exit status $code: $(head -c 200 "$work/message")"
  if [ "$code" -ge 124 ] || ! grep -qE "holds no Windows installation|is damaged|not a file" "$work/message"; then
    echo "  FAIL: no clear message"
    status=1
  fi
  ms=$(median_ms open_image "$image.vmdk")
  echo "  median ${ms} ms over $runs runs (goal 2000)"
  awk -v t="$ms" 'BEGIN {exit (t > 2000)}' || { echo "  FAIL: too slow"; status=1; }
  peak=$(cd "$work" && peak_kb "$pondrake" --print --windows "$image.vmdk" || true)
  limit=$(($(stat -c %s "$file") * 4 / 1024 + 8192))
  echo "  peak memory ${peak} KB (limit ${limit} KB)"
  [ "$peak" -le "$limit" ] || { echo "  FAIL: too much memory"; status=1; }
done
exit $status
