#!/usr/bin/env bash
# What the Windows installer holds, read with msitools: its tables, files,
# shortcut, version and upgrade rows; with CERT, that the package and the
# programs in it are signed by it.
#   msi-check.sh MSI VERSION [CERT]
set -uo pipefail
msi=$1 version=$2 cert=${3:-}
wxs=$(dirname "$0")/../../dist/windows/pondrake.wxs
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

# A table's rows, without msiinfo's three header lines.
rows() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }
column() { rows "$1" | cut -f "$2" | sort | xargs; }
property() { rows Property | awk -F '\t' -v p="$1" '$1 == p { print $2 }'; }

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/{\1}/p' "$wxs")
tables=" $(msiinfo tables "$msi" 2>&1 | xargs) "
has_tables=yes
for t in File Component Directory Feature FeatureComponents Media Shortcut Upgrade Icon \
  InstallExecuteSequence LaunchCondition; do
  [[ $tables == *" $t "* ]] || has_tables="no $t"
done

# name|what the package says|what it should say
checks=(
  "tables|$has_tables|yes"
  "files|$(column File 3)|LICENSE.txt README.txt pondrake.com pondrake.exe"
  "every file in Program Files\\Pondrake, 64-bit|$(rows Component | cut -f 3,4 | sort -u | xargs)|INSTALLDIR 256"
  "the folder|$(rows Directory | awk -F '\t' '$1 == "INSTALLDIR" { print $2, $3 }')|ProgramFiles64Folder Pondrake"
  "the Start menu shortcut|$(rows Shortcut | cut -f 2,3,5 | xargs)|ProgramMenuFolder Pondrake [#pondrake.exe]"
  "per machine|$(property ALLUSERS)|1"
  "version|$(property ProductVersion)|$version"
  "the fixed upgrade code|$(property UpgradeCode)|$upgrade_code"
  "older versions replaced|$(rows Upgrade | awk -F '\t' '$7 == "WIX_UPGRADE_DETECTED" { print $2 "-" $3 }')|-$version"
  "removed before copying|$(rows InstallExecuteSequence | awk -F '\t' '$1 == "RemoveExistingProducts" { print ($3 < 1500) }')|1"
  "newer versions refused|$(rows LaunchCondition | cut -f 1)|NOT WIX_DOWNGRADE_DETECTED"
  "cabinet inside|$(rows Media | cut -f 4)|#pondrake.cab"
  "x64|$(msiinfo suminfo "$msi" 2>/dev/null | sed -n 's/^Template: //p')|x64;1033"
)
if [ -n "$cert" ]; then
  verified() { osslsigncode verify -CAfile "$cert" -in "$1" 2>&1 | grep -c "Signature verification: ok"; }
  extracted=$(mktemp -d)
  trap 'rm -rf "$extracted"' EXIT
  msiextract -C "$extracted" "$msi" >/dev/null
  exe=$(find "$extracted" -name pondrake.exe) com=$(find "$extracted" -name pondrake.com)
  checks+=(
    "the package signed|$(verified "$msi")|1"
    "pondrake.exe in it signed|$(verified "$exe")|1"
    "pondrake.com in it signed|$(verified "$com")|1"
  )
fi

for c in "${checks[@]}"; do
  IFS='|' read -r name actual expected <<<"$c"
  if [ "$actual" = "$expected" ]; then
    printf 'ok   %s\n' "$name"
  else
    fail "$name: [$actual], not [$expected]"
  fi
done
((failures == 0))
