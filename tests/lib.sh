# Shared by the shell test suites (bash): a scratch folder, checks and their
# tally, and views of folders and logs to compare. Source it after `set -u`:
#   . "$root/tests/lib.sh"
#   kel_scratch system        # T=/tmp/kel-system-tests.XXXXXX, gone at exit
#   check "what" expected actual
#   finish "system tests"     # prints the tally; false when a check failed

pass=0
fail=0

# kel_scratch SUITE [private]: makes the scratch folder T, removed at exit
# even where a test made parts of it read-only. With "private" it lies below
# a folder that no other user can change ($KEL_PRIVATE_SCRATCH, default
# ~/.cache/kel-tests, mode 700) instead of /tmp: the Windows modules run
# elevated under Wine, and Wine shows /tmp (mode 1777) as a folder everyone
# may change, so a setup program below it would not be started.
kel_scratch() {
  local base=/tmp
  if [ "${2:-}" = private ]; then
    base=${KEL_PRIVATE_SCRATCH:-${HOME:-/root}/.cache/kel-tests}
    mkdir -p "$base" && chmod 700 "$base" || base=/tmp
  fi
  T=$(mktemp -d "$base/kel-$1-tests.XXXXXX")
  trap 'chmod -R u+w "$T" 2>/dev/null; rm -rf "$T"' EXIT
}

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    pass=$((pass + 1))
    echo "ok: $1"
  else
    fail=$((fail + 1))
    echo "FAIL: $1: expected [$2], got [$3]"
  fi
}

finish() {  # finish SUITE
  echo "$1: $pass passed, $fail failed"
  [ "$fail" -eq 0 ]
}

has() {  # has FILE TEXT: 1 when TEXT occurs in FILE
  grep -qF -- "$2" "$1" && echo 1 || echo 0
}

count() {  # count FILE TEXT: the lines of FILE with TEXT
  grep -cF -- "$2" "$1"
}

wpath() {  # wpath PATH: the name Wine gives a POSIX path (drive Z:)
  echo "Z:${1//\//\\}"
}

# console_kinds: the console modules a suite can run, "linux" and, where
# $WBIN holds the Windows console module and Wine is there, "windows".
console_kinds() {
  if [ -f "$WBIN/kelsfx-con.exe" ] && command -v wine > /dev/null; then
    echo "linux windows"
  else
    echo "skip: Windows console module (no $WBIN/kelsfx-con.exe or no Wine)" >&2
    echo linux
  fi
}

# names DIR: the entries below DIR in one line, or <missing>.
names() {
  [ -d "$1" ] || { echo "<missing>"; return; }
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
}

# snapshot DIR [modes]: every entry below DIR with its kind; files with size,
# modification time (to 1/10 µs) and MD5; with "modes" the permission bits too.
snapshot() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
    if [ -d "$p" ]; then
      printf '%s D %s\n' "$p" "$([ "${2:-}" = modes ] && stat -c %a "$p")"
    else
      t=$(stat -c '%.9Y' "$p")
      printf '%s F %s %s %s %s\n' "$p" "$([ "${2:-}" = modes ] && stat -c %a "$p")" \
        "$(stat -c %s "$p")" "${t%??}" "$(md5sum < "$p" | cut -c1-32)"
    fi
  done)
}

# contents DIR: every entry below DIR with its kind, files with size and MD5
# (no times), or <missing>.
contents() {
  [ -d "$1" ] || { echo "<missing>"; return; }
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
    if [ -d "$p" ]; then echo "$p D"; else echo "$p F $(stat -c %s "$p") $(md5sum < "$p" | cut -c1-32)"; fi
  done)
}
