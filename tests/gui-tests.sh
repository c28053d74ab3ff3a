#!/bin/bash
# GUI tests: the Windows GUI module kelsfx.exe and its front end under Wine,
# headless under a private Xvfb and a private Wine prefix. A second Windows
# program (tests/gui/gui_driver.exe) plays the user: it waits for a dialog by
# its caption, reads and types texts and presses buttons. gui_harness.exe
# runs the front end's dialogs and start window directly, for what the
# session does not show yet.
#
# Binaries: the win32 build (KEL_WIN32_BIN, default build/win32/bin) with
# kelsfx.exe, kelsfx-con.exe, gui_driver.exe and gui_harness.exe; kelpack for
# the host (KEL_NATIVE_BIN, default build/native/bin).
# KEL_GUI_WINEPREFIX: the prefix to use (default: one made once under /tmp).
# KEL_GUI_SCREENSHOTS=DIR: PNG screenshots of the windows go to DIR.
# Prints "ok:"/"FAIL:" lines and a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
WBIN=${KEL_WIN32_BIN:-$root/build/win32/bin}
NBIN=${KEL_NATIVE_BIN:-$root/build/native/bin}
SHOTS=${KEL_GUI_SCREENSHOTS:-}
# Absolute: some runs start from another folder.
[ -n "$SHOTS" ] && mkdir -p "$SHOTS" && SHOTS=$(cd "$SHOTS" && pwd)
export WINEDEBUG=-all
export WINEPREFIX=${KEL_GUI_WINEPREFIX:-/tmp/kel-gui-wine-$(id -u)}

for f in kelsfx.exe kelsfx-con.exe gui_driver.exe gui_harness.exe; do
  if [ ! -f "$WBIN/$f" ]; then echo "skipped: GUI tests (no $WBIN/$f)"; exit 0; fi
done
for t in wine Xvfb "$NBIN/kelpack"; do
  if ! command -v "$t" >/dev/null 2>&1; then echo "skipped: GUI tests (no $t)"; exit 0; fi
done
K=$NBIN/kelpack
T=$(mktemp -d /tmp/kel-gui-tests.XXXXXX)
# Programs the module starts lie in a folder no other user can change: every
# process under Wine runs elevated, and the module then starts no program
# from below a folder that Wine shows as writable by everyone (/tmp, or a
# clone of this tree there).
PRIV=${KEL_PRIVATE_SCRATCH:-${HOME:-/root}/.cache/kel-tests}
mkdir -p "$PRIV" && chmod 700 "$PRIV"
P=$(mktemp -d "$PRIV/kel-gui-programs.XXXXXX")
XPID=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  chmod -R u+w "$T" 2>/dev/null
  rm -rf "$T" "$P"
}
trap cleanup EXIT

# ---- Display and prefix ----
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$T/display" >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 1 100); do [ -s "$T/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -dc 0-9 < "$T/display")"
if [ ! -f "$WINEPREFIX/.kel-gui-ready" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Wine's virtual desktop: windows get a title bar and a frame (screenshots).
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kel-gui-ready"
fi
wineserver -p 2>/dev/null

DRIVER="wine $WBIN/gui_driver.exe"
# play PROGRAM-ARGS... -- DRIVER-COMMANDS...: starts the program, runs the
# driver, then waits for the program. Sets $rc (program), $drc (driver) and
# $out (the program's standard output).
play() {
  local prog=() ; while [ "$1" != "--" ]; do prog+=("$1"); shift; done; shift
  timeout 60 wine "${prog[@]}" > "$T/out.txt" 2>/dev/null &
  local pid=$!
  timeout 60 $DRIVER "$@" > "$T/driver.txt" 2> "$T/driver-err.txt"
  drc=$?
  if [ $drc -ne 0 ]; then
    # The program waits for a user who will not come.
    cat "$T/driver-err.txt" >&2
    sleep 2; kill $pid 2>/dev/null
  fi
  wait $pid; rc=$?
  out=$(tr -d '\r' < "$T/out.txt")
}
shot() {  # shot NAME: a screenshot of the screen now, when asked for
  [ -n "$SHOTS" ] && mkdir -p "$SHOTS" && import -display "$DISPLAY" -window root "$SHOTS/$1.png"
}
content() { cat "$1" 2>/dev/null || echo "(missing)"; }
# snap NAME: driver commands that stop for a screenshot NAME.png (none when
# no screenshots were asked for).
snap() {
  [ -z "$SHOTS" ] && return
  local f=$T/snap-$1
  ( for _ in $(seq 1 300); do [ -e "$f" ] && break; sleep 0.1; done
    sleep 0.7; mkdir -p "$SHOTS"; import -display "$DISPLAY" -window root "$SHOTS/$1.png"
    convert "$SHOTS/$1.png" -trim +repage "$SHOTS/$1.png"  # the windows without the empty desktop
    touch "$f.done" ) >/dev/null 2>&1 &  # not holding the $(...) that called it
  echo "mark $(wpath "$f") waitfor $(wpath "$f.done")"
}

# ---- Import tables: only the system's core DLLs ----
allowed="advapi32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll"
for m in kelsfx.exe kelsfx-con.exe; do
  bad=$(i686-w64-mingw32-objdump -p "$WBIN/$m" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
        while read -r d; do case " $allowed " in *" $d "*) ;; *) echo -n "$d ";; esac; done)
  check "$m imports only core system DLLs" "" "$bad"
  check "$m holds no message-block marker" 0 \
    "$(python3 -c 'import sys; print(open(sys.argv[1],"rb").read().count(b"**"+b"*messages**"))' "$WBIN/$m")"
done
check "kelsfx.exe is a GUI-subsystem program" "2" \
  "$(i686-w64-mingw32-objdump -p "$WBIN/kelsfx.exe" | sed -n 's/^Subsystem\s*0*\([0-9]*\).*/\1/p')"
