#!/bin/bash
# Whole-module tests of security data ("ACL") and alternate streams ("STM")
# that follow a file in the archive.
#
#   Linux module: both kinds are passed over silently (no file, no code).
#   Windows console module under Wine: archives from kelpack.exe --acl
#   --streams, and hand-made archives with good and hostile stream names, a
#   read-only file with a stream, and a security descriptor the module
#   refuses (exit 1, no text).
#
# What Wine does here (Wine 8): SetFileSecurity succeeds without keeping the
# descriptor; "file:stream" becomes an ordinary Linux file of that name; the
# stream listing (FindFirstStreamW) finds nothing, so kelpack.exe --streams
# stores no stream there. The hand-made archives stand in for stored streams.
#
# Usage: streams-tests.sh [NATIVE_BIN [WIN32_BIN]]
#   NATIVE_BIN holds kelpack and kelsfx (default build/native/bin, or
#   $KEL_NATIVE_BIN); WIN32_BIN holds kelsfx-con.exe and kelpack.exe (default
#   build/win32/bin, or $KEL_WIN32_BIN). Without them or without Wine that
#   part is skipped and says so. Exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
# The programs run from other folders.
NBIN=$(realpath -m "$NBIN")
WBIN=$(realpath -m "$WBIN")
export WINEDEBUG=-all
kel_scratch streams
# Every entry below a folder with its content (one line each), sorted.
listing() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
    if [ -d "$p" ]; then echo "$p/"; else echo "$p=$(cat "$p")"; fi
  done | tr '\n' ' ')
}

# make_archive OUTPUT ENTRY...: a hand-made archive, header by header. Each
# ENTRY is "file|NAME|ATTR|DATA", "stm|STREAMNAME|DATA" or "acl|HEXBYTES".
make_archive() { python3 "$root/tests/make-archive.py" entries "$@"; }

# service_names ARCHIVE: the names of its service headers, in order.
service_names() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
pos = b.find(b'Kel!\x1a\x07\x00') + 7
names = []
while pos + 7 <= len(b):
    htype, flags, size = b[pos + 2], *struct.unpack('<HH', b[pos + 3:pos + 7])
    if size < 7 or htype == 0x7B: break
    nxt = pos + size
    if htype in (0x74, 0x7A):
        packed, = struct.unpack('<I', b[pos + 7:pos + 11])
        if htype == 0x7A:
            nlen, = struct.unpack('<H', b[pos + 26:pos + 28])
            names.append(b[pos + 32:pos + 32 + nlen].decode())
        nxt += packed
    pos = nxt
print(' '.join(names))
PY
}

# run MODULE DEST: runs the module in DEST (input closed), rc and $T/log.
run() {
  local module=$1 dest=$2
  rm -rf "$dest"
  mkdir -p "$dest"
  case "$module" in
    *.exe) (cd "$dest" && wine "$module" -s < /dev/null > "$T/log" 2>&1) ;;
    *) (cd "$dest" && "$module" -s < /dev/null > "$T/log" 2>&1) ;;
  esac
  rc=$?
}

# sfx MODULE ARCHIVE OUTPUT: the module with the archive appended.
sfx() {
  cat "$1" "$2" > "$3"
  chmod +x "$3"
}

# A well-formed self-relative descriptor: owner Local System (S-1-5-18),
# one "allow all" entry for it.
system_acl=010004801400000000000000000000002000000001010000000000051200000002001c000100000000001400ff011f00010100000000000512000000
hostile_specs=(
  "file|f.txt|20|main"
  "stm|:notes|stream text"
  "stm|:..\\..\\up|climbed"
  "stm|:C:\\drive|drive"
  "stm|:x:\$DATA|typed"
  "stm|:a\\b|inner"
  "stm|::\$DATA|main replaced"
  "stm|nocolon|none"
)

# ---- Linux module: passed over ----
if [ -x "$NBIN/kelsfx" ] && [ -x "$NBIN/kelpack" ]; then
  out=$("$NBIN/kelpack" create "$T/x.kel" "$root/tests" --acl 2>&1)
  check "linux kelpack refuses --acl" "2 1" "$? $(echo "$out" | grep -c 'acl is available in the Windows packer only')"
  "$NBIN/kelpack" create "$T/x.kel" "$root/tests" --streams > /dev/null 2>&1
  check "linux kelpack refuses --streams" "2" "$?"

  make_archive "$T/hostile.kel" "${hostile_specs[@]}" "acl|00ff"
  sfx "$NBIN/kelsfx" "$T/hostile.kel" "$T/hostile.run"
  run "$T/hostile.run" "$T/l1"
  check "linux module passes streams and security data over" "0 ./f.txt=main " \
    "$rc $(listing "$T/l1")"
