#!/usr/bin/env bash
# Signs a Windows program or installer (.exe, .com, .msi) with Authenticode,
# in place.
#   scripts/sign-windows.sh EXE CERT KEY
# CERT and KEY are PEM files (the certificate with its chain, the private
# key); PONDRAKE_SIGN_PASSWORD unlocks an encrypted key and
# PONDRAKE_TIMESTAMP_URL names a timestamp server (none by default). Builds
# are unsigned unless this is run on them.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 EXE CERT KEY" >&2
  exit 2
fi
exe=$1 cert=$2 key=$3
for f in "$exe" "$cert" "$key"; do
  [ -r "$f" ] || { echo "$0: cannot read $f" >&2; exit 1; }
done
command -v osslsigncode >/dev/null || { echo "$0: osslsigncode is missing (scripts/install-deps.sh)" >&2; exit 1; }

signed=$(mktemp "$(dirname "$exe")/.signing.XXXXXX")
trap 'rm -f "$signed"' EXIT
options=(-certs "$cert" -key "$key" -h sha256 -n Pondrake -i https://github.com/tovask/pondrake)
[ -n "${PONDRAKE_SIGN_PASSWORD:-}" ] && options+=(-pass "$PONDRAKE_SIGN_PASSWORD")
[ -n "${PONDRAKE_TIMESTAMP_URL:-}" ] && options+=(-ts "$PONDRAKE_TIMESTAMP_URL")
# osslsigncode refuses to overwrite; the signed copy replaces the program whole.
rm -f "$signed"
if ! osslsigncode sign "${options[@]}" -in "$exe" -out "$signed" >/dev/null; then
  echo "$0: $exe could not be signed" >&2
  exit 1
fi
chmod --reference="$exe" "$signed"
mv -f "$signed" "$exe"
echo "signed $exe"
