#!/bin/bash
# Whole-run tests of the session: kelpack archives with scripts run by the
# Linux module and, under Wine, by the Windows console module. Silent modes,
# -d over Path, TempMode with a setup program and the folder removed
# afterwards, Presetup waited for, Delete and its guard, -sp, the license
# accepted and declined, Cancel before Install (255), the closing message and
# exit code of a damaged file and of a destination that cannot be created, an
# interactive run fed by standard input, and no probe file left behind.
#
# Usage: session-tests.sh [NATIVE_BIN [WIN32_BIN]]
#   NATIVE_BIN holds kelpack and kelsfx (default build/native/bin, or
#   $KEL_NATIVE_BIN); WIN32_BIN holds kelsfx-con.exe (default build/win32/bin,
#   or $KEL_WIN32_BIN). Without a Windows module or Wine that part is skipped
#   and says so. Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
K=$NBIN/kelpack
export WINEDEBUG=-all
kel_scratch session private
[ -n "${KEL_KEEP:-}" ] && trap - EXIT
# The names below a folder, sorted (probe files would show here).
# Waits up to 10 s for a file that a program started without waiting writes.
await() {
  for _ in $(seq 1 100); do [ -s "$1" ] && return; sleep 0.1; done
}

# blocks INSTALLER: shell assignments for the blocks of the archive in an
# installer (plain headers): fileN (header start), dataN (data start), endN
# (data end) for the N-th file header, and end_block (start of the
# end-of-archive block).
blocks() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], 'rb').read()
pos = b.find(b'Kel!\x1a\x07\x00', 7) + 7
n = 0
while pos + 7 <= len(b):
    crc, kind, flags, size = struct.unpack_from('<HBHH', b, pos)
    data = 0
    if kind in (0x74, 0x7A):
        data = struct.unpack_from('<I', b, pos + 7)[0]
        if flags & 0x100:
            data |= struct.unpack_from('<I', b, pos + 32)[0] << 32
    if kind == 0x74:
        n += 1
        print('file%d=%d data%d=%d end%d=%d' % (n, pos, n, pos + size, n, pos + size + data))
    if kind == 0x7B:
        print('end_block=%d' % pos)
        break
    pos += size + data
PY
}

src=$T/src
mkdir -p "$src/doc"
printf 'hello\n' > "$src/a.txt"
seq 1 2000 > "$src/doc/numbers.txt"
printf 'from the archive\n' > "$src/pre.txt"
want_tree=$(names "$src")

kinds=$(console_kinds)

for kind in $kinds; do
  w=$T/$kind
  mkdir -p "$w"
  if [ "$kind" = linux ]; then
    sfx=linux ext=run
    # path PATH: the path as the module sees it.
    path() { echo "$1"; }
    runmod() { "$@"; }
    # A setup program: a shell script ($1 name, $2 body).
    prog() { printf '#!/bin/sh\n%s\n' "$2" > "$src/$1.sh"; }
    progname() { echo "$1.sh"; }
  else
    sfx=$WBIN/kelsfx-con.exe ext=exe
    path() { echo "Z:${1//\//\\}"; }
    runmod() { "$root/scripts/wine-exec" "$@"; }
    prog() { printf '@echo off\r\n%s\r\n' "$2" > "$src/$1.bat"; }
    progname() { echo "$1.bat"; }
  fi
  # pack NAME SCRIPT: an installer with SCRIPT as its comment.
  pack() {
    printf '%s\n' "$2" > "$w/$1.script"
    "$K" create -f -m3 --sfx="$sfx" -z "$w/$1.script" "$w/$1.$ext" -C "$src" . > /dev/null 2>&1
    chmod +x "$w/$1.$ext"
  }
  # run NAME DEST INPUT ARGS...: runs the installer in DEST (created empty)
  # with INPUT on standard input; rc, output in $w/log.
  run() {
    local name=$1 dest=$2 input=$3
    shift 3
    rm -rf "$dest"
    mkdir -p "$dest"
    (cd "$dest" && printf '%b' "$input" | runmod "$w/$name.$ext" "$@" > "$w/log" 2>&1)
    rc=$?
  }

  # No script: silent switches in every spelling extract into the current
  # folder; -s3 is no silent switch, so a closed input cancels.
  pack plain ""
  for s in -s -s1 /S1 -S2; do
    run plain "$w/out" "" "$s"
    check "$kind: $s exit" 0 "$rc"
    check "$kind: $s tree (no probe file left)" "$want_tree" "$(names "$w/out")"
  done
  run plain "$w/out" "" -s3
  check "$kind: -s3 is not silent: closed input cancels with 255" "255 " "$rc $(names "$w/out")"

  # Help in every spelling, also after -s: the switches on standard output,
  # exit 0, nothing extracted and nothing asked.
  for h in "-?" "/?" "-h" "--help"; do
    run plain "$w/out" "" -s "$h"
    check "$kind: $h: exit 0, nothing extracted" "0 " "$rc $(names "$w/out")"
    check "$kind: $h: the switches" 1 "$(grep -c -- '--list\|-d<folder>\|-sp<text>\|--check' "$w/log" | sed 's/^4$/1/')"
    check "$kind: $h: the license" 1 "$(grep -c 'zlib license' "$w/log")"
  done
  # Near misses are still unknown switches, ignored: -s extracts.
  run plain "$w/out" "" -s -hx --helpme
  check "$kind: -hx and --helpme are ignored" "0 $want_tree" "$rc $(names "$w/out")"

  # Path names the destination; -d overrides it.
  pack path "Path=$(path "$w/by-path")
