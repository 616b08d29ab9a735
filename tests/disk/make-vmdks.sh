#!/bin/bash
# make-vmdks.sh OUT DISKS: VMware images that name odd files (FIFOs, devices,
# files outside their folder), several extents in one file, ZERO extents and
# extents in a subfolder, made from the GPT disk of make-disks.sh (DISKS) by
# qemu-img and by hand-written descriptors. Exit 77 (skipped) when a tool or
# those disks are missing.
set -euo pipefail
out=$1 disks=$2

source "$(dirname "$0")/fixture-tools.sh"
require_tools qemu-img sgdisk
[ -e "$disks/gpt.img" ] || { echo "SKIP: no disks made (make-disks.sh was skipped)"; exit 77; }

rm -rf "$out" && mkdir -p "$out/vm" && chmod 755 "$out"
vm=$out/vm
sectors=$(($(stat -c %s "$disks/gpt.img") / 512))

# descriptor FILE TYPE EXTENT-LINE...: a descriptor as VMware writes it.
descriptor() {
    local file=$1 type=$2
    shift 2
    {
        printf '# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n'
        printf 'createType="%s"\n\n# Extent description\n' "$type"
        printf '%s\n' "$@"
        printf '\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = "4"\n'
        printf 'ddb.adapterType = "ide"\n'
    } >"$file"
}
flat() { descriptor "$1" monolithicFlat "RW $sectors FLAT \"$2\" 0"; }

# Files an image may not name: a FIFO (an open that never returns), links to
# it, to a device and to a file outside the image's folder, a folder.
mkfifo "$vm/fifo"
ln -s fifo "$vm/fifo-link"
ln -s /dev/zero "$vm/zero-link"
cp "$disks/gpt.img" "$out/outside.img"
ln -s ../outside.img "$vm/outside-link"
mkdir "$vm/folder"
flat "$vm/fifo.vmdk" fifo
flat "$vm/fifo-link.vmdk" fifo-link
flat "$vm/zero-link.vmdk" zero-link
flat "$vm/dev-zero.vmdk" /dev/zero
flat "$vm/outside-link.vmdk" outside-link
flat "$vm/up.vmdk" ../outside.img
flat "$vm/absolute.vmdk" "$out/outside.img"
flat "$vm/folder.vmdk" folder
flat "$vm/missing.vmdk" missing.bin
descriptor "$vm/raw-device.vmdk" vmfsRaw "RW $sectors VMFSRAW \"/dev/zero\" 0"

# A sparse image whose embedded descriptor adds the FIFO as a second extent.
qemu-img convert -q -f raw -O vmdk "$disks/gpt.img" "$vm/sparse-fifo.vmdk"
text=$(dd if="$vm/sparse-fifo.vmdk" bs=512 skip=1 count=20 status=none | tr -d '\0')
[[ $text == "# Disk DescriptorFile"* ]] || { echo "no embedded descriptor at sector 1"; exit 1; }
text=${text/$'\n'RW $sectors SPARSE \"sparse-fifo.vmdk\"/$'\n'RW $sectors SPARSE \"sparse-fifo.vmdk\"$'\n'RW 2048 FLAT \"fifo\" 0}
[[ $text == *'"fifo"'* ]] || { echo "the embedded descriptor names no extent to add to"; exit 1; }
printf '%s\n' "$text" | dd of="$vm/sparse-fifo.vmdk" bs=512 seek=1 conv=notrunc status=none

# A snapshot whose parent's extent is the FIFO (the extent made first, as
# qemu-img reads the parent to make the snapshot).
flat "$vm/fifo-parent.vmdk" fifo-parent-flat.bin
cp --sparse=always "$disks/gpt.img" "$vm/fifo-parent-flat.bin"
qemu-img create -q -f vmdk -b fifo-parent.vmdk -F vmdk "$vm/fifo-snapshot.vmdk"
rm "$vm/fifo-parent-flat.bin" && mkfifo "$vm/fifo-parent-flat.bin"
# A snapshot whose parent lies elsewhere, named by its absolute path: allowed.
qemu-img convert -q -f raw -O vmdk "$disks/gpt.img" "$out/elsewhere.vmdk"
qemu-img create -q -f vmdk -b "$out/elsewhere.vmdk" -F vmdk "$vm/absolute-parent.vmdk"

# Good ones: the extent in a subfolder, flat and sparse; the disk in four
# extents of one file, stored out of order; a ZERO extent over the reserved
# partition.
mkdir "$vm/sub"
cp --sparse=always "$disks/gpt.img" "$vm/sub/flat.bin"
flat "$vm/subfolder.vmdk" sub/flat.bin
qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse "$disks/gpt.img" \
    "$vm/sparse-subfolder.vmdk"
mv "$vm/sparse-subfolder-s001.vmdk" "$vm/sub/"
sed -i 's|"sparse-subfolder-s001.vmdk"|"sub/sparse-subfolder-s001.vmdk"|' "$vm/sparse-subfolder.vmdk"
quarter=$((sectors / 4))
for i in 3 0 2 1; do
    dd if="$disks/gpt.img" bs=512 skip=$((i * quarter)) count=$quarter status=none
done >"$vm/shuffled-flat.bin"
descriptor "$vm/shuffled.vmdk" twoGbMaxExtentFlat \
    "RW $quarter FLAT \"shuffled-flat.bin\" $quarter" \
    "RW $quarter FLAT \"shuffled-flat.bin\" $((3 * quarter))" \
    "RW $quarter FLAT \"shuffled-flat.bin\" $((2 * quarter))" \
    "RW $quarter FLAT \"shuffled-flat.bin\" 0"
# The disk in 512 files, more than the tests let a run hold open.
mkdir "$vm/split"
split -a 3 -d -b $((sectors / 512 * 512)) "$disks/gpt.img" "$vm/split/part"
lines=()
for part in "$vm"/split/part*; do lines+=("RW $((sectors / 512)) FLAT \"split/${part##*/}\" 0"); done
descriptor "$vm/many-files.vmdk" twoGbMaxExtentFlat "${lines[@]}"
# A snapshot over it: libvmdk would read the disk below, and misread it.
qemu-img create -q -f vmdk -b shuffled.vmdk -F vmdk "$vm/over-shuffled.vmdk"
read -r reserved_start reserved_end < <(sgdisk -i 2 "$disks/gpt.img" |
    awk '/First sector/ {s = $3} /Last sector/ {e = $3} END {print s, e}')
zeros=$((reserved_end + 1 - reserved_start))
descriptor "$vm/zero.vmdk" monolithicFlat \
    "RW $reserved_start FLAT \"sub/flat.bin\" 0" \
    "RW $zeros ZERO" \
    "RW $((sectors - reserved_end - 1)) FLAT \"sub/flat.bin\" $((reserved_end + 1))"

# What qemu reads from each good one, to compare with. qemu-img (7.2) drops a
# ZERO extent instead (the disk comes out 4 MB short): there, the disk with
# those sectors zeroed, as VMware reads it.
for image in subfolder shuffled many-files; do
    qemu-img convert -q -f vmdk -O raw "$vm/$image.vmdk" "$out/$image.raw"
done
cp --sparse=always "$disks/gpt.img" "$out/zero.raw"
dd if=/dev/zero of="$out/zero.raw" bs=512 seek="$reserved_start" count="$zeros" conv=notrunc \
    status=none

chmod -R a+rX "$out"
echo "VMware images made in $out"