else
  echo "skip: Linux module (no $NBIN/kelsfx or $NBIN/kelpack)"
fi

# ---- Windows console module under Wine ----
if [ -f "$WBIN/kelsfx-con.exe" ] && command -v wine > /dev/null; then
  W=$WBIN/kelsfx-con.exe

  # Good and hostile stream names: every stream lands beside f.txt as
  # "f.txt:NAME" (Wine's form), nothing outside the destination, the main
  # data untouched; refused names give exit code 3 without a message.
  make_archive "$T/hostile.kel" "${hostile_specs[@]}"
  sfx "$W" "$T/hostile.kel" "$T/hostile.exe"
  run "$T/hostile.exe" "$T/w/in/dest"
  check "hostile stream names: exit code" "3" "$rc"
  check "hostile stream names: what was written" \
    "./f.txt=main ./f.txt:drive=drive ./f.txt:notes=stream text ./f.txt:up=climbed ./f.txt:x=typed " \
    "$(listing "$T/w/in/dest")"
  check "hostile stream names: nothing outside the destination" "dest" "$(ls -A "$T/w/in")"

  # A read-only file gets its stream and stays read-only.
  make_archive "$T/ro.kel" "file|ro.txt|21|locked" "stm|:s|added"
  sfx "$W" "$T/ro.kel" "$T/ro.exe"
  run "$T/ro.exe" "$T/w/ro"
  # (Wine keeps read-only as the missing write permissions.)
  check "read-only file with a stream" "0 ./ro.txt=locked ./ro.txt:s=added  -r--r--r--" \
    "$rc $(listing "$T/w/ro") $(stat -c %A "$T/w/ro/ro.txt")"

  # Refused security descriptors: exit code 1, the file kept, and no line
  # in the log beyond those of the same archive without security data. Wine
  # refuses a well-formed descriptor whose owner is Local System (the
  # system's refusal); a descriptor cut short is refused before the system
  # sees it. (Descriptors of the user's own files, which Wine accepts, come
  # from kelpack.exe below.)
  make_archive "$T/plain.kel" "file|a.txt|20|alpha"
  sfx "$W" "$T/plain.kel" "$T/plain.exe"
  run "$T/plain.exe" "$T/w/plain"
  tr -d '\r' < "$T/log" > "$T/log.plain"
  for acl in "system-owner $system_acl" "cut-short 0100048014000000"; do
    make_archive "$T/acl.kel" "file|a.txt|20|alpha" "acl|${acl#* }"
    sfx "$W" "$T/acl.kel" "$T/acl.exe"
    run "$T/acl.exe" "$T/w/acl"
    check "refused descriptor (${acl% *}): exit 1, file kept" "1 ./a.txt=alpha " \
      "$rc $(listing "$T/w/acl")"
    check "refused descriptor (${acl% *}): no text" "" \
      "$(tr -d '\r' < "$T/log" | diff "$T/log.plain" - | grep '^>')"
  done

  # kelpack.exe --acl --streams on a small tree, extracted by the module.
  if [ -f "$WBIN/kelpack.exe" ]; then
    src=$T/src
    mkdir -p "$src/sub"
    printf 'one\n' > "$src/one.txt"
    printf 'two\n' > "$src/sub/two.txt"
    (cd "$T" && wine "$WBIN/kelpack.exe" create --acl --streams --sfx="$W" packed.exe src > "$T/pack.log" 2>&1)
    check "kelpack.exe --acl --streams" "0" "$?"
    check "kelpack.exe stored one ACL per entry (Wine lists no streams)" "ACL ACL ACL ACL" \
      "$(service_names "$T/packed.exe")"
    run "$T/packed.exe" "$T/w/packed"
    check "module extracts the kelpack.exe archive with security data" \
      "0 ./src/ ./src/one.txt=one ./src/sub/ ./src/sub/two.txt=two " \
      "$rc $(listing "$T/w/packed" | tr -d '\r')"
    (cd "$T" && wine "$WBIN/kelpack.exe" create --streams -pSecret enc.kel src > /dev/null 2>&1)
    check "kelpack.exe refuses --streams with a password" "2" "$?"
  else
    echo "skip: kelpack.exe (no $WBIN/kelpack.exe)"
  fi
else
  echo "skip: Windows console module (no $WBIN/kelsfx-con.exe or no Wine)"
fi

finish "streams tests"