echo "kelsfx.exe size: $(stat -c %s "$WBIN/kelsfx.exe") bytes"

# ---- Archives ----
src=$T/src
mkdir -p "$src/sub"
printf 'first file\r\n' > "$src/a.txt"
seq 1 20000 > "$src/sub/numbers.txt"
# Installers are packed in name order: the dialogs below are scripted in
# the order the module meets the entries (the default order puts folders
# first and files by extension).
G="--sfx=$WBIN/kelsfx.exe"
$K create --order=name -m3 "$G" "$T/plain.exe" -C "$src" a.txt sub >/dev/null
$K create --order=name -m3 -pSECRET "$G" "$T/secret.exe" -C "$src" a.txt sub >/dev/null

# ---- The GUI module itself ----
# Without a silent switch the start window waits for Install (1).
INSTALL=(wait "kelsfx self-extracting archive" click 1)
# After errors the closing box "Error" comes first, then Install has become
# Close and ends the run.
CLOSE_CORRUPT=(wait Error expect 65535 "Some installation files are corrupt*" click 1 gone
               wait "kelsfx self-extracting archive" expect 1 Close click 1 gone)

start=$(date +%s%N)
timeout 60 wine "$T/plain.exe" -s "-d$(wpath "$T/s1")"
rc=$?
echo "kelsfx.exe silent run: $(( ($(date +%s%N) - start) / 1000000 )) ms"
check "silent mode 1: exit 0 and the files" "0 first file" "$rc $(tr -d '\r\n' < "$T/s1/a.txt")"
check "silent mode 1: numbers intact" "$(md5sum < "$src/sub/numbers.txt")" "$(md5sum < "$T/s1/sub/numbers.txt")"

play "$T/secret.exe" "-d$(wpath "$T/p1")" -- "${INSTALL[@]}" wait "Enter password" expect 102 "a.txt" \
  set 101 SECRET $(snap password-dialog) click 1 gone
check "password dialog, right password: exit 0 and content" "0 0 first file" \
  "$drc $rc $(tr -d '\r\n' < "$T/p1/a.txt")"

# -s2: the start window is shown while the extraction runs, its destination
# disabled, and it owns the password question.
play "$T/secret.exe" -s2 "-d$(wpath "$T/ps2")" -- wait "Enter password" owner "kelsfx self-extracting archive" \
  wait "kelsfx self-extracting archive" enabled 101 0 \
  wait "Enter password" set 101 SECRET click 1 gone
check "-s2: the visible start window owns the password question, then exit 0" "0 0 first file" \
  "$drc $rc $(tr -d '\r\n' < "$T/ps2/a.txt")"

play "$T/secret.exe" "-d$(wpath "$T/p2")" -- "${INSTALL[@]}" wait "Enter password" set 101 WRONG click 1 gone \
  "${CLOSE_CORRUPT[@]}"
check "password dialog, wrong password: CRC error exit 3 after the box and Close" "0 3" "$drc $rc"

play "$T/secret.exe" "-d$(wpath "$T/p3")" -- "${INSTALL[@]}" wait "Enter password" click 2 gone
# Nothing was extracted when the run stopped: exit code 1.
check "password dialog, Cancel: exit 1, nothing extracted" "0 1 " \
  "$drc $rc $(find "$T/p3" -type f 2>/dev/null)"

# An empty OK hands back an empty password without cancelling.
play "$WBIN/gui_harness.exe" password x.txt -- wait "Enter password" click 1 gone
check "password dialog, empty OK: OK with an empty text" "0 0 ok <>" "$drc $rc $out"

# Replace dialog: the tree exists already, a.txt changed by the user.
replace_case() {  # NAME DRIVER-COMMANDS...: run into a prepared folder
  local dir=$T/r-$1; shift
  mkdir -p "$dir"; printf 'old\n' > "$dir/a.txt"
  play "$T/plain.exe" "-d$(wpath "$dir")" -- "${INSTALL[@]}" wait "Confirm file replace" "$@"
  rdir=$dir
}
replace_case yes expect 101 "a.txt" expect 104 "4 bytes" expect 105 "12 bytes" \
  expect 106 "modified on *" $(snap replace-dialog) click 108 gone
check "replace Yes: exit 0, replaced" "0 0 first file" "$drc $rc $(tr -d '\r\n' < "$rdir/a.txt")"
replace_case no click 109 gone
check "replace No: exit 0, kept" "0 0 old" "$drc $rc $(content "$rdir/a.txt")"
replace_case noall click 112 gone
check "replace No to All: kept" "0 0 old" "$drc $rc $(content "$rdir/a.txt")"
replace_case yesall click 111 gone
check "replace Yes to All: replaced" "0 0 first file" "$drc $rc $(tr -d '\r\n' < "$rdir/a.txt")"
# Cancel stops the run; the window stays for reading the log until Close.
replace_case cancel click 113 gone wait "kelsfx self-extracting archive" expect 1 Close enabled 1 1 \
  click 1 gone
check "replace Cancel: Close, exit 255, kept, nothing after it" "0 255 old " \
  "$drc $rc $(content "$rdir/a.txt") $(ls "$rdir/sub" 2>/dev/null)"
# The close box counts as Cancel.
replace_case close close gone wait "kelsfx self-extracting archive" expect 1 Close click 1 gone
check "replace dialog closed by its close box: as Cancel, exit 255, kept" "0 255 old " \
  "$drc $rc $(content "$rdir/a.txt") $(ls "$rdir/sub" 2>/dev/null)"
replace_case rename click 110 wait "Rename" expect 101 "a.txt" set 102 "b.txt" $(snap rename-dialog) click 1 gone
check "replace Rename: new name written, old kept" "0 0 old first file" \
  "$drc $rc $(content "$rdir/a.txt") $(tr -d '\r\n' < "$rdir/b.txt" 2>/dev/null)"
