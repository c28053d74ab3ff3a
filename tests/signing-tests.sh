#!/bin/bash
# Signed installers: a GUI and a console installer made by kelpack, and the
# first volume of a multi-volume set, are signed with osslsigncode
# (Authenticode, a throwaway certificate made here with openssl). Each must
# pass `osslsigncode verify` and extract under Wine to the same tree as the
# unsigned installer: the signature is appended after the archive, and the
# module must still find and read it.
#
# Usage: signing-tests.sh [NATIVE_BIN [WIN32_BIN]]
#   NATIVE_BIN holds kelpack (default build/native/bin, or $KEL_NATIVE_BIN);
#   WIN32_BIN holds kelsfx.exe and kelsfx-con.exe (default build/win32/bin, or
#   $KEL_WIN32_BIN). Without them, Wine, osslsigncode or openssl the tests are
#   skipped and say so. Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
K=$NBIN/kelpack
export WINEDEBUG=-all
for f in "$WBIN/kelsfx.exe" "$WBIN/kelsfx-con.exe" "$K"; do
  if [ ! -f "$f" ]; then echo "skipped: signing tests (no $f)"; exit 0; fi
done
for t in wine osslsigncode openssl; do
  if ! command -v "$t" > /dev/null; then echo "skipped: signing tests (no $t)"; exit 0; fi
done
kel_scratch signing
# Type, size and content hash of every entry below a folder.
# extract INSTALLER DEST: a silent run under Wine (the GUI module runs
# without a display with -s); sets $rc.
extract() {
  rm -rf "$2"
  timeout 120 wine "$1" -s "-d$(wpath "$2")" < /dev/null > "$T/log" 2>&1
  rc=$?
}

# A throwaway code-signing certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kelsfx signing test" \
  -addext "extendedKeyUsage=codeSigning" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,digitalSignature,keyCertSign" \
  -keyout "$T/key.pem" -out "$T/cert.pem" > "$T/openssl.log" 2>&1 ||
  { cat "$T/openssl.log"; echo "FAIL: no certificate"; exit 1; }
# sign IN OUT
sign() {
  osslsigncode sign -certs "$T/cert.pem" -key "$T/key.pem" -n "kelsfx test" -h sha256 \
    -in "$1" -out "$2" > "$T/sign.log" 2>&1 || cat "$T/sign.log"
}
verified() {
  osslsigncode verify -CAfile "$T/cert.pem" -in "$1" > "$T/verify.log" 2>&1 && echo 1 ||
    { cat "$T/verify.log" >&2; echo 0; }
}

src=$T/src
mkdir -p "$src/sub"
printf 'first file\r\n' > "$src/a.txt"
seq 1 30000 > "$src/sub/numbers.txt"
head -c 20000 /dev/urandom > "$src/sub/random.bin"
want=$(contents "$src")

for kind in gui console; do
  module=$WBIN/kelsfx.exe
  [ $kind = console ] && module=$WBIN/kelsfx-con.exe
  "$K" create -m3 --sfx="$module" "$T/$kind.exe" -C "$src" . > /dev/null 2>&1
  sign "$T/$kind.exe" "$T/$kind-signed.exe"
  check "$kind: osslsigncode verify accepts the signed installer" 1 "$(verified "$T/$kind-signed.exe")"
  check "$kind: the signature changed the file" 1 \
    "$([ "$(stat -c %s "$T/$kind-signed.exe")" -gt "$(stat -c %s "$T/$kind.exe")" ] && echo 1 || echo 0)"
  extract "$T/$kind.exe" "$T/$kind-plain"
  check "$kind: unsigned installer extracts" "0 $want" "$rc $(contents "$T/$kind-plain")"
  extract "$T/$kind-signed.exe" "$T/$kind-signed"
  check "$kind: signed installer extracts the same tree" "0 $want" "$rc $(contents "$T/$kind-signed")"
done

# A multi-volume set whose first volume (the module) is signed.
mkdir -p "$T/vol"
# The first volume holds the module and a little of the archive.
msize=$(( $(stat -c %s "$WBIN/kelsfx-con.exe") / 1024 ))
"$K" create -m0 --sfx="$WBIN/kelsfx-con.exe" -v$((msize + 12))k "$T/vol/set.exe" -C "$src" . > /dev/null 2>&1
check "volumes: a set of several volumes" 1 "$([ "$(ls "$T/vol" | wc -l)" -gt 1 ] && echo 1 || echo 0)"
sign "$T/vol/set.part1.exe" "$T/vol/signed.exe"
mv "$T/vol/signed.exe" "$T/vol/set.part1.exe"
check "volumes: osslsigncode verify accepts the signed first volume" 1 "$(verified "$T/vol/set.part1.exe")"
extract "$T/vol/set.part1.exe" "$T/vol-out"
check "volumes: signed first volume extracts the whole set" "0 $want" "$rc $(contents "$T/vol-out")"

finish "signing tests"
