#!/bin/bash
# make-odd-disks.sh OUT HIVE_MAKE: disks that are odd or damaged in ways real
# ones are, made by the real tools (sfdisk, sgdisk, mkntfs and ntfs-3g) and
# patched a few bytes where no tool writes the fault: twin folders that differ
# only in case, two extended partitions, broken chains of logical partitions,
# a hive whose MFT record is freed or torn. Exit 77 (skipped) when a tool,
# FUSE or a private mount namespace is missing.
set -euo pipefail
out=$1 hive_make=$2

source "$(dirname "$0")/fixture-tools.sh"
require mkntfs ntfs-3g ntfsinfo ntfscat sfdisk sgdisk unshare od

rm -rf "$out" && mkdir -p "$out" && chmod 755 "$out"
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
"$hive_make" sample "$work/sample" >/dev/null
"$hive_make" cases "$work/cases" >/dev/null
cp "$work/sample/Windows/System32/config/SOFTWARE" "$out/sample.hive"
cp "$work/cases/inventor" "$out/other.hive"

# ntfs FILE MB SCRIPT: an NTFS volume, SCRIPT (sh) run in it mounted through
# the NTFS driver, in a mount namespace of our own.
ntfs() {
    truncate -s "$2M" "$1"
    mkntfs -q -F -f -L Windows "$1" >/dev/null 2>&1
    mkdir -p "$work/mnt"
    unshare -m sh -ec "ntfs-3g '$1' '$work/mnt'; cd '$work/mnt'; $3; cd /; umount '$work/mnt'"
}
# hive DIR HIVE: the shell line that puts HIVE as DIR/System32/config/SOFTWARE.
hive() { echo "mkdir -p $1/System32/config; cp '$2' $1/System32/config/SOFTWARE"; }
# patch FILE OFFSET BYTES: BYTES (printf escapes) written over FILE at OFFSET.
patch() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# place DISK START_SECTOR VOLUME: the volume written into the disk's partition.
place() { dd if="$3" of="$1" bs=512 seek="$2" conv=notrunc,sparse status=none; }
le() { od -An -t "u$2" -j "$1" -N "$2" "$3" | tr -d ' '; }

# Twins: Windows and WINDOWS, each with a hive. Read as written, the way
# ntfs-3g and ntfscat read it; without one spelt as asked, neither is guessed.
ntfs "$out/twins.ntfs" 8 "$(hive Windows "$out/sample.hive"); $(hive WINDOWS "$out/other.hive")"
ntfscat "$out/twins.ntfs" /Windows/System32/config/SOFTWARE | cmp -s - "$out/sample.hive" ||
    { echo "ntfscat does not read Windows from twins.ntfs"; exit 1; }
ntfs "$out/twins-unclear.ntfs" 8 "$(hive windows "$out/sample.hive"); $(hive WINDOWS "$out/other.hive")"
ntfs "$out/twin-hives.ntfs" 8 "$(hive Windows "$out/sample.hive"); cp '$out/other.hive' Windows/System32/config/software"

# Two extended partitions (sfdisk writes one; the second's type and boot
# record are written by hand, the record being the MBR sfdisk writes for a
# disk of that size): Linux numbers their logical partitions 5 and 6.
ntfs "$work/win.ntfs" 8 "$(hive Windows "$out/sample.hive")"
ntfs "$work/other.ntfs" 8 "$(hive Windows "$out/other.hive")"
truncate -s 24M "$out/two-extended.img"
printf 'label: dos\nstart=2048, size=4096, type=7\nstart=6144, size=18432, type=5\nstart=8192, size=16384, type=7\nstart=24576, size=18432, type=83\n' |
    sfdisk -q "$out/two-extended.img"
truncate -s 9M "$work/ebr.img"
printf 'label: dos\nstart=2048, size=16384, type=7\n' | sfdisk -q "$work/ebr.img"
dd if="$work/ebr.img" of="$out/two-extended.img" bs=512 seek=24576 count=1 conv=notrunc status=none
patch "$out/two-extended.img" $((446 + 2 * 16 + 4)) '\x05'
place "$out/two-extended.img" 8192 "$work/other.ntfs"
place "$out/two-extended.img" 26624 "$work/win.ntfs"

# GPT with Windows in its one partition, whose entry the tests copy over the
# others (no tool writes entries that repeat a volume).
truncate -s 12M "$out/gpt-one.img"
sgdisk -n 1:2048:+8M -t 1:0700 "$out/gpt-one.img" >/dev/null
place "$out/gpt-one.img" 2048 "$work/win.ntfs"

# Windows in a primary partition and in the first logical one, then the chain
# of logical partitions broken: after the first (the second's boot record
# wiped), and at its start (the first's wiped: only the primary is left).
truncate -s 28M "$out/broken-chain.img"
printf 'label: dos\nstart=2048, size=16384, type=7\nstart=18432, type=5\nstart=20480, size=16384, type=7\nstart=38912, size=2048, type=7\n' |
    sfdisk -q "$out/broken-chain.img"
place "$out/broken-chain.img" 2048 "$work/win.ntfs"
place "$out/broken-chain.img" 20480 "$work/other.ntfs"
cp "$out/broken-chain.img" "$out/broken-first.img"
patch "$out/broken-chain.img" $((36864 * 512 + 510)) '\0\0'
patch "$out/broken-first.img" $((18432 * 512 + 510)) '\0\0'

# The hive's MFT record freed (its in-use flag cleared, its folder's index
# still naming it) and torn (a sector's end no longer the update sequence).
# mft_record VOLUME PATH: the record's offset in the volume.
mft_record() {
    local inode cluster mft at
    inode=$(ntfsinfo -F "$2" "$1" | awk '/^Dumping Inode/ {print $3; exit}')
    cluster=$(($(le 11 2 "$1") * $(le 13 1 "$1")))
    mft=$(($(le 48 8 "$1") * cluster))
    at=$((mft + inode * 1024))
    [ "$(dd if="$1" bs=1 skip="$at" count=4 status=none)" = FILE ] &&
        [ "$(le $((at + 44)) 4 "$1")" = "$inode" ] ||
        { echo "record $inode of $1 is not where the MFT's first run puts it"; exit 1; }
    echo "$at"
}
cp "$work/win.ntfs" "$out/freed.ntfs"
at=$(mft_record "$out/freed.ntfs" /Windows/System32/config/SOFTWARE)
flags=$(($(le $((at + 22)) 2 "$out/freed.ntfs") & ~1))
patch "$out/freed.ntfs" $((at + 22)) "$(printf '\\x%02x\\x%02x' $((flags & 255)) $((flags >> 8)))"
cp "$work/win.ntfs" "$out/torn.ntfs"
at=$(mft_record "$out/torn.ntfs" /Windows/System32/config/SOFTWARE)
end=$(($(le $((at + 510)) 2 "$out/torn.ntfs") ^ 0xffff))
patch "$out/torn.ntfs" $((at + 510)) "$(printf '\\x%02x\\x%02x' $((end & 255)) $((end >> 8)))"

chmod -R a+rX "$out"
echo "odd disks made in $out"