replace_case renamecancel click 110 wait "Rename" click 2 gone sleep 300 wait "Confirm file replace" click 109 gone
check "replace Rename then Cancel asks again; No keeps" "0 0 old" "$drc $rc $(content "$rdir/a.txt")"

# ---- The start window's flow ----
tree() { (cd "$1" 2>/dev/null && find . -type f | sort | tr '\n' ' '); }
want_tree=$(tree "$src")
# ---- Unattended deployments ----
# -s -o+ replaces without a dialog, -s -o- keeps; -s alone ends at the
# replace question with 255 (no dialog waits) and names the switches in the
# log (-log). The destination as admins type it: -d <path>, /D=<path>.
for c in "-o+:0:first file" "-o-:0:old" ":255:old"; do
  IFS=: read -r sw code content <<< "$c"
  dir=$T/o$sw; mkdir -p "$dir"; printf 'old\n' > "$dir/a.txt"
  rm -f "$T/o.log"
  timeout 60 wine "$T/plain.exe" -s $sw -d "$(wpath "$dir")" "-log=$(wpath "$T/o.log")" > /dev/null 2>&1
  check "-s ${sw:-alone} over an existing file: no dialog, exit $code" "$code $content" \
    "$? $(tr -d '\r\n' < "$dir/a.txt")"
done
check "-s alone: the log names the switches and the exit code" "1 1" \
  "$(has "$T/o.log" "run with -o+ to replace existing files or -o- to keep them") $(has "$T/o.log" "Exit code 255: cancelled")"
rm -f "$T/g.log"
timeout 60 wine "$T/plain.exe" -s "/D=$(wpath "$T/dslash")" "/LOG=$(wpath "$T/g.log")" -pHIDDEN
check "/D=<path> with /LOG=<file>: exit 0, the files there" "0 $want_tree" "$? $(tree "$T/dslash")"
tr -d '\r' < "$T/g.log" > "$T/g.txt"
check "the GUI module's log: start, destination, lines, exit code, password masked" "1 1 1 1 0" \
  "$(has "$T/g.txt" "start of the installation") $(has "$T/g.txt" "Destination: $(wpath "$T/dslash")") \
$(has "$T/g.txt" 'Extracting sub\numbers.txt') $(has "$T/g.txt" "Exit code 0: success") $(has "$T/g.txt" HIDDEN)"
# The interactive window: the question and its answer go to the log.
mkdir -p "$T/lq"; printf 'old\n' > "$T/lq/a.txt"
rm -f "$T/q.log"
play "$T/plain.exe" -d "$(wpath "$T/lq")" "-log=$(wpath "$T/q.log")" -- "${INSTALL[@]}" \
  wait "Confirm file replace" click 109 gone
check "log of a window run: the replace question and its answer" "0 0 1 1" \
  "$drc $rc $(has "$T/q.log" "Question: Replace the existing file? a.txt") $(has "$T/q.log" "Answer: No")"

# Install with the destination the window offers: the current folder.
mkdir -p "$T/cwd"
cd "$T/cwd"
play "$T/plain.exe" -- wait "kelsfx self-extracting archive" expect 101 "*cwd" enabled 101 1 \
  $(snap start-window-module) click 1 gone
cd "$root"
check "Install with the default destination (the current folder)" "0 0 $want_tree" "$drc $rc $(tree "$T/cwd")"

play "$T/plain.exe" "-d$(wpath "$T/d-given")" -- wait "kelsfx self-extracting archive" \
  set 101 "$(wpath "$T/d-typed")" click 1 gone
check "a destination typed into 101 wins over -d" "0 0 $want_tree|" "$drc $rc $(tree "$T/d-typed")|$(tree "$T/d-given")"

play "$T/plain.exe" "-d$(wpath "$T/c1")" -- wait "kelsfx self-extracting archive" click 2 gone
check "Cancel before Install: exit 255, nothing extracted" "0 255 " "$drc $rc $(tree "$T/c1")"
play "$T/plain.exe" "-d$(wpath "$T/c2")" -- wait "kelsfx self-extracting archive" close gone
check "close box before Install: as Cancel, exit 255, nothing extracted" "0 255 " "$drc $rc $(tree "$T/c2")"

timeout 60 wine "$T/plain.exe" -s2 "-d$(wpath "$T/s2")"
check "silent mode 2: installs without a press" "0 $want_tree" "$? $(tree "$T/s2")"

printf 'Title=License test\r\nText=Welcome <b>text</b>\r\nLicense=Terms of use\r\n{\r\nYou must <i>accept</i> these terms.\r\n}\r\n' > "$T/lic.txt"
$K create --order=name -m3 "$G" -z "$T/lic.txt" "$T/lic.exe" -C "$src" a.txt sub >/dev/null
play "$T/lic.exe" "-d$(wpath "$T/l1")" -- wait "Terms of use" expect 101 "*You must accept these terms.*" \
  click 1 gone wait "License test" expect 103 "*Welcome text*" click 1 gone
check "license accepted, then Install under the script's title (texts as plain text: no HTML engine)" "0 0 $want_tree" "$drc $rc $(tree "$T/l1")"
play "$T/lic.exe" "-d$(wpath "$T/l2")" -- wait "Terms of use" click 2 gone
check "license declined: exit 255, nothing extracted" "0 255 " "$drc $rc $(tree "$T/l2")"

# The script's Path fills the field and the list (CB_GETCOUNT = 0x146);
# with SavePath the confirmed destination is remembered and offered next
# time beside the script's own.
printf 'Path=%s\r\nSavePath\r\n' "$(wpath "$T/scriptdest")" > "$T/path.txt"
$K create --order=name -m3 "$G" -z "$T/path.txt" "$T/path.exe" -C "$src" a.txt sub >/dev/null
play "$T/path.exe" -- wait "kelsfx self-extracting archive" expect 101 "$(wpath "$T/scriptdest")" \
  expectsend 101 0x146 0 0 1 set 101 "$(wpath "$T/chosen")" click 1 gone
