#!/bin/bash
# make-disks.sh OUT HIVE_MAKE: disks and images holding Windows trees, made by
# the real tools (mkntfs and ntfs-3g, sfdisk, sgdisk, qemu-img and qemu-io, ewfacquirestream)
# for the disk tests. Exit 77 (skipped) when a tool, FUSE or a private mount
# namespace is missing.
set -euo pipefail
out=$1 hive_make=$2

for tool in mkntfs ntfs-3g ntfsinfo sfdisk sgdisk qemu-img qemu-io ewfacquirestream unshare; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -e /dev/fuse ] || { echo "SKIP: no /dev/fuse for ntfs-3g"; exit 77; }
unshare -m true 2>/dev/null || { echo "SKIP: no private mount namespace (unshare -m needs root)"; exit 77; }

rm -rf "$out" && mkdir -p "$out" && chmod 755 "$out"
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
"$hive_make" sample "$work/sample" >/dev/null
"$hive_make" cases "$work/cases" >/dev/null
"$hive_make" large "$work/large.hive" 2 >/dev/null
software=$work/sample/Windows/System32/config/SOFTWARE

# volume FILE MB: an empty NTFS volume.
volume() {
    truncate -s "$2M" "$1"
    mkntfs -q -F -f -L Windows "$1" >/dev/null 2>&1
}
# fill FILE SCRIPT: runs SCRIPT (sh) in the mounted volume, as Windows' files
# are put there: through the NTFS driver, in a mount namespace of our own.
fill() {
    mkdir -p "$work/mnt"
    unshare -m sh -ec "ntfs-3g '$1' '$work/mnt'; cd '$work/mnt'; $2; cd /; umount '$work/mnt'"
}
# windows FILE MB [DIR]: a volume whose tree is that of a Windows installation.
windows() {
    volume "$1" "$2"
    fill "$1" "mkdir -p Windows/System32/config; cp '${3:-$software}' Windows/System32/config/SOFTWARE"
}
# place DISK START_SECTOR VOLUME: the volume written into the disk's partition.
place() { dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none; }

# A partition copied with dd, its names as a case-insensitive driver might
# have written them.
volume "$out/bare.ntfs" 8
fill "$out/bare.ntfs" "mkdir -p windows/system32/CONFIG; cp '$software' windows/system32/CONFIG/software"

# A hive not cleanly written: its last changes (the Inventor keys) are in the log.
volume "$out/dirty.ntfs" 8
fill "$out/dirty.ntfs" "mkdir -p Windows/System32/config; cp '$work/cases/dirty' Windows/System32/config/SOFTWARE; cp '$work/cases/dirty.LOG1' Windows/System32/config/SOFTWARE.LOG1"

# A hive in many pieces: the volume filled with one-cluster files, every
# other one deleted, then the hive written into the holes.
volume "$out/fragmented.ntfs" 12
fill "$out/fragmented.ntfs" "mkdir fill; i=0; while head -c 4096 /dev/zero >fill/\$i 2>/dev/null; do i=\$((i+1)); done; rm -f fill/\$i; j=0; while [ \$j -lt \$i ]; do rm -f fill/\$j; j=\$((j+2)); done; mkdir -p Windows/System32/config; cp '$work/large.hive' Windows/System32/config/SOFTWARE"
runs=$(ntfsinfo -v -F /Windows/System32/config/SOFTWARE "$out/fragmented.ntfs" 2>/dev/null |
       awk '/Total runs/ {n += $3} END {print n + 0}')
[ "$runs" -ge 20 ] || { echo "the fragmented hive has only $runs runs"; exit 1; }

# MBR: a system partition without Windows, then Windows in a logical partition.
truncate -s 40M "$out/mbr.img"
printf 'label: dos\nstart=2048, size=16384, type=7\nstart=18432, type=5\nstart=20480, size=16384, type=7\n' |
    sfdisk -q "$out/mbr.img"
volume "$work/reserved.ntfs" 8
windows "$work/win.ntfs" 8
place "$out/mbr.img" 2048 "$work/reserved.ntfs"
place "$out/mbr.img" 20480 "$work/win.ntfs"

# GPT as Windows lays it out: EFI system partition, reserved partition, Windows.
truncate -s 40M "$out/gpt.img"
sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+4M -t 2:0C01 -n 3:0:+8M -t 3:0700 "$out/gpt.img" >/dev/null
place "$out/gpt.img" "$(sgdisk -i 3 "$out/gpt.img" | awk '/First sector/ {print $3}')" "$work/win.ntfs"

# Two Windows on one disk, the second's hive the dirty one with its log.
truncate -s 40M "$out/two.img"
sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+8M -t 2:0700 -n 3:0:+8M -t 3:0700 "$out/two.img" >/dev/null
place "$out/two.img" "$(sgdisk -i 2 "$out/two.img" | awk '/First sector/ {print $3}')" "$work/win.ntfs"
place "$out/two.img" "$(sgdisk -i 3 "$out/two.img" | awk '/First sector/ {print $3}')" "$out/dirty.ntfs"

