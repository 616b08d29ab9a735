#!/usr/bin/env bash
# Makes pondrake.1.gz from the program's own --help, so the two always agree.
#   make-man.sh PONDRAKE INCLUDE.h2m OUT.1.gz
set -euo pipefail
program=$1 include=$2 out=$3
page=$(env -u DISPLAY -u WAYLAND_DISPLAY help2man --no-info --section 1 --manual "User Commands" \
  --name "show the current Autodesk Inventor version and its serial number" \
  --include "$include" "$program")
# An ISO date (help2man writes "Month Year", which mandoc cannot read), and the
# help's exit statuses as the section readers look for.
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%F)
page=$(sed -e "s/^\(\.TH [^ ]* [^ ]*\) \"[^\"]*\"/\1 \"$date\"/" \
           -e 's/^\.SS "Exit statuses:"$/.SH "EXIT STATUS"/' <<<"$page")
gzip -9n <<<"$page" >"$out"