check "script Path: offered in field and list; typed destination used" "0 0 $want_tree" \
  "$drc $rc $(tree "$T/chosen")"
play "$T/path.exe" -- wait "kelsfx self-extracting archive" expect 101 "$(wpath "$T/chosen")" \
  expectsend 101 0x146 0 0 2 click 2 gone
check "SavePath: remembered destination in the field, both in the list" "0 255" "$drc $rc"

# A Presetup program is waited for with the start window hidden; the window
# comes back afterwards and extraction follows.
cp "$WBIN/gui_harness.exe" "$P/gui_harness.exe"
printf 'Presetup=%s license "Presetup running" Terms\r\n' "$(wpath "$P/gui_harness.exe")" > "$T/pre.txt"
$K create --order=name -m3 "$G" -z "$T/pre.txt" "$T/pre.exe" -C "$src" a.txt sub >/dev/null
play "$T/pre.exe" "-d$(wpath "$T/pre")" -- "${INSTALL[@]}" wait "Presetup running" \
  absent "kelsfx self-extracting archive" click 1 gone
check "Presetup: start window hidden while it runs, then extraction" "0 0 $want_tree" \
  "$drc $rc $(tree "$T/pre")"

# A damaged file: the closing box for corrupt files, Install turned into
# Close, exit 3.
mkdir -p "$T/bad"
head -c 4000 /dev/zero | tr '\0' 'Q' > "$T/bad/q.txt"
$K create --order=name -f -m0 "$G" "$T/damaged.exe" -C "$T/bad" . >/dev/null
offset=$(grep -obUa QQQQQQQQ "$T/damaged.exe" | head -1 | cut -d: -f1)
printf 'R' | dd of="$T/damaged.exe" bs=1 seek=$((offset + 100)) conv=notrunc status=none
play "$T/damaged.exe" "-d$(wpath "$T/b1")" -- "${INSTALL[@]}" "${CLOSE_CORRUPT[@]}"
check "damaged file: closing box, Close, exit 3" "0 3" "$drc $rc"

# An installer cut in the middle of its archive (a download that stopped
# part way): the damaged archive is said in a box before the start window
# (which never shows), nothing is written, exit 1; with -s nothing is shown
# and the install log says it.
msize=$(stat -c %s "$WBIN/kelsfx.exe")
head -c $(( msize + ($(stat -c %s "$T/plain.exe") - msize) * 6 / 10 )) "$T/plain.exe" > "$T/cut.exe"
play "$T/cut.exe" "-d$(wpath "$T/cut")" -- wait Error \
  expect 65535 "The archive is either in unknown format or damaged*Unexpected end of archive*" \
  absent "kelsfx self-extracting archive" click 1 gone
check "cut installer: the damaged archive in a box before the start window, exit 1, nothing written" \
  "0 1 none" "$drc $rc $([ -e "$T/cut" ] && echo created || echo none)"
timeout 60 wine "$T/cut.exe" -s "-d$(wpath "$T/cut")" "-log=$(wpath "$T/cut.log")" > /dev/null 2>&1
rc=$?
check "cut installer, -s: exit 1, said in the install log, nothing written" "1 1 none" \
  "$rc $(grep -c 'Unexpected end of archive' "$T/cut.log") $([ -e "$T/cut" ] && echo created || echo none)"

# Closing box by exit code, the two others: a file that cannot be created
# (a file stands where its folder goes and Overwrite=2 keeps it) gives 9
# and its own text; an empty password (OK on an empty field is no password
# for the file, without cancelling) gives 1 and the general text.
printf 'Overwrite=2\r\n' > "$T/skip.txt"
$K create --order=name -m3 "$G" -z "$T/skip.txt" "$T/skip.exe" -C "$src" a.txt sub >/dev/null
mkdir -p "$T/n9"; : > "$T/n9/sub"
play "$T/skip.exe" "-d$(wpath "$T/n9")" -- "${INSTALL[@]}" wait Error expect 65535 "Some files could not be created*" \
  click 1 gone wait "kelsfx self-extracting archive" expect 103 "*Cannot create*numbers.txt*" expect 1 Close click 1 gone
check "file not created: its closing box, Close, exit 9, the rest extracted" "0 9 ./a.txt ./sub " "$drc $rc $(tree "$T/n9")"

# Help: every spelling shows the switches in a box (without the console
# module's --list and --check) and ends with 0, nothing extracted, even
# with -s.
for h in "-?" "/?" "-h" "--help"; do
  play "$T/plain.exe" -s "$h" "-d$(wpath "$T/help")" -- wait Switches \
    expect 65535 "Usage: plain.exe*-d<folder>*-sp<text>*--help*" click 1 gone
  check "help $h: a box with the switches, exit 0, nothing extracted" "0 0 <missing> " \
    "$drc $rc $( [ -e "$T/help" ] && tree "$T/help" || echo "<missing>") "
  # --list and --check are the console modules' words.
  check "help $h: no --list or --check in the GUI module" 0 "$(grep -c -- '--list\|--check' "$T/driver.txt")"
done
play "$T/secret.exe" "-d$(wpath "$T/pe")" -- "${INSTALL[@]}" wait "Enter password" click 1 gone \
  wait Error expect 65535 "Errors encountered while performing the operation*" click 1 gone \
  wait "kelsfx self-extracting archive" expect 103 "*Wrong password for a.txt*" expect 1 Close click 1 gone
check "password dialog, empty OK: no password, general closing box, Close, exit 1, nothing extracted" "0 1 " \
  "$drc $rc $(tree "$T/pe")"

