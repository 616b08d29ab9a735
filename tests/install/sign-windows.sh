#!/usr/bin/env bash
# Authenticode signing with a throw-away self-signed certificate: the signed
# copy verifies against it, the build itself stays unsigned, bad input gets a
# message.
#   sign-windows.sh SIGN_SCRIPT EXE
set -uo pipefail
sign=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }
ok() { printf 'ok   %s\n' "$*"; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Pondrake test signer" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || { fail "openssl req"; exit 1; }

if osslsigncode verify -in "$exe" >/dev/null 2>&1; then fail "the build is signed"; else ok "the build is unsigned"; fi

cp "$exe" "$work/pondrake.exe"
if out=$("$sign" "$work/pondrake.exe" "$work/cert.pem" "$work/key.pem" 2>&1); then ok "signed"; else fail "sign: $out"; fi
verify=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/pondrake.exe" 2>&1)
grep -q "Subject: /CN=Pondrake test signer" <<<"$verify" || fail "the signer is not named: $verify"
grep -q "Signature verification: ok" <<<"$verify" && ok "the signature verifies" || fail "verify: $verify"
ls -A "$work" | grep -q '^\.signing' && fail "a temporary file is left"

# Bad input: the program is left as it was.
cp "$exe" "$work/untouched.exe"
printf 'not a program' >"$work/junk.exe"
cases=(
  "no key|$work/untouched.exe $work/cert.pem $work/none.pem|cannot read"
  "key and certificate swapped|$work/untouched.exe $work/key.pem $work/cert.pem|could not be signed"
  "not a Windows program|$work/junk.exe $work/cert.pem $work/key.pem|could not be signed"
  "too few arguments|$work/untouched.exe|usage"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name arguments message <<<"$c"
  # shellcheck disable=SC2086
  out=$("$sign" $arguments 2>&1)
  status=$?
  if ((status != 0)) && grep -q "$message" <<<"$out"; then ok "$name"; else fail "$name: status $status, [$out]"; fi
done
cmp -s "$exe" "$work/untouched.exe" || fail "a failed signing changed the program"
[ "$(cat "$work/junk.exe")" = "not a program" ] || fail "a failed signing changed the file"

((failures == 0))
