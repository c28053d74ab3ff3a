#!/bin/bash
# The main job in one command: installs what is missing, builds the packer and
# the modules (not the tests), packs examples/demo/ into two installers
#   build/demo-setup.exe   Windows (the GUI module kelsfx.exe when it was
#                          built, else the console module kelsfx-con.exe)
#   build/demo-setup.run   Linux
# and runs the Linux one silently into a temporary folder, printing what it
# extracted and what its setup program and shortcut left there.
#
# Usage: scripts/demo.sh [--no-build]   (--no-build uses the binaries present)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/examples/demo
NBIN=${KEL_NATIVE_BIN:-$root/build/native/bin}
WBIN=${KEL_WIN32_BIN:-$root/build/win32/bin}

if [ "${1:-}" != --no-build ]; then
  # Only what the demo needs: the packer and the Linux module, and the
  # Windows GUI module (no tests, no benchmarks, no Wine).
  bash "$root/scripts/install-deps.sh" --demo
  bash "$root/scripts/build.sh" native:kelpack,kelsfx win32:kelsfx_gui
fi

K=$NBIN/kelpack
[ -x "$K" ] || { echo "demo: $K is missing (build first)" >&2; exit 1; }

echo "== Packing examples/demo/"
"$K" create -f -m5 --sfx=linux -z "$demo/script-linux.txt" "$root/build/demo-setup.run" \
  -C "$demo/payload" .
chmod +x "$root/build/demo-setup.run"
if [ -f "$WBIN/kelsfx.exe" ]; then
  module=$WBIN/kelsfx.exe
elif [ -f "$WBIN/kelsfx-con.exe" ]; then
  module=$WBIN/kelsfx-con.exe
else
  module=""
fi
if [ -n "$module" ]; then
  "$K" create -f -m5 --sfx="$module" -z "$demo/script-windows.txt" "$root/build/demo-setup.exe" \
    -C "$demo/payload" .
  echo "   build/demo-setup.exe  ($(stat -c %s "$root/build/demo-setup.exe") bytes, module $(basename "$module"))"
else
  echo "   (no Windows module in $WBIN: build/demo-setup.exe not made)"
fi
echo "   build/demo-setup.run  ($(stat -c %s "$root/build/demo-setup.run") bytes)"

echo
echo "== Running build/demo-setup.run silently into a temporary folder"
T=$(mktemp -d /tmp/kel-demo.XXXXXX)
trap 'rm -rf "$T"' EXIT
# The shortcut goes to the desktop of a throw-away home, not of the caller.
# Run as root, the installer takes its settings from root's own home whatever
# HOME says, so there the demo runs it as the user nobody, who owns that home.
mkdir -p "$T/home/Desktop"
as=()
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  chmod 755 "$T"
  chown -R 65534:65534 "$T/home"
  mkdir -p "$T/KelDemo" && chown 65534:65534 "$T/KelDemo"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
cp "$root/build/demo-setup.run" "$T/demo-setup.run"
chmod 755 "$T/demo-setup.run"
set +e
(cd "$T" && HOME=$T/home "${as[@]}" "$T/demo-setup.run" -s "-d$T/KelDemo" "-sp--silent-demo")
rc=$?
set -e
echo "exit code: $rc"
# The setup program is started, not waited for: give it a moment.
for _ in $(seq 1 50); do [ -s "$T/KelDemo/installed.txt" ] && break; sleep 0.1; done

echo
echo "== Extracted into $T/KelDemo:"
(cd "$T/KelDemo" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
  if [ -d "$p" ]; then echo "   $p/"; else printf '   %-22s %6d bytes\n' "$p" "$(stat -c %s "$p")"; fi
done)
echo
echo "== installed.txt (written by the setup program):"
sed 's/^/   /' "$T/KelDemo/installed.txt" 2>/dev/null || echo "   (not written)"
echo
echo "== Shortcuts on the demo desktop:"
found=0
for f in "$T/home/Desktop"/*.desktop; do
  [ -e "$f" ] || continue
  found=1
  echo "   $(basename "$f"):"
  sed 's/^/      /' "$f"
done
[ $found = 1 ] || echo "   (none)"
echo
echo "== The application:"
sh "$T/KelDemo/hello.sh" | sed 's/^/   /'
exit $rc