# ---- Cancel during a long extraction ----
# Text packed with PPM decodes slowly (seconds for f2.txt under Wine), so
# Cancel comes while f2.txt is being written. The run ends with 255; the
# finished files stay, the half written one is removed and f3.txt is never
# started. Without logged errors the window closes at once; after an error
# (the file in the way of folder d, kept by Overwrite=2) it stays for the
# log with Close, which ends the run.
sums() { (cd "$1" 2>/dev/null && find . -type f | sort | xargs -r md5sum) | tr -s ' \n' '  '; }
long=$T/long
mkdir -p "$long/d"
printf 'x\r\n' > "$long/d/x.txt"
seq 1 1000 > "$long/f1.txt"
head -c 3000000 /dev/urandom | base64 > "$long/f2.txt"
seq 1 1000 > "$long/f3.txt"
$K create --order=name -m1 --method=ppm "$G" -z "$T/skip.txt" "$T/long.exe" -C "$long" d f1.txt f2.txt f3.txt >/dev/null
# f2.txt is written under a temporary name ("__kel_", a random number,
# ".tmp") until it is complete; the files before it are finished by then.
f2temp='__kel_*.tmp'
cancel_long() {  # DEST DRIVER-COMMANDS...: Install, then Cancel while f2.txt is written
  local dest=$1; shift
  play "$T/long.exe" "-d$(wpath "$dest")" -- "${INSTALL[@]}" waittext 103 "*Extracting f2.txt*" 50000 \
    waitfor "$(wpath "$dest/$f2temp")" sleep 100 expect 1 Install enabled 1 0 click 2 "$@"
}
mkdir -p "$T/kept/d"; cp "$long/d/x.txt" "$T/kept/d/"; cp "$long/f1.txt" "$T/kept/"
cancel_long "$T/lc" gone 30000
check "Cancel while a file is written: exit 255, finished files kept, no partial file" \
  "0 255 $(sums "$T/kept")" "$drc $rc $(sums "$T/lc")"
rm -r "$T/kept/d"; : > "$T/kept/d"
mkdir -p "$T/lc2"; : > "$T/lc2/d"
cancel_long "$T/lc2" sleep 500 expect 1 Close enabled 1 1 expect 103 "*Cannot create*x.txt*Extracting f2.txt*" \
  click 1 gone 30000
check "Cancel after a logged error: window stays with Close, exit 255, no partial file" \
  "0 255 $(sums "$T/kept")" "$drc $rc $(sums "$T/lc2")"
# The session ends (log-off) while f2.txt is written: the run ends at once as
# cancelled; f2.txt is neither there nor half there (under its temporary
# name), and the files finished before it are whole.
play "$T/long.exe" "-d$(wpath "$T/le")" -- "${INSTALL[@]}" waittext 103 "*Extracting f2.txt*" 50000 \
  waitfor "$(wpath "$T/le/$f2temp")" endsession
check "session end while a file is written: exit 255, no partial file, finished files whole" \
  "0 255 0 " "$drc $rc $(ls -A "$T/le" | grep -c '^f2.txt$\|^__kel_') $(cd "$T/le" &&
    find . -type f | while read -r f; do cmp -s "$f" "$long/$f" || echo -n "$f "; done)"

# ---- The next-volume dialog of the module ----
# A set whose later volumes were moved away: the dialog asks for the second
# volume by its expected name. A corrected path continues the extraction
# (and the volumes after it are looked for beside the corrected one); Cancel
# ends it with "The required volume is absent", the file split over the
# volumes fails its CRC and is removed, and the corrupt-files box closes the
# run with 3.
vsrc=$T/vsrc
mkdir -p "$vsrc"
# The volume size counts the module: the first volume holds 150 KB of the
# archive, the second the module's size more; big.bin runs into the third.
msize=$(( $(stat -c %s "$WBIN/kelsfx.exe") / 1024 ))
printf 'first\r\n' > "$vsrc/a.txt"; printf 'last\r\n' > "$vsrc/z.txt"
head -c $(( (msize + 400) * 1024 )) /dev/urandom > "$vsrc/big.bin"
volumes() {
  rm -rf "$T/vol" "$T/moved"; mkdir -p "$T/vol" "$T/moved"
  $K create --order=name -m0 "$G" -v$(( msize + 150 ))k "$T/vol/set.exe" -C "$vsrc" a.txt big.bin z.txt >/dev/null
  mv "$T/vol/"*.kel "$T/moved/"
}
volumes
check "volume set: the module and two more volumes (moved away)" "set.part1.exe|set.part2.kel set.part3.kel" \
  "$(ls "$T/vol")|$(ls "$T/moved" | tr '\n' ' ' | sed 's/ $//')"
play "$T/vol/set.part1.exe" "-d$(wpath "$T/v1")" -- "${INSTALL[@]}" wait "Next volume is required" \
  expect 101 "*\\vol\\set.part2.kel" $(snap next-volume-dialog) set 101 "$(wpath "$T/moved/set.part2.kel")" \
  click 1 gone
check "next volume moved: corrected path typed, extraction completes" "0 0 $(sums "$vsrc")" "$drc $rc $(sums "$T/v1")"
# Browse: the file chooser "Next volume" offers the name part as its first
# filter (1136); Cancel there keeps the name, a chosen file (typed into the
# chooser's name field 1148) replaces it.
volumes
play "$T/vol/set.part1.exe" "-d$(wpath "$T/vb")" -- "${INSTALL[@]}" wait "Next volume is required" click 102 \
  wait "Next volume" expect 1136 set.part2.kel click 2 gone \
  wait "Next volume is required" expect 101 "*\\vol\\set.part2.kel" click 102 \
  wait "Next volume" set 1148 "$(wpath "$T/moved/set.part2.kel")" click 1 gone \
  wait "Next volume is required" expect 101 "$(wpath "$T/moved/set.part2.kel")" click 1 gone
