#!/bin/bash
# disk-seeds.sh OUT HIVE: small disks for the disk fuzz target, made by the
# real tools: a 2 MB NTFS volume holding HIVE as Windows/System32/config/SOFTWARE,
# bare, behind an MBR and behind a GPT; the GPT disk also as qcow2, dynamic
# VHD, E01 and a VMDK descriptor whose flat extent is the same file (the target
# writes it as fuzz.vmdk), when qemu-img and ewfacquirestream are there.
# Exit 77 without mkntfs, ntfs-3g or a private mount namespace.
set -euo pipefail
out=$1 hive=$2
for tool in mkntfs ntfs-3g sfdisk unshare; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$out"
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
truncate -s 2M "$work/volume"
mkntfs -q -F -f "$work/volume" >/dev/null 2>&1
mkdir "$work/mnt"
unshare -m sh -ec "ntfs-3g '$work/volume' '$work/mnt'; mkdir -p '$work/mnt/Windows/System32/config'; cp '$hive' '$work/mnt/Windows/System32/config/SOFTWARE'; umount '$work/mnt'" ||
    { echo "SKIP: cannot mount with ntfs-3g in a private namespace"; exit 77; }
cp "$work/volume" "$out/volume"
for label in dos gpt; do
    truncate -s 2200K "$out/$label"
    printf 'label: %s\nstart=64, size=4096, type=%s\n' "$label" \
        "$([ $label = dos ] && echo 7 || echo EBD0A0A2-B9E5-4433-87C0-68B6B72699C7)" |
        sfdisk -q "$out/$label"
    dd if="$work/volume" of="$out/$label" bs=512 seek=64 conv=notrunc status=none
done
command -v qemu-img >/dev/null && command -v ewfacquirestream >/dev/null ||
    { echo "no image seeds: qemu-img or ewfacquirestream is not installed"; exit 0; }
qemu-img convert -q -f raw -O qcow2 "$out/gpt" "$out/gpt.qcow2"
qemu-img convert -q -f raw -O vpc "$out/gpt" "$out/gpt.vhd"
ewfacquirestream -q -t "$work/gpt" -c deflate:fast -C case -D disk -E 1 -e examiner -N notes \
    <"$out/gpt" >/dev/null
mv "$work/gpt.E01" "$out/gpt.E01"
# The descriptor in the first 1024 bytes, the disk after it. libvmdk reads
# a FLAT extent's offset as bytes (VMware and qemu: sectors), so 1024.
sectors=$(($(stat -c %s "$out/gpt") / 512))
printf '# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\ncreateType="monolithicFlat"\n\n# Extent description\nRW %s FLAT "fuzz.vmdk" 1024\n\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = "4"\nddb.geometry.cylinders = "%s"\nddb.geometry.heads = "16"\nddb.geometry.sectors = "63"\nddb.adapterType = "ide"\n' \
    "$sectors" "$((sectors / 1008 + 1))" >"$work/descriptor"
{ cat "$work/descriptor"; head -c $((1024 - $(stat -c %s "$work/descriptor"))) /dev/zero; cat "$out/gpt"; } \
    >"$out/flat.vmdk"
