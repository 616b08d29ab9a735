#!/usr/bin/env bash
# No run opens what a VMware image names that is not a file of its own: the
# FIFO, a link to /dev/zero or to a file outside the image's folder, a FIFO
# below a snapshot. Every open the program and its threads make is traced
# (strace); each run must end within 2 s.
# Usage: vmdk-strace.sh PONDRAKE VMDKS (made by make-vmdks.sh)
set -uo pipefail
exe=$(realpath "$1") vmdks=$(realpath "$2")
[ -d "$vmdks/vm" ] || { echo "SKIP: no VMware images made (make-vmdks.sh was skipped)"; exit 77; }
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 77; }
strace -f -qq -o /dev/null true 2>/dev/null || { echo "SKIP: strace cannot trace here"; exit 77; }

log=$vmdks/vmdk-strace.log
# Anything named below, by any path (relative, absolute, through the links).
never='"([^"]*/)?(fifo|fifo-link|zero-link|outside-link|outside\.img|fifo-parent-flat\.bin)"|"/dev/zero"'
failures=0
for image in fifo.vmdk fifo-link.vmdk sparse-fifo.vmdk fifo-snapshot.vmdk zero-link.vmdk \
             dev-zero.vmdk outside-link.vmdk up.vmdk absolute.vmdk; do
    (cd "$vmdks/vm" && timeout 2 strace -f -qq -e trace=open,openat -o "$log" \
        "$exe" --print --windows "$image" >/dev/null 2>&1)
    status=$?
    opened=$(grep -E "$never" "$log")
    if [ "$status" = 124 ]; then
        printf 'FAIL %s: still running after 2 s\n' "$image"
        failures=$((failures + 1))
    elif [ -n "$opened" ] || ! grep -q "\"$image\"" "$log"; then
        printf 'FAIL %s: opened what it names [%s] (or was not traced)\n' "$image" "$opened"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$image"
    fi
done

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