check "next volume Browse: name-part filter, Cancel keeps the name, chosen file used" "0 0 $(sums "$vsrc")" \
  "$drc $rc $(sums "$T/vb")"
volumes
play "$T/vol/set.part1.exe" "-d$(wpath "$T/v2")" -- "${INSTALL[@]}" wait "Next volume is required" click 2 gone \
  wait Error expect 65535 "Some installation files are corrupt*" click 1 gone \
  wait "kelsfx self-extracting archive" expect 103 "*The required volume is absent*CRC failed in big.bin*" \
  expect 1 Close click 1 gone
check "next volume Cancel: logged, corrupt-files box, Close, exit 3, split file removed" "0 3 ./a.txt " \
  "$drc $rc $(tree "$T/v2")"

# ---- Start-up time: from process start to the visible start window ----
# Printed, not checked. The driver starts the module itself, so its own
# start under Wine is not counted.
times=()
for i in 1 2 3 4 5; do
  timeout 60 $DRIVER launch "\"$(wpath "$T/plain.exe")\" -d$(wpath "$T/st")" \
    wait "kelsfx self-extracting archive" elapsed click 2 gone exitcode > "$T/driver.txt" 2>&1
  drc=$?
  times+=("$(sed -n 's/^elapsed \([0-9]*\) ms.*/\1/p' "$T/driver.txt")")
  [ $drc -ne 0 ] && break
done
check "start-up runs: started, window shown, Cancel ends with 255" "0 exitcode 255" \
  "$drc $(sed -n 's/^\(exitcode [0-9]*\).*/\1/p' "$T/driver.txt" | tr -d '\r')"
[ $drc -eq 0 ] && echo "kelsfx.exe start-up to visible start window: ${times[*]} ms, average $(( ($(IFS=+; echo "${times[*]}")) / ${#times[@]} )) ms," \
  "median $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (${#times[@]} + 1) / 2 ))p") ms"

# ---- The front end through the harness ----
H=$WBIN/gui_harness.exe
play "$H" start 'C:\dest' '<b>Hello</b> world</p>second' -- wait "kelsfx self-extracting archive" \
  expect 101 'C:\dest' expect 103 "Hello world*" expect 1 Install visible 105 1 $(snap start-window) \
  click 1 sleep 500 expect 103 "Extracting first.txt*CRC failed in second.txt*Extracting third.txt*" $(snap start-window-log) \
  expectsend 104 0x408 0 0 50 expect 1 Close enabled 101 0 enabled 102 0 click 1 gone
check "start window: text, log, progress, Close" "0 0" "$drc $rc"
check "start window: harness output" "install destination <C:\\dest>|result 1 errors 1" "$(echo "$out" | tr '\n' '|' | sed 's/|$//')"

# A long log: every line in order, error lines bold dark red and shown at
# once, the progress at its last value, appends to the text area no more
# often than the update rate allows (not once per line), and a Cancel press
# taken while the lines come.
timeout 120 wine "$H" log 3000 > "$T/out.txt" 2>/dev/null
rc=$?
out=$(tr -d '\r' < "$T/out.txt")
check "long log: all lines, formats, errors at once, progress" \
  "0 log lines 3000 errors 12 text ok formats ok errors-at-once ok progress 100" "$rc $(echo "$out" | head -1)"
check "long log: appends to the text area within the update rate" yes \
  "$(echo "$out" | awk '/^updates/ { print ($2 <= $4 ? "yes" : "no: " $0) }')"
check "long log: Cancel taken during the lines" yes "$(echo "$out" | grep -q '^cancel taken' && echo yes || echo no)"
echo "long log of 3000 lines: $(echo "$out" | sed -n 's/^updates \([0-9]*\).*/\1/p') appends," \
  "$(echo "$out" | sed -n 's/^cancel taken after/Cancel taken after/p')"

play "$H" start 'C:\dest' 'text' -- wait "kelsfx self-extracting archive" click 102 \
  wait "Browse for Folder" click 1 gone wait "kelsfx self-extracting archive" click 1 sleep 300 click 1 gone
check "start window: Browse changes the destination" "0 0 yes" \
  "$drc $rc $(echo "$out" | grep -q '^install destination <C:\\dest>' && echo no || echo yes)"

play "$H" start 'C:\dest' 'text' -- wait "kelsfx self-extracting archive" click 2 gone
check "start window: Cancel ends with 0" "0 2 result 0 errors 0" "$drc $rc $out"

play "$H" license "My license" 'Terms:  <b>one</b></p>two' -- wait "My license" \
  expect 101 "Terms: one*two*" $(snap license-dialog) click 1 gone
check "license accepted" "0 0 accepted" "$drc $rc $out"
play "$H" license "" 'Terms' -- wait "License" click 2 gone
check "license declined" "0 2 declined" "$drc $rc $out"
timeout 30 wine "$H" license "" "" > "$T/out.txt" 2>/dev/null
check "no license text: accepted without a window" "0 accepted" "$? $(tr -d '\r\n' < "$T/out.txt")"

play "$H" nextvol 'C:\media\set.part2.kel' -- wait "Next volume is required" \
  expect 101 'C:\media\set.part2.kel' set 101 'D:\set.part2.kel' click 1 gone
check "next volume: corrected path" '0 0 ok <D:\set.part2.kel>' "$drc $rc $out"
play "$H" nextvol 'C:\media\set.part2.kel' -- wait "Next volume is required" click 2 gone
check "next volume: Cancel" "0 2 cancel" "$drc $rc $out"

play "$H" rename 'old.txt' -- wait "Rename" expect 101 old.txt expect 102 old.txt \
  set 102 "$(printf 'n%.0s' $(seq 1 100))" click 1 gone
check "rename: a long name comes back cut to the buffer" "0 0 ok <$(printf 'n%.0s' $(seq 1 79))>" "$drc $rc $out"

