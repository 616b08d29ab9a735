#!/usr/bin/env bash
# `pondrake --print --windows` and `--print --all --sources` on the images of
# make-image-cases.sh: each answered with its own message in at most 2 s (a
# FIFO named by an image must never hang the run), read alone or in a list.
# Usage: image-cases-cli.sh PONDRAKE CASES
set -uo pipefail
exe=$(realpath "$1") cases=$(realpath "$2")
[ -e "$cases/set/gpt.E01" ] || { echo "SKIP: no image cases made"; exit 77; }
cd "$cases" || exit 1

# image|what it says on standard error (a regular expression), one a line.
refused='fifo/gpt.E01|^cannot read fifo/gpt\.E01: its segment fifo/gpt\.E05 is not a file;
zero/gpt.E01|^cannot read zero/gpt\.E01: its segment zero/gpt\.E05 is not a file;
proc/gpt.E01|^cannot read proc/gpt\.E01: its segment proc/gpt\.E05 is not a file;
outside/gpt.E01|^cannot read outside/gpt\.E01: its segment outside/gpt\.E05 leads out of the image.s folder
missing/gpt.E01|^missing/gpt\.E01 is damaged: a segment file of the set is missing or cut short
cut/gpt.E01|^cut/gpt\.E01 is damaged: a segment file of the set is missing or cut short
cut.qcow2|^cut\.qcow2 is damaged: 
zstd.qcow2|^zstd\.qcow2 is a qcow2 image with zstd compression, which cannot be read here; convert
extended-l2.qcow2|^extended-l2\.qcow2 is a qcow2 image with extended L2 entries
data-file.qcow2|^data-file\.qcow2 is a qcow2 image with an external data file
zero-backed.qcow2|^zero-backed\.qcow2 holds only the changes to its backing file zero-link, which is not a file
proc-backed.qcow2|^proc-backed\.qcow2 holds only the changes to its backing file /proc/self/environ, which is not a file
no-footer.vhd|^no-footer\.vhd is a dynamic VHD without the copy of its footer at its end
cut.vhd|^cut\.vhd is damaged: it is cut short'

failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

while IFS='|' read -r image pattern; do
    err=$(timeout 2 "$exe" --print --windows "$image" 2>&1 >/dev/null)
    status=$?
    if [[ $status != 1 || ! $err =~ $pattern ]]; then
        fail "$image: status $status (124: still running after 2 s), [$err]"
    else
        printf 'ok   %s\n' "$image"
    fi
done <<<"$refused"

# All in one list with a readable set last: each line says its own, and the
# set behind them is still read.
{ cut -d'|' -f1 <<<"$refused"; echo inside/gpt.E01; } >"$cases/../image-cases.list"
out=$(timeout 10 "$exe" --print --all --sources "$cases/../image-cases.list" 2>/dev/null)
status=$?
[ "$status" = 1 ] || fail "the list: status $status"
while IFS='|' read -r image pattern; do
    line=$(grep -F -m1 "$image: " <<<"$out")
    [[ ${line#"$image: "} =~ $pattern ]] || fail "in the list, $image: [$line]"
done <<<"$refused"
[[ $out == *$'\ninside/gpt.E01#3: Inventor 24.0 (64-bit): 400-87654321 (current)'* ]] ||
    fail "in the list, the readable set: [$out]"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
echo "all answered"
