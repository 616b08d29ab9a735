#!/bin/bash
# make-image-cases.sh OUT DISKS: E01 sets, qcow2 and VHD images that their
# tools write (qemu-img, ewfacquirestream) or that someone else's machine may
# hand over: segments and backing files that are FIFOs, devices, /proc entries
# or links out of the set's folder, sets missing or cut in a segment, and
# features the libraries do not read. Made from DISKS/gpt.img (make-disks.sh).
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail
out=$1 disks=$2
source "$(dirname "$0")/fixture-tools.sh"
require_tools qemu-img ewfacquirestream
[ -e "$disks/gpt.img" ] || { echo "SKIP: no disks made (make-disks.sh was skipped)"; exit 77; }
rm -rf "$out" && mkdir -p "$out" && chmod 755 "$out"
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
gpt=$(realpath "$disks/gpt.img")

# An E01 set of 1 MiB segments, uncompressed: gpt.E01 to gpt.E42, Windows'
# partition from gpt.E14 on. Each case a folder of hard links to it.
mkdir "$out/set"
ewfacquirestream -q -t "$out/set/gpt" -S 1048576 -c none -C case -D disk -E 1 -e examiner -N notes \
    <"$gpt" >/dev/null
[ -e "$out/set/gpt.E30" ] || { echo "the E01 set is too short"; ls "$out/set"; exit 1; }
# set CASE: the folder CASE holding the set.
set_in() { mkdir -p "$out/$1" && ln "$out"/set/gpt.E* "$out/$1/"; }
set_in fifo && rm "$out/fifo/gpt.E05" && mkfifo "$out/fifo/gpt.E05"
set_in zero && ln -sf /dev/zero "$out/zero/gpt.E05"
set_in proc && ln -sf /proc/self/environ "$out/proc/gpt.E05"
set_in outside && ln -sf ../set/gpt.E05 "$out/outside/gpt.E05"
set_in inside && mkdir "$out/inside/sub" && mv "$out/inside/gpt.E05" "$out/inside/sub/" &&
    ln -s sub/gpt.E05 "$out/inside/gpt.E05"
set_in missing && rm "$out/missing/gpt.E05"
set_in last-missing && rm "$(ls -d "$out"/last-missing/gpt.E* | tail -n 1)"
set_in cut && rm "$out/cut/gpt.E16" && head -c 500000 "$out/set/gpt.E16" >"$out/cut/gpt.E16"

# qcow2 features qemu writes and libqcow does not read.
qemu-img convert -q -f raw -O qcow2 -c -o compression_type=zstd "$gpt" "$out/zstd.qcow2"
qemu-img convert -q -f raw -O qcow2 -o extended_l2=on "$gpt" "$out/extended-l2.qcow2"
# qemu names the data file as given, from the folder it runs in.
(cd "$out" && qemu-img convert -q -f raw -O qcow2 -o data_file=data-file.raw "$gpt" data-file.qcow2)
qemu-img create -q -f qcow2 -b zstd.qcow2 -F qcow2 "$out/over-zstd.qcow2"
# Compressed as qemu compresses: its last cluster ends inside a sector.
qemu-img convert -q -f raw -O qcow2 -c "$gpt" "$out/compressed.qcow2"
# Cut inside a cluster the partition table's reading needs (libqcow would
# copy the cluster out past the part it read).
qemu-img convert -q -f raw -O qcow2 "$gpt" "$work/whole.qcow2"
head -c $((5 * 65536 + 1000)) "$work/whole.qcow2" >"$out/cut.qcow2"
# Backing files that are no files: a link to a device, a /proc entry.
ln -s /dev/zero "$out/zero-link"
qemu-img create -q -f qcow2 -b zero-link -F qcow2 -u "$out/zero-backed.qcow2" 40M
qemu-img create -q -f qcow2 -b /proc/self/environ -F qcow2 -u "$out/proc-backed.qcow2" 40M

# A dynamic VHD whose footer at its end is gone (qemu reads the copy at its
# start), and one cut in half.
qemu-img convert -q -f raw -O vpc "$gpt" "$out/gpt.vhd"
head -c "$(($(stat -c %s "$out/gpt.vhd") - 512))" "$out/gpt.vhd" >"$out/no-footer.vhd"
head -c "$(($(stat -c %s "$out/gpt.vhd") / 2))" "$out/gpt.vhd" >"$out/cut.vhd"

chmod -R a+rX "$out"
echo "image cases made in $out"