# The GPT disk in each image format.
qemu-img convert -q -f raw -O vpc "$out/gpt.img" "$out/gpt.vhd"
qemu-img convert -q -f raw -O vpc -o subformat=fixed "$out/gpt.img" "$out/gpt-fixed.vhd"
qemu-img convert -q -f raw -O vhdx "$out/gpt.img" "$out/gpt.vhdx"
qemu-img convert -q -f raw -O vmdk "$out/gpt.img" "$out/gpt.vmdk"
cp "$out/gpt.vmdk" "$out/renamed.vmdk"  # its descriptor names it gpt.vmdk
qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$out/gpt.img" "$out/split.vmdk"
qemu-img convert -q -f raw -O qcow2 "$out/gpt.img" "$out/gpt.qcow2"
# A qemu overlay (a snapshot, a linked clone): Windows' volume written into it,
# the partition table and the other partitions left in its backing file.
windows_start=$(sgdisk -i 3 "$out/gpt.img" | awk '/First sector/ {print $3}')
windows_sectors=$(sgdisk -i 3 "$out/gpt.img" | awk '/Partition size/ {print $3}')
cp "$out/gpt.img" "$work/before.img"
dd if=/dev/zero of="$work/before.img" bs=512 seek="$windows_start" count="$windows_sectors" \
    conv=notrunc status=none
qemu-img convert -q -f raw -O qcow2 "$work/before.img" "$out/base.qcow2"
qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 "$out/overlay.qcow2"
dd if="$out/gpt.img" of="$work/windows.part" bs=512 skip="$windows_start" count="$windows_sectors" \
    status=none
qemu-io -f qcow2 -c "write -q -s $work/windows.part $((windows_start * 512)) $((windows_sectors * 512))" \
    "$out/overlay.qcow2"
# Moved from Windows: the backing file named by a path of that machine, found
# by its name beside the overlay.
cp "$out/overlay.qcow2" "$out/moved.qcow2"
qemu-img rebase -u -b 'C:\VMs\base.qcow2' -F qcow2 "$out/moved.qcow2"
# A VMware snapshot over its parent, written alike; and one whose parent is gone.
qemu-img convert -q -f raw -O vmdk "$work/before.img" "$out/base.vmdk"
qemu-img create -q -f vmdk -b base.vmdk -F vmdk "$out/snapshot.vmdk"
qemu-io -f vmdk -c "write -q -s $work/windows.part $((windows_start * 512)) $((windows_sectors * 512))" \
    "$out/snapshot.vmdk"
cp "$out/base.vmdk" "$out/gone.vmdk"
qemu-img create -q -f vmdk -b gone.vmdk -F vmdk "$out/orphan.vmdk"
rm "$out/gone.vmdk"
# An overlay whose backing file is gone, and two that name each other.
qemu-img create -q -f qcow2 -b gone.qcow2 -F qcow2 -u "$out/orphan.qcow2" 40M
qemu-img create -q -f qcow2 -b loop-b.qcow2 -F qcow2 -u "$out/loop-a.qcow2" 40M
qemu-img create -q -f qcow2 -b loop-a.qcow2 -F qcow2 -u "$out/loop-b.qcow2" 40M
# Encrypted as qemu encrypts (LUKS; a short key derivation, the key is no secret).
# qemu-img times the derivation by the thread's CPU time, which may read 0 ms
# ("Unable to get accurate CPU usage", about one try in seven): tried again.
for try in 1 2 3 4 5 6 7 8; do
    qemu-img convert -q --object secret,id=key,data=pondrake -f raw -O qcow2 \
        -o encrypt.format=luks,encrypt.key-secret=key,encrypt.iter-time=10 \
        "$out/gpt.img" "$out/encrypted.qcow2" 2>"$work/luks" && break
    grep -q "accurate CPU usage" "$work/luks" && [ "$try" -lt 8 ] || { cat "$work/luks" >&2; exit 1; }
done
# One grown past its backing file (qemu-img resize would do the same).
qemu-img create -q -f qcow2 "$out/small-base.qcow2" 1M
qemu-img create -q -f qcow2 -b small-base.qcow2 -F qcow2 "$out/outgrown.qcow2" 40M
# One that names a FIFO, whose open would wait for a writer for ever.
mkfifo "$out/fifo"
qemu-img create -q -f qcow2 -b fifo -F qcow2 -u "$out/fifo-backed.qcow2" 40M
ewfacquirestream -q -t "$out/gpt" -c deflate:fast -C case -D disk -E 1 -e examiner -N notes \
    <"$out/gpt.img" >/dev/null

# Damage: images cut in the middle of Windows' partition, and of the VHDX.
head -c 14M "$out/gpt.img" >"$out/cut.img"
head -c "$(($(stat -c %s "$out/gpt.vhdx") / 2))" "$out/gpt.vhdx" >"$out/cut.vhdx"

# A BitLocker volume's boot sector (its signature), bare and as a partition.
{ printf '\xeb\x58\x90-FVE-FS-'; head -c 1013 /dev/zero; } >"$out/bitlocker.vol"
truncate -s 4M "$out/bitlocker.vol"
truncate -s 16M "$out/bitlocker.img"
sgdisk -n 1:2048:+8M -t 1:0700 "$out/bitlocker.img" >/dev/null
place "$out/bitlocker.img" 2048 "$out/bitlocker.vol"

# Noise, and a disk whose only partition holds no Windows.
head -c 1M /dev/urandom >"$out/noise.img"
truncate -s 16M "$out/empty.img"
sgdisk -n 1:2048:+8M -t 1:0700 "$out/empty.img" >/dev/null
place "$out/empty.img" 2048 "$work/reserved.ntfs"

# The hives as written, to compare with what is read from the volumes.
cp "$software" "$out/sample.hive"
cp "$work/large.hive" "$out/large.hive"
cp "$work/cases/dirty" "$out/dirty.hive"
cp "$work/cases/dirty.LOG1" "$out/dirty.LOG1"

chmod -R a+rX "$out"
echo "disks made in $out"
