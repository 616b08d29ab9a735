#!/usr/bin/env bash
# `pondrake` on the odd and damaged disks make-odd-disks.sh made: each
# outcome as the user meets it through --windows, --all and --sources.
# Usage: odd-disk-cli.sh PONDRAKE ODD_DISKS
set -uo pipefail
exe=$(realpath "$1") disks=$(realpath "$2")
[ -e "$disks/twins.ntfs" ] || { echo "SKIP: no disks made (make-odd-disks.sh was skipped)"; exit 77; }
run=() failures=0
source "$(dirname "$0")/cli-check.sh"

found=$'^Version: 24\\.0\nSerial: 400-87654321$'
record='Inventor 24\.0 \(64-bit\): 400-87654321 \(current\)'
other='Inventor 24\.0 \(32-bit\): 400-87654321 \(current\)'
check "twins, the one spelt as asked" 0 "$found" '^$' -- --print --windows twins.ntfs
check "twins, none spelt as asked" 1 '^$' \
    '^twins-unclear\.ntfs/WINDOWS and twins-unclear\.ntfs/windows differ only in case; which one is the registry is unclear$' \
    -- --print --windows twins-unclear.ntfs
check "two extended partitions" 0 "^two-extended\\.img#5: $other"$'\n'"two-extended\\.img#6: $record\$" '^$' \
    -- --print --windows two-extended.img
check "the second one's logical partition" 0 "$found" '^$' -- --print --windows two-extended.img#6
chain='broken-chain\.img is damaged: its chain of logical partitions is broken at sector 36864, which is no boot record$'
check "a broken chain, what came before it read" 0 \
    "^broken-chain\\.img#1: $record"$'\n'"broken-chain\\.img#5: $other\$" "^pondrake: $chain" \
    -- --print --windows broken-chain.img
check "a broken chain, --all" 0 "^broken-chain\\.img#1: $record"$'\n'"broken-chain\\.img#5: $other\$" \
    "^pondrake: $chain" -- --all --windows broken-chain.img
check "a chain broken at its start, the primary read" 0 "$found" \
    '^pondrake: broken-first\.img is damaged: its chain of logical partitions is broken at sector 18432' \
    -- --print --windows broken-first.img
check "a freed hive record" 1 '^$' \
    '^freed\.ntfs is damaged: the MFT record of Windows/System32/config/SOFTWARE is not in use$' \
    -- --print --windows freed.ntfs
check "a torn hive record" 1 '^$' \
    '^torn\.ntfs is damaged: the MFT record of Windows/System32/config/SOFTWARE is torn \(its fixups do not match\)$' \
    -- --print --windows torn.ntfs
printf 'broken-chain.img\nfreed.ntfs\ntwo-extended.img\n' >"$disks/sources.txt"
check "--sources, a record for each readable volume and the damage said" 1 \
    $'\nbroken-chain\\.img#1,64-bit,.*\nbroken-chain\\.img#5,32-bit,.*\nfreed\\.ntfs,,,,,false,error,freed\\.ntfs is damaged: the MFT record of Windows/System32/config/SOFTWARE is not in use.*\ntwo-extended\\.img#5,32-bit,.*\ntwo-extended\\.img#6,64-bit,' \
    "^pondrake: $chain" -- --print --format csv --sources sources.txt

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
