#!/bin/bash
# make-bitlocker-filled.sh OUT BITLOCKER [HIVE]: BitLocker volumes Windows made
# (BITLOCKER: the unpacked archive with images.conf), each filled with an NTFS
# volume holding HIVE (default: the example tree's SOFTWARE) as
# Windows/System32/config/SOFTWARE. Written through dislocker (the only
# writer there is off Windows) and read back through it before use. Each
# volume gets a folder OUT/NAME holding NAME.img and its keys: pw.txt (the
# password), rp.txt and rp2.txt (recovery passwords), the .BEK startup key;
# OUT/aes-xts-128/disk.vhdx is a GPT disk whose third partition is that
# volume, and disk.qcow2, .vmdk, .vhd and .E01 the same disk. Exit 77 (skipped) without root, /dev/fuse or a tool.
set -euo pipefail
out=$1 bitlocker=$(realpath "$2")
hive=$(realpath "${3:-$(dirname "$0")/../../examples/windows/Windows/System32/config/SOFTWARE}")

source "$(dirname "$0")/fixture-tools.sh"
[ "$(id -u)" = 0 ] || { echo "SKIP: filling BitLocker volumes through dislocker needs root"; exit 77; }
require dislocker-fuse mkntfs ntfs-3g ntfscat sgdisk qemu-img unshare mountpoint ewfacquirestream
[ -r "$bitlocker/images.conf" ] || { echo "no images.conf in $bitlocker"; exit 1; }

rm -rf "$out" && mkdir -p "$out" && chmod 755 "$out"
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cp "$hive" "$out/sample.hive"

# conf VOLUME KEY: KEY's value in VOLUME's section of images.conf.
conf() {
    awk -F= -v section="[bitlk-$1]" -v key="$2" \
        '$0 == section {in_it = 1; next} /^\[/ {in_it = 0} in_it && $1 == key {print substr($0, length(key) + 2)}' \
        "$bitlocker/images.conf"
}

# mounted SCRIPT: SCRIPT (sh) run in a mount namespace of our own with $work/plain
# (the volume decrypted by dislocker, whose arguments are in $open) and
# $work/ntfs (its NTFS) as mount points. Both are unmounted by path when it
# ends, however it ends; ntfs-3g may still hold the decrypted file for a moment
# after its unmount, so the second is retried.
mounted() {
    mkdir -p "$work/plain" "$work/ntfs"
    unshare -m bash -ec '
        plain=$1 ntfs=$2
        release() {
            ! mountpoint -q "$ntfs" || umount "$ntfs"
            local try
            for try in $(seq 50); do
                mountpoint -q "$plain" || return 0
                umount "$plain" 2>/dev/null && return 0
                sleep 0.1
            done
            echo "$plain stays busy" >&2
            return 1
        }
        trap release EXIT
        dislocker-fuse -q '"$open"' -- "$plain"
        '"$1"'
    ' mounted "$work/plain" "$work/ntfs"
}

# fill NAME DISLOCKER-KEY KEY-FILE...: the volume NAME copied into OUT/NAME,
# opened by dislocker with DISLOCKER-KEY (-uPASSWORD, -pRECOVERY-PASSWORD,
# -f BEK, -c) and given an NTFS volume with the hive; its keys written beside
# it. The hive is read back through a fresh read-only open.
fill() {
    local name=$1 key=$2 dir=$out/$1
    shift 2
    mkdir "$dir"
    cp "$bitlocker/bitlk-$name.img" "$dir/$name.img"
    chmod 644 "$dir/$name.img"
    open="-V '$dir/$name.img' $key"
    mounted 'mkntfs -q -F -f -L Windows "$plain/dislocker-file" >/dev/null 2>&1
        ntfs-3g "$plain/dislocker-file" "$ntfs"
        mkdir -p "$ntfs/Windows/System32/config"
        cp "'"$hive"'" "$ntfs/Windows/System32/config/SOFTWARE"'
    open="-r $open"
    mounted 'ntfscat "$plain/dislocker-file" /Windows/System32/config/SOFTWARE >"'"$work/back"'"'
    cmp -s "$work/back" "$hive" || { echo "dislocker does not read back the hive written to $name"; exit 1; }
    local file
    for file in "$@"; do
        case $file in
            pw.txt) conf "$name" PW >"$dir/pw.txt" ;;
            rp.txt) conf "$name" RP >"$dir/rp.txt" ;;
            rp2.txt) conf "$name" RP2 >"$dir/rp2.txt" ;;
            *.BEK) cp "$bitlocker/$file" "$dir/" ;;
        esac
    done
}

# dislocker opens the two-recovery and unicode volumes by their first recovery
# password only, and finds no key in the Windows 11 startup key file: these
# are written that way, their other keys are for reading.
bek=4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK bek11=AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK
fill aes-xts-128 "-u$(conf aes-xts-128 PW)" pw.txt rp.txt
fill aes-xts-256 "-u$(conf aes-xts-256 PW)" pw.txt rp.txt
fill aes-cbc-128 "-u$(conf aes-cbc-128 PW)" pw.txt rp.txt
fill aes-cbc-256 "-u$(conf aes-cbc-256 PW)" pw.txt rp.txt
fill aes-xts-128-4k "-u$(conf aes-xts-128-4k PW)" pw.txt rp.txt
fill aes-xts-128-startup-key "-f '$bitlocker/$bek'" "$bek" rp.txt
fill aes-xts-128-startup-key-win11 "-p$(conf aes-xts-128-startup-key-win11 RP)" "$bek11" rp.txt
fill aes-xts-128-clearkey-only -c
fill aes-xts-128-two-recovery "-p$(conf aes-xts-128-two-recovery RP)" pw.txt rp.txt rp2.txt
fill aes-xts-128-unicode "-p$(conf aes-xts-128-unicode RP)" pw.txt rp.txt

# A GPT disk as Windows lays it out (EFI system partition, reserved partition,
# then Windows' volume), in a VHDX.
volume=$out/aes-xts-128/aes-xts-128.img
sectors=$(($(stat -c %s "$volume") / 512))
truncate -s $(((2048 + 16384 + 8192 + sectors + 2048) * 512)) "$work/disk.img"
sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+4M -t 2:0C01 -n "3:0:+$sectors" -t 3:0700 "$work/disk.img" >/dev/null
start=$(sgdisk -i 3 "$work/disk.img" | awk '/First sector/ {print $3}')
dd if="$volume" of="$work/disk.img" bs=512 seek="$start" conv=notrunc,sparse status=none
qemu-img convert -q -f raw -O vhdx "$work/disk.img" "$out/aes-xts-128/disk.vhdx"
# The same disk in every other image format read.
for format in qcow2 vmdk vpc; do
    qemu-img convert -q -f raw -O "$format" "$work/disk.img" "$out/aes-xts-128/disk.${format/vpc/vhd}"
done
ewfacquirestream -q -t "$out/aes-xts-128/disk" <"$work/disk.img" >/dev/null

chmod -R a+rX "$out"
echo "BitLocker volumes filled in $out"
