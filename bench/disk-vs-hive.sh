#!/usr/bin/env bash
# Whole-process timing of `pondrake --print --windows disk.vhdx`, Windows on a
# GPT disk (EFI, reserved, Windows) inside a 20 GB sparse VHDX, against
# `pondrake --print --hive` on the same SOFTWARE hive (64 MB, the Inventor keys
# last) extracted. Goals: at most 1.5x the time, at most 8 MB peak memory, and
# bytes read that grow with the path to the keys, not with the image: the
# bytes each run reads from the image are counted (strace) and printed.
# Usage: bench/disk-vs-hive.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-15}
pondrake=$PWD/build/release/bin/pondrake
for tool in mkntfs ntfs-3g sgdisk qemu-img unshare strace; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target pondrake hive_make >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/timing.sh

# The disk: 100 MB EFI system partition, 16 MB reserved, Windows on the rest.
hive=$work/SOFTWARE
build/release/tests/support/hive_make large "$hive" 64 >/dev/null
disk=$work/disk.img
truncate -s 20G "$disk"
sgdisk -n 1:2048:+100M -t 1:EF00 -n 2:0:+16M -t 2:0C01 -n 3:0:0 -t 3:0700 "$disk" >/dev/null
start=$(sgdisk -i 3 "$disk" | awk '/First sector/ {print $3}')
end=$(sgdisk -i 3 "$disk" | awk '/Last sector/ {print $3}')
truncate -s $(((end - start + 1) * 512)) "$work/volume"
mkntfs -q -F -f -L Windows "$work/volume" >/dev/null 2>&1
mkdir "$work/mnt"
unshare -m sh -ec "ntfs-3g '$work/volume' '$work/mnt'; mkdir -p '$work/mnt/Windows/System32/config';
  cp '$hive' '$work/mnt/Windows/System32/config/SOFTWARE'; umount '$work/mnt'" ||
  { echo "SKIP: cannot mount with ntfs-3g in a private namespace"; exit 0; }
dd if="$work/volume" of="$disk" bs=4M seek=$((start * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
rm "$work/volume"
qemu-img convert -f raw -O vhdx "$disk" "$work/disk.vhdx"
rm "$disk"
echo "== 20 GB VHDX ($(du -m "$work/disk.vhdx" | cut -f1) MB on disk), $(du -m "$hive" | cut -f1) MB hive, $runs runs each"

"$pondrake" --print --windows "$work/disk.vhdx" >"$work/out"
grep -q "Serial: 400-87654321" "$work/out" || { echo "the serial was not found in the image"; exit 1; }

status=0
cat "$hive" "$work/disk.vhdx" >/dev/null
image=$(median_ms "$pondrake" --print --windows "$work/disk.vhdx")
extracted=$(median_ms "$pondrake" --print --hive "$hive")
ratio=$(awk -v a="$image" -v b="$extracted" 'BEGIN {printf "%.2f", a / b}')
echo "image ${image} ms, extracted hive ${extracted} ms: ratio ${ratio} (goal 1.5)"
awk -v r="$ratio" 'BEGIN {exit (r > 1.5)}' || status=1

image_kb=$(peak_kb "$pondrake" --print --windows "$work/disk.vhdx")
hive_kb=$(peak_kb "$pondrake" --print --hive "$hive")
echo "peak memory: image ${image_kb} KB (goal 8192), extracted hive ${hive_kb} KB"
[ "$image_kb" -le 8192 ] || status=1

image_bytes=$(bytes_read "$work/disk.vhdx" "$pondrake" --print --windows "$work/disk.vhdx")
hive_bytes=$(bytes_read "$hive" "$pondrake" --print --hive "$hive")
echo "bytes read: ${image_bytes} from the 20 GB image, ${hive_bytes} from the $(du -m "$hive" | cut -f1) MB hive"
exit $status
