#!/usr/bin/env bash
# The Windows installer through Wine's msiexec, in a prefix of its own: a
# silent install, the console program run from where it went, the Start menu
# shortcut, a newer package replacing it in place, an older one refused, and
# removal leaving nothing. Then make-msi.sh on bad input. Skips (77) without
# Wine or msitools.
#   msi.sh MAKE_MSI PONDRAKE_EXE PONDRAKE_COM README LICENSE VERSION
set -uo pipefail
make_msi=$1 exe=$2 com=$3 readme=$4 licence=$5 version=$6
check=$(dirname "$0")/msi-check.sh
for tool in wine wineboot wineserver wixl msiinfo msiextract; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing (scripts/install-deps.sh)"; exit 77; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all LC_ALL=C.UTF-8
# No Linux menu entries for the shortcut, and no .NET or Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
ok() { printf 'ok   %s\n' "$*"; }

# The same programs twice: the newer package is told apart by its README.
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
mkdir -p "$work/old" "$work/new"
for folder in old new; do
  cp "$exe" "$com" "$work/$folder"/
  cp "$licence" "$work/$folder/LICENSE.txt"
  cp "$readme" "$work/$folder/README.txt"
done
echo "Pondrake $newer" >>"$work/new/README.txt"
"$make_msi" "$work/old.msi" "$version" "$work/old" >/dev/null &&
  "$make_msi" "$work/again.msi" "$version" "$work/old" >/dev/null &&
  "$make_msi" "$work/new.msi" "$newer" "$work/new" >/dev/null || { fail "make-msi.sh"; exit 1; }
"$check" "$work/old.msi" "$version" || fail "the package's contents"
"$check" "$work/new.msi" "$newer" >/dev/null || fail "the newer package's contents"
product() { msiinfo export "$1" Property | awk -F '\t' '$1 == "ProductCode" { print $2 }'; }
[ "$(product "$work/old.msi")" != "$(product "$work/again.msi")" ] &&
  ok "each build has a product code of its own" || fail "two builds share a product code"

wineboot -i >/dev/null 2>&1
wineserver -w
drive_c=$WINEPREFIX/drive_c
folder="$drive_c/Program Files/Pondrake"
# Windows puts a per-machine shortcut in the all-users Start menu; Wine's msi
# puts it in the user's whatever ALLUSERS says. Either counts, once.
menus=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  "$drive_c"/users/*/"AppData/Roaming/Microsoft/Windows/Start Menu/Programs")

# What is installed, in one line: the files, the shortcuts and where they
# lead, the products Windows Installer has registered for the machine (the
# LocalSystem store) and in Programs and Features, which README is there and
# what the installed console program says.
installed() {
  local files shortcuts products listed readme console
  files=$(find "$folder" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | xargs)
  shortcuts=$(find "${menus[@]}" -name 'Pondrake.lnk' 2>/dev/null | while read -r lnk; do
    grep -q -a -F 'C:\Program Files\Pondrake\pondrake.exe' "$lnk" && echo pondrake.exe || echo elsewhere
  done | xargs)
  # shellcheck disable=SC2016
  local versions='/^HKEY_/ { name = ""; next }
    $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" && name == "Pondrake" { print $3 }'
  products=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products' /s \
    2>/dev/null | tr -d '\r' | awk "$versions" | sort | xargs)
  listed=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk "$versions" | sort | xargs)
  readme=none
  cmp -s "$folder/README.txt" "$work/old/README.txt" && readme=old
  cmp -s "$folder/README.txt" "$work/new/README.txt" && readme=new
  console=$(wine 'C:\Program Files\Pondrake\pondrake.com' --version 2>/dev/null | tr -d '\r')
  echo "files [$files] shortcuts [$shortcuts] machine [$products] listed [$listed] readme $readme console [$console]"
}

all="LICENSE.txt README.txt pondrake.com pondrake.exe"
gone="files [] shortcuts [] machine [] listed [] readme none console []"
# name|msiexec's arguments|its status: 0 or failed|what is installed after it
steps=(
  "silent install|/i $work/old.msi /qn|0|files [$all] shortcuts [pondrake.exe] machine [$version] listed [$version] readme old console [pondrake $version]"
  "a newer package replaces it in place|/i $work/new.msi /qn|0|files [$all] shortcuts [pondrake.exe] machine [$newer] listed [$newer] readme new console [pondrake $version]"
  "an older package is refused|/i $work/old.msi /qn|failed|files [$all] shortcuts [pondrake.exe] machine [$newer] listed [$newer] readme new console [pondrake $version]"
  "removal leaves nothing|/x $work/new.msi /qn|0|$gone"
)
for s in "${steps[@]}"; do
  IFS='|' read -r name arguments status expected <<<"$s"
  # shellcheck disable=SC2086
  wine msiexec $arguments >/dev/null 2>&1
  code=$?
  wineserver -w
  got=$(installed)
  outcome=0
  ((code == 0)) || outcome=failed
  [ "$outcome" = "$status" ] || fail "$name: msiexec exited with $code"
  [ "$got" = "$expected" ] && ok "$name" || fail "$name: $got, not $expected"
done
[ -e "$folder" ] && fail "Program Files\\Pondrake is left"

# make-msi.sh on bad input: a message, status 1, no package.
mkdir -p "$work/bad" "$work/closed"
cp "$exe" "$work/bad"/
chmod 555 "$work/closed"
cases=(
  "a version of two fields|$work/bad.msi 1.0 $work/old|not MAJOR.MINOR.PATCH"
  "a version past 255|$work/bad.msi 256.0.0 $work/old|not MAJOR.MINOR.PATCH"
  "a version with letters|$work/bad.msi 1.0.0-rc1 $work/old|not MAJOR.MINOR.PATCH"
  "a folder without the console program|$work/bad.msi $version $work/bad|cannot read $work/bad/pondrake.com"
  "no such folder|$work/bad.msi $version $work/none|cannot read $work/none/pondrake.exe"
  "an output folder that does not exist|$work/none/bad.msi $version $work/old|cannot write to $work/none"
)
# root writes anywhere: the closed folder only counts for others.
[ "$(id -u)" -ne 0 ] && cases+=("an output folder closed to writing|$work/closed/bad.msi $version $work/old|cannot write to")
for c in "${cases[@]}"; do
  IFS='|' read -r name arguments message <<<"$c"
  # shellcheck disable=SC2086
  out=$("$make_msi" $arguments 2>&1)
  code=$?
  if ((code == 1)) && grep -q -F "$message" <<<"$out" && [ ! -e "$work/bad.msi" ]; then
    ok "$name"
  else
    fail "$name: status $code, [$out]"
  fi
done
((failures == 0))