Title=Path test"
  rm -rf "$w/by-path"
  run path "$w/out" "" -s
  check "$kind: Path destination" "0 $want_tree" "$rc $(names "$w/by-path")"
  check "$kind: Path destination leaves the current folder empty" "" "$(names "$w/out")"
  rm -rf "$w/by-path"
  run path "$w/out" "" -s "-d$(path "$w/by-d/new folder")"
  check "$kind: -d overrides Path" "0 $want_tree" "$rc $(names "$w/by-d/new folder")"
  check "$kind: -d overrides Path: Path not created" "<missing>" "$(names "$w/by-path")"

  # Presetup is waited for and runs before the extraction and Delete: it
  # writes pre.txt after a pause, the archive's pre.txt replaces it
  # (Overwrite), Delete removes old.txt but never a name outside.
  if [ "$kind" = linux ]; then
    prog presetup 'sleep 1; echo presetup > pre.txt; echo presetup > presetup-ran.txt'
  else
    prog presetup 'ping -n 2 127.0.0.1 > NUL
echo presetup> pre.txt
echo presetup> presetup-ran.txt'
  fi
  pack presetup "Presetup=$(progname presetup)
Overwrite=1
Delete=old.txt
Delete=..$( [ "$kind" = linux ] && echo / || echo '\\')outside.txt"
  # The Presetup program itself is in the archive: it runs from the folder
  # where it was extracted before, so place it there first.
  rm -rf "$w/pre"
  mkdir -p "$w/pre"
  cp "$src/$(progname presetup)" "$w/pre/"
  printf 'old\n' > "$w/pre/old.txt"
  printf 'outside\n' > "$w/outside.txt"
  (cd "$w/pre" && runmod "$w/presetup.$ext" -s < /dev/null > "$w/log" 2>&1)
  rc=$?
  check "$kind: Presetup exit" 0 "$rc"
  check "$kind: Presetup waited for (its file exists at exit)" 1 "$([ -f "$w/pre/presetup-ran.txt" ] && echo 1 || echo 0)"
  check "$kind: Presetup before extraction (the archive's file replaced its file)" "from the archive" "$(tr -d '\r' < "$w/pre/pre.txt")"
  check "$kind: Delete removed old.txt" 0 "$([ -e "$w/pre/old.txt" ] && echo 1 || echo 0)"
  check "$kind: Delete never leaves the destination" "outside" "$(cat "$w/outside.txt")"
  rm -f "$src/$(progname presetup)"

  # Setup with -sp: the parameters replace the script's.
  if [ "$kind" = linux ]; then
    prog setup 'echo "$*" > "$SETUP_MARK"'
    mark=$w/setup-mark.txt
  else
    prog setup 'echo %*> "%SETUP_MARK%"'
    mark=$w/setup-mark.txt
  fi
  pack setup "Setup=$(progname setup) from-script"
  rm -f "$mark"
  SETUP_MARK=$(path "$mark") run setup "$w/out" "" -s "-spalpha beta"
  await "$mark"
  check "$kind: Setup exit" 0 "$rc"
  check "$kind: -sp replaces the setup parameters" "alpha beta" "$(tr -d '\r' < "$mark" 2>/dev/null | sed 's/ *$//')"
  rm -f "$mark"
  SETUP_MARK=$(path "$mark") run setup "$w/out" "" -s
  await "$mark"
  check "$kind: Setup with the script's parameters" "from-script" "$(tr -d '\r' < "$mark" 2>/dev/null | sed 's/ *$//')"
  rm -f "$src/$(progname setup)"

  # Run as root or elevated (under Wine every process is elevated), a setup
  # program in a folder others may change is not started: the log says why,
  # the exit code is 2. On Windows a link (a Unix symbolic link under Wine)
  # on the program's way is refused too.
  if [ "$kind" = windows ] || [ "$(id -u)" = 0 ]; then
    if [ "$kind" = linux ]; then
      prog open 'echo ran > "$SETUP_MARK"'
    else
      prog open 'echo ran> "%SETUP_MARK%"'
    fi
    pack open "Setup=$(progname open)"
    mkdir -p "$w/real"
    ln -sfn "$w/real" "$w/lnk"
    for c in "open can.change.the.folder" "lnk/dest is.a.link"; do
      read -r where reason <<< "$c"
      [ "$kind" = linux ] && [ "$where" != open ] && continue
      rm -f "$mark"
      rm -rf "$w/$where" && mkdir -p "$w/$where" && chmod 777 "$w/open" 2>/dev/null
      SETUP_MARK=$(path "$mark") runmod "$w/open.$ext" -s "-d$(path "$w/$where")" > "$w/log" 2>&1
      rc=$?
      sleep 1
      check "$kind: setup program in $where: exit 2, not started" "2 0" "$rc $([ -e "$mark" ] && echo 1 || echo 0)"
      check "$kind: setup program in $where: the reason" 1 "$(grep -c "Not started: .*${reason//./ }" "$w/log")"
    done
    rm -f "$src/$(progname open)"
  fi
  # A destination that is a link: followed to a folder of the running user
  # (root here), refused (exit 1, the reason) to another user's.
  if [ "$(id -u)" = 0 ]; then
    mkdir -p "$w/mine" "$w/theirs" && chown 65534:65534 "$w/theirs"
    ln -sfn "$w/mine" "$w/to-mine" && ln -sfn "$w/theirs" "$w/to-theirs"
    for c in "to-mine 0 mine" "to-theirs 1 theirs"; do
      read -r link code dir <<< "$c"
      (cd "$w" && runmod "$w/plain.$ext" -s "-d$(path "$w/$link")" < /dev/null > "$w/log" 2>&1)
      rc=$?
      check "$kind: destination link $link: exit code, extracted" "$code $([ "$code" = 0 ] && echo "$want_tree")" \
        "$rc $(names "$w/$dir")"
    done
    check "$kind: destination link to-theirs: the reason" 1 "$(grep -c 'belongs to another user\|a link of another user' "$w/log")"
  fi

  # TempMode: extracted into a new temporary folder, the setup program run
  # there and waited for, the folder removed afterwards.
  if [ "$kind" = linux ]; then
    prog temp 'pwd > "$SETUP_MARK"; ls >> "$SETUP_MARK"'
  else
    prog temp 'cd> "%SETUP_MARK%"
dir /b >> "%SETUP_MARK%"'
  fi
  pack temp "TempMode
Setup=$(progname temp)"
  rm -f "$mark"
  mkdir -p "$w/tmp"
  TMPDIR=$w/tmp SETUP_MARK=$(path "$mark") run temp "$w/out" "" -s
  check "$kind: TempMode exit" 0 "$rc"
  tempdir=$(head -1 "$mark" 2>/dev/null | tr -d '\r')
  [ "$kind" = windows ] && [ -n "$tempdir" ] && tempdir=$(winepath -u "$tempdir" 2>/dev/null)
  check "$kind: TempMode setup ran in the temporary folder with the files" 1 "$(grep -q '^a.txt' "$mark" 2>/dev/null && echo 1 || echo 0)"
  check "$kind: TempMode folder is a KelSFX folder" 1 "$(case "$tempdir" in */KelSFX*) echo 1;; *) echo 0;; esac)"
  check "$kind: TempMode folder removed afterwards" 0 "$([ -n "$tempdir" ] && [ -e "$tempdir" ] && echo 1 || echo 0)"
  check "$kind: TempMode leaves the current folder alone" "" "$(names "$w/out")"
  rm -f "$src/$(progname temp)"

  # The TempMode question answered No: 255, the folder it had made removed at
  # once, nothing extracted. A script's Silent=1 installs without asking.
  pack tempq "TempMode=Unpack into a temporary folder?,Question"
  rm -rf "$w/tmp"
  mkdir -p "$w/tmp"
  TMPDIR=$w/tmp run tempq "$w/out" "N\n"
  check "$kind: TempMode question No: 255, nothing extracted" "255 " "$rc $(names "$w/out")"
  check "$kind: TempMode question asked" 1 "$(has "$w/log" "Unpack into a temporary folder?")"
  [ "$kind" = linux ] && check "$kind: TempMode question No: no folder left" "" "$(names "$w/tmp")"
  pack quiet "Silent=1"
  run quiet "$w/out" ""
  check "$kind: script Silent=1 installs without asking" "0 $want_tree" "$rc $(names "$w/out")"

  # The license: declined gives 255 and nothing; accepted extracts; silent
  # mode 1 never shows it.
  pack lic "Title=License test
Text=Welcome <b>text</b>
License=Terms of use
{
You must <i>accept</i> these terms.
}"
  run lic "$w/out" "D\n"
  check "$kind: license declined: 255, nothing extracted" "255 " "$rc $(names "$w/out")"
  check "$kind: license shown with its caption" "1 1" "$(has "$w/log" "Terms of use") $(has "$w/log" "You must accept these terms.")"
  run lic "$w/out" "A\n\n\n"
  check "$kind: license accepted, interactive install" "0 $want_tree" "$rc $(names "$w/out")"
  check "$kind: title and text shown" "1 1" "$(has "$w/log" "License test") $(has "$w/log" "Welcome text")"
  run lic "$w/out" "" -s
  check "$kind: silent mode 1 skips the license" "0 $want_tree 0" "$rc $(names "$w/out") $(has "$w/log" "Terms of use")"

  # Cancel before Install, and a destination typed at the prompt.
  run plain "$w/out" "\nc\n"
  check "$kind: Cancel before Install: 255, nothing extracted" "255 " "$rc $(names "$w/out")"
  typed=$(path "$w/typed")
  run plain "$w/out" "${typed//\\/\\\\}\n\n"
  check "$kind: typed destination" "0 $want_tree" "$rc $(names "$w/typed")"
  # The console speaks of its own dialogue (no Install or Browse button),
  # shows names as the system writes paths, and ends by saying where the
  # files went.
  check "$kind: console instructions, not the window's" "1 0" \
    "$(has "$w/log" "type another folder") $(grep -c 'Install button\|Browse button' "$w/log")"
  if [ "$kind" = linux ]; then shown="Extracting doc/numbers.txt"; else shown='Extracting doc\numbers.txt'; fi
  check "$kind: names in the log as the system writes them" 1 "$(has "$w/log" "$shown")"
  check "$kind: the closing line names the destination" 1 "$(has "$w/log" "The files are in $typed")"
  run plain "$w/out" "" -s2
  check "$kind: no closing line without the dialogue" 0 "$(has "$w/log" "The files are in")"

  # A destination that cannot be created: exit 1 and the message. (On
  # Windows a path that is not found starts the copy with administrator
  # rights instead; -el marks the run as that copy, which never restarts.)
  : > "$w/a-file"
  run plain "$w/out" "" -s -el "-d$(path "$w/a-file/sub")"
  check "$kind: destination not accessible: exit 1" 1 "$rc"
  check "$kind: destination not accessible: message" 1 "$(has "$w/log" "folder is not accessible")"

  # A damaged file: exit 3 and the closing message for corrupt files.
  mkdir -p "$w/bad"
  head -c 4000 /dev/zero | tr '\0' 'Q' > "$w/bad/q.txt"
  "$K" create -f -m0 --sfx="$sfx" "$w/bad.$ext" -C "$w/bad" . > /dev/null 2>&1
  chmod +x "$w/bad.$ext"
  offset=$(grep -obUa QQQQQQQQ "$w/bad.$ext" | head -1 | cut -d: -f1)
  printf 'R' | dd of="$w/bad.$ext" bs=1 seek=$((offset + 100)) conv=notrunc status=none
  run bad "$w/out" "" -s
  check "$kind: damaged file: exit 3" 3 "$rc"
  check "$kind: damaged file: closing message" 1 "$(has "$w/log" "Some installation files are corrupt")"
  run bad "$w/out" "\n\n\n"
  check "$kind: damaged file, interactive: exit 3 after Close" 3 "$rc"
  check "$kind: damaged file, interactive: Close offered" 1 "$(has "$w/log" "Press Enter to close")"

  # A file that cannot be created (a file stands where its folder goes, and
  # Overwrite=2 keeps it): exit 9 and its own closing message.
  pack skip "Overwrite=2"
  rm -rf "$w/out"
  mkdir -p "$w/out"
  : > "$w/out/doc"
  (cd "$w/out" && runmod "$w/skip.$ext" -s < /dev/null > "$w/log" 2>&1)
  rc=$?
  check "$kind: file not created: exit 9" 9 "$rc"
  check "$kind: file not created: closing message" 1 "$(has "$w/log" "Some files could not be created")"
  check "$kind: file not created: the rest extracted" 1 "$([ -f "$w/out/a.txt" ] && echo 1 || echo 0)"

  # --list: size, date and name of each entry, nothing written, exit 0.
  if [ "$kind" = linux ]; then sep=/; else sep='\'; fi
  run plain "$w/out" "" --list
  check "$kind: --list: exit 0, nothing written" "0 " "$rc $(names "$w/out")"
  check "$kind: --list: a.txt with its size" 1 "$(tr -d '\r' < "$w/log" | grep -cE '^ +6  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}  a\.txt$')"
  check "$kind: --list: doc${sep}numbers.txt with its size" 1 \
    "$(tr -d '\r' < "$w/log" | grep -cE "^ +$(wc -c < "$src/doc/numbers.txt")  .*  doc[/\\\\]numbers\.txt\$")"
  check "$kind: --list: the folder" 1 "$(tr -d '\r' < "$w/log" | grep -c "  doc[$sep]\$")"
  # --check: every CRC tested, nothing written; a damaged file gives the exit
  # code an extraction would, with its reason.
  run plain "$w/out" "" --check
  check "$kind: --check: exit 0, nothing written, its verdict" "0  1" \
    "$rc $(names "$w/out") $(grep -c 'checked, no errors' "$w/log")"
  run bad "$w/out" "" --check
  check "$kind: --check of a damaged file: exit 3, the reason, nothing written" "3 1 " \
    "$rc $(grep -c 'CRC failed in q.txt' "$w/log") $(names "$w/out")"
  # Encrypted: -p, or the password asked for (the end of input cancels).
  "$K" create -f -m3 -pSECRET --sfx="$sfx" "$w/secret.$ext" -C "$src" . > /dev/null 2>&1
  chmod +x "$w/secret.$ext"
  run secret "$w/out" "" --check -pSECRET
  check "$kind: --check -p of an encrypted archive: exit 0" "0 " "$rc $(names "$w/out")"
  run secret "$w/out" "SECRET\n" --check
  check "$kind: --check of an encrypted archive asks for the password" "0 1" "$rc $(grep -ci 'password' "$w/log" | sed 's/^[1-9][0-9]*$/1/')"
  run secret "$w/out" "" --check -pWRONG
  check "$kind: --check with a wrong password: exit 3" 3 "$rc"
  # ---- Unattended deployments ----
  # The destination as admins type it: a bare -d takes the next word (on
  # Linux a path beginning with "/"), -d= and /D= drop the "=".
  i=0
  for form in "-d" "-d=" "/D="; do
    i=$((i + 1))
    rm -rf "$w/df$i"
    if [ "$form" = "-d" ]; then
      run plain "$w/out" "" -s -d "$(path "$w/df$i")"
    else
      run plain "$w/out" "" -s "$form$(path "$w/df$i")"
    fi
    check "$kind: destination written $form: exit 0, the tree there, nothing in the current folder" \
      "0 $want_tree|" "$rc $(names "$w/df$i")|$(names "$w/out")"
  done

  # An existing file in a silent run without a terminal: not asked; the run
  # ends with 255 and a line naming the switches. -o+ replaces and -o- keeps
  # every existing file, over the script's Overwrite.
  pack keepall "Overwrite=2"
  pack replaceall "Overwrite=1"
  for c in "plain::255:old:1" "plain:-o+:0:hello:0" "plain:-o-:0:old:0" "keepall:-o+:0:hello:0" \
           "replaceall:-o-:0:old:0" "keepall::0:old:0"; do
    IFS=: read -r name sw code content named <<< "$c"
    rm -rf "$w/rp" && mkdir -p "$w/rp" && printf 'old\n' > "$w/rp/a.txt"
    (runmod "$w/$name.$ext" -s "-d$(path "$w/rp")" $sw < /dev/null > "$w/log" 2>&1)
    rc=$?
    check "$kind: $name -s $sw over an existing file, no terminal: exit, content, the switch named" \
      "$code $content $named" "$rc $(tr -d '\r' < "$w/rp/a.txt") $(has "$w/log" "run with -o+ to replace existing files or -o- to keep them")"
  done
  check "$kind: the unanswered replace question is not asked" 0 "$(has "$w/log" "[Y]es")"
  # A password nobody can type: 255, the switch named, nothing left behind.
  run secret "$w/out" "" -s
  check "$kind: -s, encrypted, no terminal: exit 255, -p named, nothing left" "255 1 " \
    "$rc $(has "$w/log" "needs a password and nobody can be asked: run with -p<password>") $(names "$w/out")"

  # -log=FILE: the start with the switches (the password masked), every line
  # shown, the questions asked with their answers, the exit code with its
  # meaning; appended run after run, in UTF-8.
  logf=$w/install.log
  rm -f "$logf"
  rm -rf "$w/lg" && mkdir -p "$w/lg" && printf 'old\n' > "$w/lg/a.txt"
  (cd "$w/lg" && printf '\n\ny\n' | runmod "$w/plain.$ext" "-log=$(path "$logf")" -pHIDDEN > "$w/log" 2>&1)
  check "$kind: -log: the interactive run itself" "0 hello" "$? $(tr -d '\r' < "$w/lg/a.txt")"
  tr -d '\r' < "$logf" > "$w/log.txt"
  for text in "start of the installation" "Installer: " "-p******" "Extracting a.txt" \
              "Question: Replace the existing file? a.txt" "Answer: Yes" "Exit code 0: success"; do
    check "$kind: -log holds: $text" 1 "$(has "$w/log.txt" "$text")"
  done
  check "$kind: -log never holds the password" 0 "$(has "$w/log.txt" HIDDEN)"
  run bad "$w/out" "" -s "-log=$(path "$logf")"
  tr -d '\r' < "$logf" > "$w/log.txt"
  check "$kind: -log appends: two runs, the second's error and exit code" "2 1 1" \
    "$(count "$w/log.txt" "start of the installation") $(has "$w/log.txt" "CRC failed in q.txt") $(has "$w/log.txt" "Exit code 3: damaged data")"
  mkdir -p "$w/u"
  printf 'x' > "$w/u/Grüße €.txt"
  "$K" create -f -m3 --sfx="$sfx" "$w/utf.$ext" -C "$w/u" . > /dev/null 2>&1
  chmod +x "$w/utf.$ext"
  rm -f "$logf"
  run utf "$w/out" "" -s "/LOG=$(path "$logf")"
  check "$kind: /LOG=FILE: names in UTF-8" "0 1" "$rc $(has "$logf" "Extracting Grüße €.txt")"
  # A log that cannot be written is said once; the run goes on.
  run plain "$w/out" "" -s "-log=$(path "$w/no/such/folder/x.log")"
  check "$kind: a log that cannot be written: said once, exit 0, the files" "1 0 $want_tree" \
    "$(count "$w/log" "cannot be written; the installation goes on without it") $rc $(names "$w/out")"
  # The setup program waited for (TempMode) and its exit code.
  prog three 'exit 3'
  pack three "TempMode
Setup=$(progname three)"
  rm -f "$logf"
  mkdir -p "$w/tmp"
  TMPDIR=$w/tmp run three "$w/out" "" -s "-log=$(path "$logf")"
  check "$kind: -log: the setup program and its exit code" "0 1 1" \
    "$rc $(has "$logf" "Setup program started: ") $(has "$logf" "It ended with exit code 3")"
  rm -f "$src/$(progname three)"
  if [ "$kind" = linux ]; then
    # -log alone: named after the installer, in the temporary folder.
    rm -rf "$w/tmp" && mkdir -p "$w/tmp"
    TMPDIR=$w/tmp run plain "$w/out" "" -s -log
    check "$kind: -log alone: plain.log in the temporary folder" "0 1" "$rc $(has "$w/tmp/plain.log" "Exit code 0: success")"
  fi

  # A full disk: the entry is named (never the temporary file), nothing is
  # asked without a terminal, exit 5, and the folders the run made are gone.
  if mkdir -p "$w/full" && mount -t tmpfs -o size=256k tmpfs "$w/full" 2> /dev/null; then
    mkdir -p "$w/bigsrc/sub/deeper"
    head -c 700000 /dev/urandom > "$w/bigsrc/sub/deeper/big.bin"
    "$K" create -f -m0 --sfx="$sfx" "$w/big.$ext" -C "$w/bigsrc" . > /dev/null 2>&1
    chmod +x "$w/big.$ext"
    for s in -s ""; do
      (printf '\n\nr\n' | runmod "$w/big.$ext" $s "-d$(path "$w/full/inst")" > "$w/log" 2>&1)
      rc=$?
      if [ "$kind" = linux ]; then entry=sub/deeper/big.bin; else entry='sub\deeper\big.bin'; fi
      check "$kind: disk full ${s:-interactive}: exit 5, the entry named, no temporary name, no retry asked, no folder left" \
        "5 1 0 0 " "$rc $(has "$w/log" "Write error in the file $entry. Probably the disk is full") $(has "$w/log" "__kel_") $(has "$w/log" "[R]etry") $(names "$w/full")"
    done
    umount "$w/full"
  else
    echo "skip: $kind disk full (a small file system cannot be mounted here)"
  fi

  # A module cut short after itself (a download that stopped early): said
  # before anything is asked, exit 1, for --list, --check and a run.
  if [ "$kind" = linux ]; then module=$NBIN/kelsfx; else module=$WBIN/kelsfx-con.exe; fi
  head -c "$(stat -c %s "$module")" "$w/plain.$ext" > "$w/cut.$ext"
  chmod +x "$w/cut.$ext"
  for a in --list --check ""; do
    run cut "$w/out" "\n\n" $a
    check "$kind: cut installer ${a:-interactive}: exit 1, said, nothing asked, nothing written" "1 1 0 " \
      "$rc $(has "$w/log" "unknown format or damaged") $(grep -c 'Destination folder\|Press Enter' "$w/log") $(names "$w/out")"
  done

  # An installer cut in the middle of its archive (a download that stopped
  # part way), or with a damaged header, is found by a walk of the block
  # headers before anything is asked: the two lines of a damaged archive and
  # nothing else, exit 1, nothing written. The script would ask for the
  # license and the destination. Cut places are taken from the installer's
  # own blocks: inside the second file's header, inside the packed data of
  # the first, the middle and the last file, inside the end block.
  mkdir -p "$w/three"
  head -c 40000 /dev/urandom > "$w/three/1.bin"
  seq 1 30000 > "$w/three/2.txt"
  head -c 30000 /dev/urandom > "$w/three/3.bin"
  printf 'License=Terms\nAccept these terms.\nPath=%s\n' "$(path "$w/by-path")" > "$w/three.script"
  "$K" create -f --order=name --sfx="$sfx" -z "$w/three.script" "$w/three.$ext" -C "$w/three" . > /dev/null 2>&1
  eval "$(blocks "$w/three.$ext")"  # file1 data1 end1 file2 ... end_block
  size=$(stat -c %s "$w/three.$ext")
  cuts="header:$((file2 + 20)) first:$(( (data1 + end1) / 2 )) middle:$(( (data2 + end2) / 2 ))
        last:$(( (data3 + end3) / 2 )) last-byte:$((end_block - 1)) end-block:$((size - 3))"
  for c in $cuts; do
    head -c "${c#*:}" "$w/three.$ext" > "$w/cut.$ext" && chmod +x "$w/cut.$ext"
    for a in --list --check -s ""; do
      run cut "$w/out" "a\n\n\n" $a
      check "$kind: cut ${c%%:*} ${a:-interactive}: exit 1, the damaged archive said and nothing else, nothing written" \
        "1 The archive is either in unknown format or damaged|Unexpected end of archive| <missing>" \
        "$rc $(tr -d '\r' < "$w/log" | sed 's/^Error: //' | tr '\n' '|') $(names "$w/out")$(names "$w/by-path")"
    done
  done
  # Cut right before the end block every entry is there: the format reads an
  # archive without one as ending after its last block.
  head -c "$end_block" "$w/three.$ext" > "$w/cut.$ext"
  run cut "$w/out" "" --check -s
  check "$kind: cut right before the end block: every entry checks" "0 1" "$rc $(has "$w/log" "checked, no errors")"
  # A header whose CRC does not match: named, before anything is asked.
  cp "$w/three.$ext" "$w/cut.$ext"
  printf 'X' | dd of="$w/cut.$ext" bs=1 seek=$((file3 + 12)) conv=notrunc status=none
  run cut "$w/out" "a\n\n\n"
  check "$kind: damaged header: exit 1, named, nothing asked" "1 1 0 <missing>" \
    "$rc $(has "$w/log" 'The file "3.bin" header is corrupt') $(grep -c 'Terms\|Destination\|Press Enter' "$w/log") $(names "$w/by-path")"
  # Encrypted headers: the password comes first, then the walk.
  "$K" create -f --order=name -hpSECRET --sfx="$sfx" "$w/hidden.$ext" -C "$w/three" . > /dev/null 2>&1
  if [ "$kind" = linux ]; then module=$NBIN/kelsfx; else module=$WBIN/kelsfx-con.exe; fi
  msize=$(stat -c %s "$module")
  head -c $(( msize + ($(stat -c %s "$w/hidden.$ext") - msize) * 6 / 10 )) "$w/hidden.$ext" > "$w/cut.$ext"
  run cut "$w/out" "" --list -pSECRET
  check "$kind: encrypted headers, archive cut at 60 %: --list exit 1, said, nothing listed" "1 1 0" \
    "$rc $(has "$w/log" "Unexpected end of archive") $(grep -c '2.txt' "$w/log")"
  run hidden "$w/out" "" --list -pSECRET
  check "$kind: encrypted headers whole: --list lists" "0 1" "$rc $(grep -c '2.txt' "$w/log")"

  # Words on the console: paths in the system's form in the questions and
  # the errors; --check -s shows failures and the verdict only.
  rm -rf "$w/rq" && mkdir -p "$w/rq/doc" && printf 'old\n' > "$w/rq/doc/numbers.txt"
  (printf '\n\nn\n' | runmod "$w/plain.$ext" "-d$(path "$w/rq")" > "$w/log" 2>&1)
  if [ "$kind" = linux ]; then shown=doc/numbers.txt; other='doc\numbers.txt'; else shown='doc\numbers.txt'; other=doc/numbers.txt; fi
  check "$kind: the replace question names $shown" "1 0" "$(has "$w/log" "$shown") $(has "$w/log" "$other")"
  run plain "$w/out" "" --check -s
  check "$kind: --check -s: the verdict, no Testing lines" "0 1 0" \
    "$rc $(has "$w/log" "checked, no errors") $(has "$w/log" "Testing")"
  run bad "$w/out" "" --check -s
  check "$kind: --check -s of a damaged file: the failure, no Testing lines" "3 1 0" \
    "$rc $(has "$w/log" "CRC failed in q.txt") $(has "$w/log" "Testing")"
  mkdir -p "$w/bad2/sub"
  cp "$w/bad/q.txt" "$w/bad2/sub/q.txt"
  "$K" create -f -m0 --sfx="$sfx" "$w/bad2.$ext" -C "$w/bad2" . > /dev/null 2>&1
  chmod +x "$w/bad2.$ext"
  offset=$(grep -obUa QQQQQQQQ "$w/bad2.$ext" | head -1 | cut -d: -f1)
  printf 'R' | dd of="$w/bad2.$ext" bs=1 seek=$((offset + 100)) conv=notrunc status=none
  run bad2 "$w/out" "" -s
  if [ "$kind" = linux ]; then shown=sub/q.txt; else shown='sub\q.txt'; fi
  check "$kind: a CRC error names $shown" "3 1" "$rc $(has "$w/log" "CRC failed in $shown")"
  if [ "$kind" = linux ]; then windows=0; else windows=1; fi
  rm -rf "$w/out" && mkdir -p "$w/out" && : > "$w/out/doc"
  (cd "$w/out" && runmod "$w/skip.$ext" -s < /dev/null > "$w/log" 2>&1)
  check "$kind: the closing message for files not created names Windows only there" "9 $windows" \
    "$? $(has "$w/log" "reboot Windows")"
done

finish "session tests"