# ---- Translation: a message block beside the harness ----
python3 - "$T/block.txt" <<'PY'
import sys, zlib
def key(kind, context, text):
    return '%08x' % (zlib.crc32((kind + context + text).encode('latin-1')) & 0xffffffff)
lines = ['**' + '*messages** translation block for the tests',
         key('$', 'GETPASSWORD1', 'Enter password') + '="Passwort eingeben"',
         key('$', 'GETPASSWORD1', 'Cancel') + '="Abbrechen"',
         key('$', 'GETPASSWORD1', '') + '="150*100"',
         key('$', 'LTR', 'LTR') + '="RTL"']
open(sys.argv[1], 'w', newline='').write('\r\n'.join(lines) + '\r\n')
PY
play "$H" password x.txt -- wait "Enter password" clientwidth rtl 0 click 2 gone
w1=$(sed -n 's/^clientwidth \([0-9]*\).*/\1/p' "$T/driver.txt")
KEL_MESSAGE_BLOCK=$(wpath "$T/block.txt") play "$H" password x.txt -- wait "Passwort eingeben" \
  expect 2 Abbrechen expect 1 OK rtl 1 clientwidth click 2 gone
w2=$(sed -n 's/^clientwidth \([0-9]*\).*/\1/p' "$T/driver.txt")
check "message block: caption and button translated, mirrored" "0 2" "$drc $rc"
check "message block: 150*100 widens the dialog by half" yes \
  "$(python3 -c "import sys; w1,w2=int(sys.argv[1] or 0),int(sys.argv[2] or 0); print('yes' if w1 and abs(w2-w1*1.5)<=3 else 'no %d %d'%(w1,w2))" "$w1" "$w2")"

# ---- kelpack msgkeys and --messages ----
# Every dialog text of the templates is listed under its dialog.
rc_texts=$(python3 - "$root/src/resources/kelsfx.rc" <<'PY'
import re, sys
s = open(sys.argv[1]).read()
for m in re.finditer(r'^(\w+) DIALOGEX.*?\nCAPTION "((?:[^"]|"")*)".*?BEGIN\n(.*?)\nEND', s, re.S | re.M):
    texts = [m.group(2)]
    for line in m.group(3).split('\n'):
        q = re.search(r'"((?:[^"]|"")*)"', line)
        if q and q.group(1): texts.append(q.group(1))
    for t in texts: print(m.group(1) + '\t' + t.replace('""', '"'))
PY
)
check "msgkeys lists the dialog texts of the templates" "$rc_texts" \
  "$($K msgkeys | awk -F '\t' '$2 == "dialog" && $4 != "" && $3 != "LTR" { print $3 "\t" $4 }')"
check "msgkeys key of a message is the CRC-32 of s and its text" \
  "$(python3 -c 'import zlib; print("%08x" % zlib.crc32(b"sExtracting %s"))')" \
  "$($K msgkeys | awk -F '\t' '$4 == "Extracting %s" { print $1 }')"
key() { $K msgkeys | awk -F '\t' -v c="$1" -v t="$2" '$3 == c && $4 == t { print $1 }'; }
printf '%s="Entpacke %%d"\n' "$(key "" "Extracting %s")" > "$T/badconv.txt"
$K create --order=name "$G" --messages="$T/badconv.txt" "$T/bad.exe" -C "$src" a.txt 2>/dev/null
check "--messages refuses other %% conversions" "2 no" "$? $([ -e "$T/bad.exe" ] && echo yes || echo no)"
head -c 470000 /dev/zero > "$T/big-module.exe"
k=$(key GETPASSWORD1 "Enter password")
for i in $(seq 1 1400); do printf '%s="Passwort eingeben, bitte %04d"\n' "$k" $i; done > "$T/long.txt"
$K create --order=name "--sfx=$T/big-module.exe" --messages="$T/long.txt" "$T/big.exe" -C "$src" a.txt 2>/dev/null
check "--messages refuses a block that pushes the archive out of reach" "2 no" \
  "$? $([ -e "$T/big.exe" ] && echo yes || echo no)"
printf '%s="Passwort eingeben"\n%s="RTL"\n%s="Entpacke %%s"\n%s="Installationsprogramm"\n' \
  "$(key GETPASSWORD1 "Enter password")" "$(key LTR LTR)" "$(key "" "Extracting %s")" \
  "$(key STARTDLG "kelsfx self-extracting archive")" > "$T/de.txt"
$K create --order=name -pSECRET "$G" --messages="$T/de.txt" "$T/de.exe" -C "$src" a.txt sub >/dev/null
# The default caption is the product's own and a block replaces it.
play "$T/de.exe" "-d$(wpath "$T/de")" -- wait "Installationsprogramm" click 1 wait "Passwort eingeben" rtl 1 $(snap password-dialog-translated) \
  set 101 SECRET click 1 gone
check "translated module: caption from its block, mirrored, extracts" "0 0 first file" \
  "$drc $rc $(tr -d '\r\n' < "$T/de/a.txt" 2>/dev/null)"

# ---- Without a display ----
# The window cannot be created when DISPLAY is unset or names a display that
# does not exist. A silent run (-s) goes on without it: the same files and
# exit code as under Xvfb, its questions unanswered (as a Cancel) and written
# to standard error. Every other run needs the window: it never ends with 0,
# it says why on standard error and extracts nothing.
NODISPLAY=:987
[ -e /tmp/.X11-unix/X987 ] && NODISPLAY=:9876
# nodisplay DISPLAY PROGRAM ARGS...: runs without a usable display (an empty
# DISPLAY argument unsets it). Sets $rc, $out and $err (standard error).
nodisplay() {
  local display=$1; shift
  if [ -z "$display" ]; then
    (unset DISPLAY; timeout 60 wine "$@") > "$T/nd-out.txt" 2> "$T/nd-err.txt"
  else
    DISPLAY=$display timeout 60 wine "$@" > "$T/nd-out.txt" 2> "$T/nd-err.txt"
  fi
  rc=$?
  out=$(tr -d '\r' < "$T/nd-out.txt")
  err=$(tr -d '\r' < "$T/nd-err.txt" | tr '\n' ' ')
}
said() { case "$err" in *$1*) echo said;; *) echo "not said: $err";; esac; }

