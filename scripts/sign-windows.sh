#!/usr/bin/env bash
# Signs Windows programs in place with an Authenticode signature (SHA-256) by osslsigncode:
#   sign-windows.sh FILE.exe...
# Settings (environment):
#   ZUMBRELA_SIGN_CERT      the code-signing certificate, PEM, followed by its chain up to (not
#                           necessarily including) the root
#   ZUMBRELA_SIGN_KEY       its private key, PEM
#   ZUMBRELA_SIGN_PASS_FILE optional: a file holding the key's passphrase
#   ZUMBRELA_SIGN_TIMESTAMP optional: an RFC 3161 time-stamp server's address, so the signature
#                           outlives the certificate; none by default (the tests ask no server)
#   ZUMBRELA_SIGN_CA        optional: a root certificate (PEM) every signed file is verified
#                           against afterwards
# Needs: osslsigncode. A file that is already signed gets its old signature replaced.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: scripts/sign-windows.sh FILE.exe..." >&2; exit 2; }
cert=${ZUMBRELA_SIGN_CERT:?scripts/sign-windows.sh: set ZUMBRELA_SIGN_CERT to the certificate chain (PEM)}
key=${ZUMBRELA_SIGN_KEY:?scripts/sign-windows.sh: set ZUMBRELA_SIGN_KEY to the private key (PEM)}
options=(-certs "$cert" -key "$key" -h sha256 -n 翠栎压图)
[ -z "${ZUMBRELA_SIGN_PASS_FILE:-}" ] || options+=(-readpass "$ZUMBRELA_SIGN_PASS_FILE")
[ -z "${ZUMBRELA_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$ZUMBRELA_SIGN_TIMESTAMP")

for file in "$@"; do
  [ -f "$file" ] || { echo "sign-windows: no file $file" >&2; exit 1; }
  signed=$(mktemp "$file.signing.XXXXXX")
  unsigned=$(mktemp "$file.unsigned.XXXXXX")
  # An earlier signature would otherwise be nested or refused; a file without one is kept as is.
  if osslsigncode remove-signature -in "$file" -out "$unsigned" >/dev/null 2>&1; then
    source=$unsigned
  else
    source=$file
  fi
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$source" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log" "$unsigned"
    echo "sign-windows: could not sign $file" >&2
    exit 1
  fi
  rm -f "$signed.log" "$unsigned"
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  if [ -n "${ZUMBRELA_SIGN_CA:-}" ]; then
    osslsigncode verify -CAfile "$ZUMBRELA_SIGN_CA" -in "$file" >"$file.verify.log" 2>&1 || {
      cat "$file.verify.log" >&2
      rm -f "$file.verify.log"
      echo "sign-windows: $file does not verify against $ZUMBRELA_SIGN_CA" >&2
      exit 1
    }
    rm -f "$file.verify.log"
  fi
  echo "signed $file"
done
