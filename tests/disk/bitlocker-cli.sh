#!/usr/bin/env bash
# `pondrake` on BitLocker volumes Windows made, filled with a Windows tree by
# make-bitlocker-filled.sh: each one unlocked by each of its keys (as root and
# as nobody), from a pipe and typed at the terminal prompt; wrong keys, no key
# and key files that are no files, each with its message. No key ever shows in
# what the program prints, and libbde reads the same hive from the volumes it
# opens.
# Usage: bitlocker-cli.sh PONDRAKE FILLED
set -uo pipefail
exe=$(realpath "$1") filled=$(realpath "$2")
[ -e "$filled/aes-xts-128/disk.vhdx" ] ||
    { echo "SKIP: no volumes filled (make-bitlocker-filled.sh was skipped)"; exit 77; }
failures=0
source "$(dirname "$0")/cli-check.sh"

found=$'^Version: 24\\.0\nSerial: 400-87654321$'
never=()
for key in "$filled"/*/pw.txt "$filled"/*/rp*.txt; do never+=("$(head -1 "$key")"); done

# FOLDER IMAGE KEY...: the image in FILLED/FOLDER and the key files beside it
# that each unlock it alone (none: it has a clear key).
volumes=(
    "aes-xts-128 aes-xts-128.img pw.txt rp.txt"
    "aes-xts-128 disk.vhdx pw.txt rp.txt"
    "aes-xts-128 disk.qcow2 rp.txt"
    "aes-xts-128 disk.vmdk rp.txt"
    "aes-xts-128 disk.vhd rp.txt"
    "aes-xts-128 disk.E01 rp.txt"
    "aes-xts-256 aes-xts-256.img pw.txt rp.txt"
    "aes-cbc-128 aes-cbc-128.img pw.txt rp.txt"
    "aes-cbc-256 aes-cbc-256.img pw.txt rp.txt"
    "aes-xts-128-4k aes-xts-128-4k.img pw.txt rp.txt"
    "aes-xts-128-startup-key aes-xts-128-startup-key.img 4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK rp.txt"
    "aes-xts-128-startup-key-win11 aes-xts-128-startup-key-win11.img AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK rp.txt"
    "aes-xts-128-two-recovery aes-xts-128-two-recovery.img pw.txt rp.txt rp2.txt"
    "aes-xts-128-unicode aes-xts-128-unicode.img pw.txt rp.txt"
    "aes-xts-128-clearkey-only aes-xts-128-clearkey-only.img"
)
# readable USER: each volume read with each of its keys; stdin closed, so no
# prompt waits.
readable() {
    local row folder image keys key
    for row in "${volumes[@]}"; do
        read -r folder image keys <<<"$row"
        disks=$filled/$folder
        [ -n "$keys" ] || check "$1: $image, its clear key" 0 "$found" '^$' -- --print --windows "$image" </dev/null
        for key in $keys; do
            check "$1: $image, $key" 0 "$found" '^$' -- --print --windows "$image" --key-file "$key" </dev/null
        done
    done
}
run=(timeout 60)
readable root
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null; then
    # nobody must reach the program and the volumes, nothing more.
    filled_as_root=$filled exe_as_root=$exe
    if ! runuser -u nobody -- test -x "$exe" -a -r "$filled/aes-xts-128/rp.txt"; then
        work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
        chmod 755 "$work" && cp "$exe" "$work/" && cp -r "$filled" "$work/filled"
        exe=$work/$(basename "$exe") filled=$work/filled
    fi
    run=(timeout 60 runuser -u nobody --)
    readable nobody
    run=(timeout 60) filled=$filled_as_root exe=$exe_as_root
else
    echo "skipped: the reads as nobody (not root, or no runuser)"
fi

# Keys in the volume's folder, in a partition of a disk, more than one given.
disks=$filled/aes-xts-128
rp=$(head -1 "$disks/rp.txt")
check "the partition's record in JSON" 0 \
    '^\{"source":"disk\.vhdx#3","view":"64-bit","version_text":"24\.0",.*"serial":"400-87654321",.*"status":"ok"' '^$' \
    -- --all --format json --windows disk.vhdx --key-file rp.txt </dev/null
