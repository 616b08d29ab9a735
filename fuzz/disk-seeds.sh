#!/bin/bash
# disk-seeds.sh OUT HIVE: small disks for the disk fuzz target, made by the
# real tools: a 2 MB NTFS volume holding HIVE as Windows/System32/config/SOFTWARE,
# bare, behind an MBR and behind a GPT. Exit 77 without mkntfs, ntfs-3g or
# a private mount namespace.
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
