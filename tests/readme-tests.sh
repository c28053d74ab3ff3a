#!/bin/bash
# The README's own commands, run as a reader would run them: every indented
# command line of the README that calls kelpack or an installer (./NAME.run,
# ./NAME.exe is left to Wine's suites) is run in a scratch folder that holds
# a small application folder `myapp` and a script `script.txt`, in the order
# the README gives them, and must exit with 0. Synopsis lines (with
# placeholders such as OUTPUT, ARCHIVE or [options]) are no commands and are
# skipped. The build and test commands are what CI itself runs; signing is
# checked by tests/signing-tests.sh.
#
# Usage: readme-tests.sh [NATIVE_BIN [WIN32_BIN]] (default build/native/bin
# and build/win32/bin, or KEL_NATIVE_BIN and KEL_WIN32_BIN). Prints a
# summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
NBIN=$(cd "$NBIN" && pwd)
WBIN=$(cd "$WBIN" 2>/dev/null && pwd || echo "$WBIN")
kel_scratch readme

# kelpack finds the modules beside its own file (a link to it is followed,
# so it is copied here).
mkdir -p "$T/bin" "$T/work/myapp/docs"
cp "$NBIN/kelpack" "$T/bin/kelpack"
ln -s "$NBIN/kelsfx" "$T/bin/kelsfx"
have_win32=no
if [ -f "$WBIN/kelsfx.exe" ] && [ -f "$WBIN/kelsfx-con.exe" ]; then
  ln -s "$WBIN/kelsfx.exe" "$T/bin/kelsfx.exe"
  ln -s "$WBIN/kelsfx-con.exe" "$T/bin/kelsfx-con.exe"
  have_win32=yes
fi
printf 'hello\n' > "$T/work/myapp/readme.txt"
seq 1 3000 > "$T/work/myapp/docs/numbers.txt"
printf '#!/bin/sh\necho installed > installed.txt\n' > "$T/work/myapp/setup.sh"
chmod 755 "$T/work/myapp/setup.sh"
printf 'Title=My application\nPath=myapp\nSetup=setup.sh\n' > "$T/work/script.txt"

# The commands: indented lines (continuations joined), comments cut.
commands=$(awk '
  /^    / {
    line = substr($0, 5)
    if (pending != "") { line = pending " " line; pending = "" }
    if (line ~ /\\$/) { pending = substr(line, 1, length(line) - 1); next }
    print line
  }' "$root/README.md" | sed -E 's/[[:space:]]+#[[:space:]].*$//' |
  grep -E '^(kelpack|\./[A-Za-z0-9_.-]+\.run)( |$)' |
  grep -vE '\[options\]|[[:space:]](OUTPUT|ARCHIVE|FILE|PATH|DIR)([[:space:]]|$|\.\.\.)')
[ -n "$commands" ] || check "the README holds kelpack commands" yes no
while IFS= read -r c; do
  [ -n "$c" ] || continue
  if [ $have_win32 = no ] && [[ $c == *--sfx=gui* || $c == *--sfx=console* ]]; then
    echo "skipped (no Windows modules): $c"
    continue
  fi
  (cd "$T/work" && PATH=$T/bin:$PATH timeout 120 bash -c "$c" < /dev/null > "$T/out" 2>&1)
  rc=$?
  check "README: $c" 0 "$rc"
  [ $rc = 0 ] || sed 's/^/   /' "$T/out" | head -20
done <<< "$commands"
finish "readme tests"