check "the key from a pipe" 0 "$found" '^$' -- --print --windows disk.vhdx --key-file - \
    < <(printf '%s\n' "$rp")
mkdir -p "$filled/keys" && rm -rf "$filled/keys"/*
printf 'anaconda1\n' >"$filled/keys/wrong-pw.txt"
# Of the right form (each group divisible by 11), not this volume's.
printf '111111-222222-333333-444444-555555-666666-000000-121121\n' >"$filled/keys/wrong-rp.txt"
# One digit mistyped: its group no longer divisible by 11.
printf '%s\n' "${rp%?}1" >"$filled/keys/mistyped-rp.txt"
: >"$filled/keys/empty.txt"
printf '\nanaconda\n' >"$filled/keys/blank-first-line.txt"
head -c 60 "$filled/aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK" >"$filled/keys/cut.BEK"
mkfifo "$filled/keys/fifo" && mkdir "$filled/keys/folder"
never+=(anaconda1 111111-222222-333333-444444-555555-666666-000000-121121 "${rp%?}1")
check "a wrong key, then the right one" 0 "$found" '^$' \
    -- --print --windows disk.vhdx --key-file ../keys/wrong-rp.txt --key-file rp.txt </dev/null

# IMAGE KEY-FILE MESSAGE: what a key that does not serve says, in FILLED/FOLDER.
# Status 1 and nothing on stdout each time.
refused() {
    disks=$filled/$1
    check "$1/$2, --key-file $3" 1 '^$' "$4" -- --print --windows "$2" --key-file "$3" </dev/null
}
refused aes-xts-128 aes-xts-128.img ../keys/wrong-pw.txt '^the password does not unlock aes-xts-128\.img$'
refused aes-xts-128 disk.vhdx ../keys/wrong-rp.txt '^the recovery password does not unlock disk\.vhdx#3$'
refused aes-xts-128-startup-key-win11 aes-xts-128-startup-key-win11.img \
    ../aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK \
    '^the startup key \.\./aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5\.BEK does not unlock aes-xts-128-startup-key-win11\.img$'
refused aes-xts-128 aes-xts-128.img ../keys/mistyped-rp.txt \
    '^the recovery password for aes-xts-128\.img is of the wrong form: a recovery password is 48 digits in 8 groups of 6, each divisible by 11$'
refused aes-xts-128 aes-xts-128.img ../aes-xts-128-startup-key/4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK \
    '^aes-xts-128\.img cannot be unlocked with a startup key: give its password or its recovery password$'
# A file that is no key file: refused before any volume is read, the FIFO
# without waiting for a writer.
refused aes-xts-128 disk.vhdx ../keys/fifo '^pondrake: the key file \.\./keys/fifo could not be read: it is no regular file$'
refused aes-xts-128 disk.vhdx ../keys/folder '^pondrake: the key file \.\./keys/folder could not be read: it is a folder$'
refused aes-xts-128 disk.vhdx ../keys/empty.txt '^pondrake: the key file \.\./keys/empty\.txt could not be read: it is empty$'
refused aes-xts-128 disk.vhdx ../keys/blank-first-line.txt \
    '^pondrake: the key file \.\./keys/blank-first-line\.txt could not be read: its first line is empty$'
refused aes-xts-128-startup-key aes-xts-128-startup-key.img ../keys/cut.BEK \
    '^\.\./keys/cut\.BEK is no BitLocker startup key \(\.BEK\) file$'
refused aes-xts-128 disk.vhdx ../keys/gone.txt \
    '^pondrake: the key file \.\./keys/gone\.txt could not be read: No such file or directory$'
check "no key: the partition's record says locked" 1 \
    '^\{"source":"disk\.vhdx#3",.*"status":"locked","message":"disk\.vhdx#3 is locked with BitLocker: give its password or its recovery password"\}$' \
    '' -- --all --format json --windows disk.vhdx </dev/null

# typed FOLDER IMAGE KEY...: IMAGE read in a terminal of its own (script), each
# KEY typed once the program has asked for the next one and turned echo off
# (input typed before that is dropped, as a terminal does). What the terminal
# showed goes to $screen; the program's status is returned.
screen=$filled/typed.screen
typed() {
    local folder=$1 image=$2 tty=$filled/typed.tty
    shift 2
    rm -f "$screen" "$tty"
    {
        local asked=0 key try
        for key in "$@"; do
            asked=$((asked + 1))
            for try in $(seq 600); do
                [ -s "$tty" ] && [ "$(grep -o 'password for' "$screen" | wc -l)" -ge "$asked" ] &&
                    stty -F "$(cat "$tty")" -a 2>/dev/null | grep -qw -- -echo && break
                sleep 0.05
            done
            printf '%s\n' "$key"
        done
    } | (cd "$filled/$folder" &&
        timeout 60 script -qec "tty >'$tty'; exec '$exe' --print --windows '$image'" /dev/null >"$screen")
    local status=$?
    sed -i 's/\r$//' "$screen"
    return $status
}
# prompted NAME STATUS PATTERN FOLDER IMAGE KEY...: typed, and what it showed.
prompted() {
    local name=$1 status=$2 pattern=$3 got secret
    shift 3
    typed "$@"
    got=$?
    for secret in "${never[@]}"; do
        if grep -qF -- "$secret" "$screen"; then
            printf 'FAIL %s: the terminal shows a key\n' "$name"
            failures=$((failures + 1))
            return
        fi
    done
    if [[ $got != "$status" || ! $(cat "$screen") =~ $pattern ]]; then
        printf 'FAIL %s: status %s, terminal [%s]\n' "$name" "$got" "$(cat "$screen")"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}
if command -v script >/dev/null && command -v stty >/dev/null; then
    ask='BitLocker recovery key or password for disk\.vhdx#3: '
    prompted "the recovery password typed" 0 "^$ask"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128 disk.vhdx "$rp"
    prompted "a wrong one typed, then the right one" 0 \
        "^$ask"$'\nthe recovery password does not unlock disk\\.vhdx#3\n'"$ask"$'\nVersion: 24\\.0\nSerial: 400-87654321$' \
        aes-xts-128 disk.vhdx 111111-222222-333333-444444-555555-666666-000000-121121 "$rp"
    prompted "nothing typed" 1 \
        "^$ask"$'\n(pondrake: )?disk\\.vhdx#3 is locked with BitLocker: give its password or its recovery password$' \
        aes-xts-128 disk.vhdx ''
else
    echo "skipped: the prompt (no script or stty)"
fi

# libbde, another reader of BitLocker, decrypts the volumes it opens (not
# AES-XTS 256 in Debian 12's version) to the same hive the program reads.
if [ "$(id -u)" = 0 ] && [ -e /dev/fuse ] && command -v bdemount >/dev/null && command -v ntfscat >/dev/null; then
    for folder in aes-xts-128 aes-cbc-128 aes-cbc-256 aes-xts-128-4k aes-xts-128-startup-key-win11; do
        mkdir -p "$filled/bde"
        rm -f "$filled/bde.hive"
        unshare -m bash -c '
            trap "! mountpoint -q \"\$2\" || umount \"\$2\"" EXIT
            bdemount -r "$(head -1 "$1/rp.txt")" "$1/$3.img" "$2" >/dev/null &&
                ntfscat "$2/bde1" /Windows/System32/config/SOFTWARE >"$4"
        ' libbde "$filled/$folder" "$filled/bde" "$folder" "$filled/bde.hive"
        if ! cmp -s "$filled/bde.hive" "$filled/sample.hive"; then
            printf 'FAIL libbde: %s does not hold the hive written to it\n' "$folder"
            failures=$((failures + 1))
            continue
        fi
        disks=$filled/$folder
        expected=$(cd "$disks" && "$exe" --print --hive ../bde.hive)
        check "$folder.img as libbde decrypts it" 0 "^$(printf '%s' "$expected" | sed 's/[][\\.*^$()+?{}|]/\\&/g')\$" \
            '^$' -- --print --windows "$folder.img" --key-file rp.txt </dev/null
    done
else
    echo "skipped: the comparison with libbde (not root, or no /dev/fuse, bdemount or ntfscat)"
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
