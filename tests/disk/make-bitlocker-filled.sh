#!/bin/bash
# make-bitlocker-filled.sh OUT BITLOCKER [TRIAL [HIVE]]: BitLocker volumes
# Windows made (BITLOCKER: the unpacked archive with images.conf), each filled
# with an NTFS volume holding HIVE (default: the example tree's SOFTWARE) as
# Windows/System32/config/SOFTWARE. Written through dislocker (the only
# writer there is off Windows) and read back through it before use. Each
# volume gets a folder OUT/NAME holding NAME.img and its keys: pw.txt (the
# password), rp.txt and rp2.txt (recovery keys) with rp.id and rp2.id (their
# IDs), the .BEK startup key; OUT/aes-xts-128/disk.vhdx is a GPT disk whose
# third partition is that volume, and disk.qcow2, .vmdk, .vhd and .E01 the
# same disk. With TRIAL (bitlocker_trial), filled aes-xts-128 volumes changed
# as no archive has them: a damaged clear key beside its protectors, one
# protector only, passwords of 48 digits. Exit 77 (skipped) without root, /dev/fuse or a tool.
set -euo pipefail
out=$1 bitlocker=$(realpath "$2") trial=${3:-}
hive=$(realpath "${4:-$(dirname "$0")/../../examples/windows/Windows/System32/config/SOFTWARE}")
[ -z "$trial" ] || [ -x "$trial" ] || { echo "no bitlocker_trial at $trial: build it"; exit 1; }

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
            rp.txt)
                conf "$name" RP >"$dir/rp.txt"
                conf "$name" RP_VMK_GUID | tr a-f A-F >"$dir/rp.id"
                ;;
            rp2.txt)
                conf "$name" RP2 >"$dir/rp2.txt"
                conf "$name" RP2_VMK_GUID | tr a-f A-F >"$dir/rp2.id"
                ;;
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
# BitLocker To Go: a FAT volume as Windows made it, given NTFS here.
fill togo-aes-xts-128 "-u$(conf togo-aes-xts-128 PW)" pw.txt rp.txt
fill togo-aes-cbc-128 "-u$(conf togo-aes-cbc-128 PW)" pw.txt rp.txt

# changed NAME HOW ARG... -- FILE...: the filled aes-xts-128 volume copied
# into OUT/NAME as NAME.img and changed by `bitlocker_trial HOW NAME.img
# ARG...`; the key files FILE of aes-xts-128 copied beside it.
changed() {
    local name=$1 how=$2 dir=$out/$1 args=()
    shift 2
    while [ "$1" != -- ]; do args+=("$1") && shift; done
    shift
    mkdir "$dir"
    cp --sparse=always "$out/aes-xts-128/aes-xts-128.img" "$dir/$name.img"
    "$trial" "$how" "$dir/$name.img" "${args[@]}"
    local file
    for file in "$@"; do cp "$out/aes-xts-128/$file" "$dir/"; done
}
if [ -n "$trial" ]; then
    changed aes-xts-128-bad-clear-key clear-key -- pw.txt rp.txt rp.id
    # As Windows leaves a volume once a protector is deleted.
    changed aes-xts-128-recovery-only drop password -- rp.txt rp.id
    changed aes-xts-128-password-only drop recovery-key -- pw.txt
    # Passwords of 48 digits: the first shaped as a recovery key (each group
    # divisible by 11), the second not (groups 7 and 8 are past 720885, the
    # largest a recovery key holds).
    pw=$(conf aes-xts-128 PW)
    for row in "keylike 110011-220022-330033-440044-550055-660066-101101-202202" \
        "digit 111111-222222-333333-444444-555555-666666-777777-888888"; do
        read -r kind password <<<"$row"
        changed "aes-xts-128-$kind-password" password "$pw" "$password" --
        printf '%s\n' "$password" >"$out/aes-xts-128-$kind-password/pw.txt"
    done
fi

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
