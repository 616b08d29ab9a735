#!/usr/bin/env bash
# `pondrake` on VMware images that name a FIFO, a device, a folder or a file
# outside their folder, and on good ones libvmdk misreads or cannot read, as
# `--windows`, in a `--sources` list and with `--all`: a clear message naming
# the file and why, each within 2 s (a run that waits on a FIFO fails here
# instead of blocking the tests).
# Usage: vmdk-cli.sh PONDRAKE VMDKS (made by make-vmdks.sh)
set -uo pipefail
exe=$(realpath "$1") vmdks=$(realpath "$2")
[ -d "$vmdks/vm" ] || { echo "SKIP: no VMware images made (make-vmdks.sh was skipped)"; exit 77; }

# Run in the images' folder, so that it is the current one; a run waiting on
# a FIFO fails instead of blocking the tests.
disks=$vmdks/vm run=(timeout 2) failures=0
source "$(dirname "$0")/cli-check.sh"

found=$'^Version: 24\\.0\nSerial: 400-87654321$'
for image in subfolder.vmdk sparse-subfolder.vmdk shuffled.vmdk zero.vmdk absolute-parent.vmdk; do
    check "$image" 0 "$found" '^$' -- --print --windows "$image"
done

# Read a few files at a time, a disk in more files than a run may hold open.
run=(bash -c 'ulimit -n 256 && exec timeout 2 "$0" "$@"')
check "512 files, 256 open at most" 0 "$found" '^$' -- --print --windows many-files.vmdk
run=(timeout 2)
refused() {  # refused IMAGE STDERR-PATTERN
    check "$1" 1 '^$' "^$2\$" -- --print --windows "$1"
}
fifo=', which is a FIFO, not a file'
outside=", which lies outside the image's folder; keep an image's files in its folder or below it"
refused fifo.vmdk "fifo\\.vmdk names the extent fifo$fifo"
refused fifo-link.vmdk "fifo-link\\.vmdk names the extent fifo-link$fifo"
refused sparse-fifo.vmdk "sparse-fifo\\.vmdk names the extent fifo$fifo"
refused fifo-snapshot.vmdk "fifo-snapshot\\.vmdk's parent fifo-parent\\.vmdk names the extent fifo-parent-flat\\.bin$fifo"
refused zero-link.vmdk "zero-link\\.vmdk names the extent zero-link$outside"
refused dev-zero.vmdk "dev-zero\\.vmdk names the extent /dev/zero$outside"
refused outside-link.vmdk "outside-link\\.vmdk names the extent outside-link$outside"
refused up.vmdk "up\\.vmdk names the extent \\.\\./outside\\.img$outside"
refused absolute.vmdk "absolute\\.vmdk names the extent /.*/outside\\.img$outside"
refused folder.vmdk 'folder\.vmdk names the extent folder, which is a folder, not a file'
refused missing.vmdk 'missing\.vmdk names the extent missing\.bin, which is missing'
refused over-shuffled.vmdk "over-shuffled\\.vmdk's parent shuffled\\.vmdk has flat extents at an offset of their file or ZERO extents, which are not read below a snapshot or beside sparse extents; merge it into one image first \\(qemu-img convert\\)"
refused raw-device.vmdk 'raw-device\.vmdk maps a disk of its host \(a raw device extent\), which is not read through an image; give that disk itself'

# --all prints a record for a source that cannot be read, its message on stdout.
check "--all" 1 "^fifo\\.vmdk: fifo\\.vmdk names the extent fifo$fifo\$" '^$' \
    -- --print --all --windows fifo.vmdk
# A list's kinds are guessed by opening each path as a disk first: the same
# messages, each in its own record, and the good one read.
printf '%s\n' fifo.vmdk zero-link.vmdk sparse-fifo.vmdk fifo-snapshot.vmdk shuffled.vmdk \
    >"$vmdks/sources.txt"
check "--sources" 1 \
    "fifo\\.vmdk names the extent fifo$fifo.*zero-link\\.vmdk names the extent zero-link$outside.*sparse-fifo\\.vmdk names the extent fifo$fifo.*fifo-snapshot\\.vmdk's parent fifo-parent\\.vmdk names the extent fifo-parent-flat\\.bin$fifo.*shuffled\\.vmdk#3,64-bit,24\\.0," \
    '' -- --print --format csv --sources "$vmdks/sources.txt"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
