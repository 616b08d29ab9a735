#!/usr/bin/env bash
# pondrake.exe as shipped: at most 1 MiB (1,048,576 bytes; linked statically,
# the C++ streams the option parser needs weigh about 0.3 MiB of it, their
# locale facets for both string ABIs), only DLLs Windows itself has, and of the
# registry only the five reading calls and the connection to another machine's.
#   exe-shape.sh OBJDUMP PONDRAKE_EXE
set -uo pipefail
objdump=$1 exe=$2
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

size=$(stat -c %s "$exe")
((size <= 1048576)) || fail "size $size bytes, more than 1 MiB"
echo "size $size bytes"

headers=$("$objdump" -p "$exe")
system_dlls='^(advapi32|comdlg32|gdi32|kernel32|msvcrt|shell32|user32|comctl32|ole32)\.dll$'
while read -r dll; do
  [[ ${dll,,} =~ $system_dlls ]] || fail "needs $dll"
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
echo "DLLs: $(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"

registry=$(awk '/DLL Name: ADVAPI32/ { on = 1; next } /DLL Name/ { on = 0 } on && $3 ~ /^Reg/ { print $3 }' \
  <<<"$headers" | sort | tr '\n' ' ')
[ "$registry" = "RegCloseKey RegConnectRegistryA RegEnumKeyExA RegEnumValueA RegOpenKeyExA RegQueryValueExA " ] ||
  fail "registry calls: $registry"
exit $((failures > 0))