# The run under Xvfb to compare with comes first: after a Wine process
# without a display has started, the running wineserver's desktop fails to
# create windows for the processes that follow (even with DISPLAY set), so
# this section comes last and nothing in it after the first such run needs a
# window.
play "$T/damaged.exe" -s "-d$(wpath "$T/b-s")" -- "${CLOSE_CORRUPT[@]}"
xvfb_codes="$drc $rc"
# -s: nobody is at the screen, so the password is not asked for: exit 255
# and the switch named, nothing left.
timeout 60 wine "$T/secret.exe" -s "-d$(wpath "$T/p-s")" "-log=$(wpath "$T/p-s.log")" > /dev/null 2>&1
xvfb_password="$? $(tree "$T/p-s")"
check "-s with a display, password needed: no dialog, exit 255, -p named, nothing left" "255  1" \
  "$xvfb_password $(has "$T/p-s.log" "run with -p<password>")"

nodisplay "" "$T/plain.exe" -s "-d$(wpath "$T/nd1")"
check "no DISPLAY, -s: the tree and exit code of the silent run under Xvfb" "0 $(sums "$T/s1")" \
  "$rc $(sums "$T/nd1")"
nodisplay "$NODISPLAY" "$T/plain.exe" -S1 "-d$(wpath "$T/nd2")"
check "display that does not exist, -S1: the same tree, exit 0" "0 $(sums "$T/s1")" "$rc $(sums "$T/nd2")"

nodisplay "" "$T/damaged.exe" -s "-d$(wpath "$T/nd3")"
check "damaged file, -s: exit 3 and the same tree with and without a display" \
  "0 3 $(sums "$T/b-s") | 3 $(sums "$T/b-s")" "$xvfb_codes $(sums "$T/b-s") | $rc $(sums "$T/nd3")"
check "damaged file, -s without a display: the log's error and the closing box on standard error" \
  "said said" "$(said "CRC failed in q.txt") $(said "Some installation files are corrupt")"

# Questions without a window: not asked, as under Xvfb with -s; the run ends
# with 255 and standard error names the switch.
nodisplay "" "$T/secret.exe" -s "-d$(wpath "$T/nd4")"
check "-s without a display, password needed: not asked, the exit code and tree of -s with a display" \
  "$xvfb_password said" "$rc $(tree "$T/nd4") $(said "run with -p<password>")"
mkdir -p "$T/nd5"; printf 'old\n' > "$T/nd5/a.txt"
nodisplay "$NODISPLAY" "$T/plain.exe" -s "-d$(wpath "$T/nd5")"
check "-s without a display, existing file: not asked, exit 255, kept" "255 said old" \
  "$rc $(said "run with -o+") $(content "$T/nd5/a.txt")"

# A destination that cannot be created: exit 1 as with the window, whose
# error box goes to standard error, a control character in it escaped.
esc=$(printf '\033')
nodisplay "" "$T/plain.exe" -s "-d$(wpath "$T/esc${esc}[31mred")"
check "-s without a display, destination not accessible: exit 1, the box escaped on standard error" \
  "1 said no ESC" "$rc $(said 'esc\\x1B\[31mred"*folder is not accessible') $(case "$err" in *$esc*) echo ESC;; *) echo no ESC;; esac)"

printf 'Silent=1\r\n' > "$T/silent1.txt"
$K create --order=name -m3 "$G" -z "$T/silent1.txt" "$T/silent1.exe" -C "$src" a.txt sub >/dev/null
needs_window() {  # NAME DISPLAY PROGRAM ARGS...
  local name=$1 display=$2 prog=$3; shift 3
  rm -rf "$T/nw"
  nodisplay "$display" "$prog" "-d$(wpath "$T/nw")" "$@"
  check "needs its window, $name: exit 2, says why, nothing extracted" "2 said " \
    "$rc $(said "Cannot create the window: nothing was installed") $(tree "$T/nw")"
}
needs_window "no switch, no DISPLAY" "" "$T/plain.exe"
needs_window "-s2, no such display" "$NODISPLAY" "$T/plain.exe" -s2
needs_window "license in the script" "" "$T/lic.exe"
needs_window "Silent=1 in the script only" "$NODISPLAY" "$T/silent1.exe"
# Help needs no window: without a display the switches go to standard error.
rm -rf "$T/nw"
nodisplay "" "$T/plain.exe" -? "-d$(wpath "$T/nw")"
check "help without a display: exit 0, the switches on standard error, nothing extracted" "0 said " \
  "$rc $(said "-d<folder>") $(tree "$T/nw")"

# The front end's own dialogs without a display: an unanswered question,
# reported, with the fatal exit code raised for the run.
while IFS='|' read -r args answer dialog; do
  read -r -a words <<< "$args"
  nodisplay "" "$WBIN/gui_harness.exe" "${words[@]}"
  check "harness ${words[0]} without a display: $answer, reported" "$answer|exit code 2|said" \
    "$(echo "$out" | tr '\n' '|')$(said "Cannot create the window $dialog")"
done <<'EOF'
password x.txt|cancel|GETPASSWORD1
nextvol C:\v.kel|cancel|ASKNEXTVOL
replace a.txt 5 0|choice 0|REPLACEFILEDLG
rename a.txt|cancel|RENAMEDLG
license Terms text|declined|LICENSEDLG
EOF
nodisplay "" "$WBIN/gui_harness.exe" start 'C:\dest' text
check "harness start window without a display: not created, no event" "2 result -1 errors 0" "$rc $out"

finish "gui tests"
