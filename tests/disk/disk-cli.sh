#!/usr/bin/env bash
# `pondrake --print --windows` on disks and images, run as an unprivileged
# user (nobody) when started as root: reading them needs no mounting and no
# privilege beyond reading the file.
# With --block-devices, the disks through read-only loop devices instead: a
# test of its own that runs alone, as a program looking for Windows
# installations unnamed would find them.
# Usage: disk-cli.sh PONDRAKE DISKS (made by make-disks.sh) [--block-devices]
set -uo pipefail
exe=$(realpath "$1") disks=$(realpath "$2") block_devices=${3:-}
[ -e "$disks/gpt.img" ] || { echo "SKIP: no disks made (make-disks.sh was skipped)"; exit 77; }

run=()
if [ "$(id -u)" = 0 ]; then
    command -v runuser >/dev/null || { echo "SKIP: runuser is missing"; exit 77; }
    run=(runuser -u nobody --)
    # nobody must reach the program and the disks, nothing more.
    if ! "${run[@]}" test -x "$exe" -a -r "$disks/gpt.img"; then
        work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
        chmod 755 "$work" && cp "$exe" "$work/" && cp -r "$disks" "$work/disks"
        exe=$work/$(basename "$exe") disks=$work/disks
    fi
fi

failures=0
source "$(dirname "$0")/cli-check.sh"

found=$'^Version: 24\\.0\nSerial: 400-87654321$'
if [ -z "$block_devices" ]; then
    for image in bare.ntfs dirty.ntfs fragmented.ntfs mbr.img gpt.img gpt.vhd gpt-fixed.vhd gpt.vhdx \
                 gpt.vmdk renamed.vmdk split.vmdk gpt.qcow2 overlay.qcow2 snapshot.vmdk gpt.E01; do
        check "$image" 0 "$found" '^$' -- --print --windows "$image"
    done
    check "two installations, a line each" 0 \
        $'^two\\.img#2: Inventor 24\\.0 \\(64-bit\\): 400-87654321 \\(current\\)\ntwo\\.img#3: Inventor 24\\.0 \\(32-bit\\)' \
        '^$' -- --print --windows two.img
    check "one of them" 0 "$found" '^$' -- --print --windows two.img#3
    check "BitLocker volume" 1 '^$' \
        '^bitlocker\.vol is damaged: its BitLocker metadata gives a sector size of 0 bytes$' \
        -- --print --windows bitlocker.vol
    check "BitLocker partition" 1 '^$' '^bitlocker\.img#1 is damaged: its BitLocker' -- --print --windows bitlocker.img
    check "cut image" 1 '^$' '^cut\.img#3 is damaged: ' -- --print --windows cut.img
    check "cut VHDX" 1 '^$' '^cut\.vhdx is damaged: ' -- --print --windows cut.vhdx
    check "noise" 1 '^$' '^noise\.img holds no Windows installation' -- --print --windows noise.img
    check "NTFS without Windows" 1 '^$' '^empty\.img holds no Windows installation' -- --print --windows empty.img
    # An image its library refuses says why whichever way it came, not that
    # it is no hive.
    for image in encrypted.qcow2 fifo-backed.qcow2 orphan.vmdk lost-extent.vmdk; do
        why=$(cd "$disks" && "${run[@]}" "$exe" --print --windows "$image" 2>&1)
        printf '%s\n' "$image" >"$disks/sources.txt"
        check "$image in a list" 1 '^$' "^$(printf '%s' "$why" | sed 's/[][\\.*^$()+?{}|]/\\&/g')\$" \
            -- --print --sources sources.txt
    done
    printf 'gpt.vhdx\n' >"$disks/sources.txt"
    check "told apart by content" 0 $'\ngpt\\.vhdx#3,64-bit,24\\.0,' '^$' -- --print --format csv --sources sources.txt
else
    [ "$(id -u)" = 0 ] || { echo "SKIP: loop devices need root"; exit 77; }
    loop=$(losetup -r -f --show "$disks/gpt.img" 2>/dev/null) || { echo "SKIP: no loop device here"; exit 77; }
    run=()  # the device nodes are root's, as a real disk is the disk group's
    check "block device" 0 "$found" '^$' -- --print --windows "$loop"
    losetup -d "$loop"
    # A partition's device node (/dev/sdb3) is its sectors alone; a container
    # gets no partition nodes from losetup -P, so the loop device is cut to them.
    read -r start sectors < <(partx -g -n 3 -o START,SECTORS "$disks/gpt.img")
    part=$(losetup -r -f --show -o $((start * 512)) --sizelimit $((sectors * 512)) "$disks/gpt.img") ||
        { echo "FAIL a loop device over Windows' partition"; exit 1; }
    check "partition device" 0 "$found" '^$' -- --print --windows "$part"
    losetup -d "$part"
fi

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
