#!/bin/bash
# The Linux module run as root on a machine other users share. A second user
# (nobody, through setpriv) prepares hostile set-ups or is the one who runs
# the installer, and each case checks that nothing of the other user's is
# trusted: the TempMode folder, Delete through a linked folder, settings from
# XDG variables and user-dirs.dirs, stored modes and the umask, control
# characters on the terminal, a quote in a -p password, and launchers of
# other programs.
#
# Needs root (CI runs as root) and setpriv (util-linux); without them it says
# so and passes nothing. Usage: shared-machine-tests.sh [NATIVE_BIN]
# (default build/native/bin or $KEL_NATIVE_BIN). Prints a summary; exits
# non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
K=$NBIN/kelpack
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null; then
  echo "skip: shared-machine tests need root and setpriv"
  echo "shared-machine tests: 0 passed, 0 failed"
  exit 0
fi
# The second user.
NB=(setpriv --reuid=65534 --regid=65534 --clear-groups)
kel_scratch shared
[ -n "${KEL_KEEP:-}" ] && trap - EXIT
chmod 755 "$T"
# A folder of the second user.
nbdir() { mkdir -p "$@" && chown 65534:65534 "$@"; }

src=$T/src
mkdir -p "$src"
printf 'hello\n' > "$src/a.txt"
printf '#!/bin/sh\nprintf "%%s %%s\\n" "$(stat -c "%%U %%a" .)" "$(pwd)" > "$SETUP_MARK"\nprintf "%%s\\n" "$sfxcmd" >> "$SETUP_MARK"\n' \
  > "$src/setup.sh"
# pack NAME SCRIPT [KELPACK OPTIONS...]: an installer every user may run.
pack() {
  local name=$1 script=$2
  shift 2
  printf '%s\n' "$script" > "$T/$name.script"
  "$K" create -f -m3 "$@" --sfx=linux -z "$T/$name.script" "$T/$name.run" -C "$src" . > /dev/null 2>&1
  chmod 755 "$T/$name.run"
}

# ---- 1. TempMode never ends in a folder it did not make ----
# The other user took every name a numbered search could reach (the folder
# is so long that "KelSFX10" would not fit in a path, and no folder with a
# longer name can be made there either); a folder of theirs must never be
# used instead: the run stops with a reason and exit code 9.
pack temp "TempMode
Setup=setup.sh"
long=$T
while [ $((1015 - ${#long})) -gt 202 ]; do long=$long/$(printf 'a%.0s' $(seq 200)); done
long=$long/$(printf 'b%.0s' $(seq $((1015 - ${#long} - 1))))
mkdir -p "$long" && chmod 1777 "$long"
for n in 0 1 2 3 4 5 6 7 8; do "${NB[@]}" mkdir -m 777 "$long/KelSFX$n"; done
"${NB[@]}" ln -s "$T/nowhere" "$long/KelSFX9"
mkdir -p "$T/t1" && rm -f "$T/mark1"
(cd "$T/t1" && TMPDIR=$long SETUP_MARK=$T/mark1 "$T/temp.run" -s > "$T/log" 2>&1)
check "TempMode, no folder of its own: exit 9" 9 "$?"
check "TempMode, no folder of its own: the reason" 1 "$(grep -c 'Cannot create folder' "$T/log")"
check "TempMode, no folder of its own: nothing in the other user's folder" "" "$(names "$long/KelSFX0")"
check "TempMode, no folder of its own: no setup program ran" 0 "$([ -e "$T/mark1" ] && echo 1 || echo 0)"
# An ordinary run: the folder the setup program runs in is root's, mode 700,
# and gone afterwards.
shared=$T/sharedtmp
mkdir -p "$shared" && chmod 1777 "$shared"
"${NB[@]}" mkdir -m 777 "$shared/KelSFX0"
(cd "$T/t1" && TMPDIR=$shared SETUP_MARK=$T/mark1 "$T/temp.run" -s > "$T/log" 2>&1)
check "TempMode: exit 0" 0 "$?"
read -r owner mode folder < "$T/mark1"
check "TempMode: the setup program ran in a folder of root, mode 700" "root 700" "$owner $mode"
check "TempMode: a new folder under TMPDIR, not the other user's" "$shared yes" \
  "$(dirname "$folder") $([ "$folder" != "$shared/KelSFX0" ] && echo yes)"
check "TempMode: folder removed, the other user's untouched" "./KelSFX0 " "$(names "$shared")"

# ---- 2. Delete never passes through a linked folder ----
pack del "Delete=link/*
Delete=link/keep.txt"
mkdir -p "$T/outside" "$T/d2"
printf 'keep\n' > "$T/outside/keep.txt"
ln -s ../outside "$T/d2/link"
"$T/del.run" -s "-d$T/d2" > "$T/log" 2>&1
check "Delete through a linked folder: exit 0" 0 "$?"
check "Delete through a linked folder: the files outside stay" "./keep.txt " "$(names "$T/outside")"

# ---- 3. Settings of another user are not trusted ----
# The installer is run by the second user; the XDG folders belong to someone
# else (root here) and hold a planted destination, a desktop line with a
# command, and a menu folder linked to the victim's own launchers.
victim=$T/victim
nbdir "$victim" "$victim/apps" "$T/out3" "$T/by-path"
printf '[Desktop Entry]\nName=Mine\n' > "$victim/apps/Victim.desktop"
chown 65534:65534 "$victim/apps/Victim.desktop"
planted=$T/planted
mkdir -p "$planted/config/kelsfx" "$planted/data" "$planted/elsewhere"
chmod 777 "$planted/elsewhere"
printf '%s=%s\n' "${T//\//%}%by-path" "$planted/elsewhere" > "$planted/config/kelsfx/destinations"
printf 'XDG_DESKTOP_DIR="$(touch %s)"\n' "$T/out3/ran" > "$planted/config/user-dirs.dirs"
ln -s "$victim/apps" "$planted/data/applications"
chmod -R a+rX "$planted"
pack xdg "Path=$T/by-path
SavePath
Shortcut=P,a.txt,,,Victim.desktop
Shortcut=D,a.txt,,,Here"
(cd "$T/out3" && HOME=$victim XDG_CONFIG_HOME=$planted/config XDG_DATA_HOME=$planted/data \
  "${NB[@]}" "$T/xdg.run" -s > "$T/log" 2>&1 < /dev/null)
check "another user's XDG folders: exit 0" 0 "$?"
check "another user's XDG folders: the planted destination is not used" "0 ./a.txt ./setup.sh " \
  "$(ls -A "$planted/elsewhere" | wc -l) $(names "$T/by-path")"
check "another user's XDG folders: user-dirs.dirs never ran" 0 "$([ -e "$T/out3/ran" ] && echo 1 || echo 0)"
check "another user's XDG folders: the linked menu folder is not written" "./Victim.desktop Mine" \
  "$(names "$victim/apps")$(sed -n 2p "$victim/apps/Victim.desktop" | cut -d= -f2)"
check "another user's XDG folders: the user's own folders are used" 1 \
  "$(grep -c X-KelSFX-Launcher "$victim/.local/share/applications/Victim.desktop" 2>/dev/null)"
check "another user's XDG folders: the destination is remembered at home" 1 \
  "$(grep -c "by-path=$T/by-path" "$victim/.config/kelsfx/destinations" 2>/dev/null)"

# ---- 4. Stored modes: umask, and never group/other-writable as root ----
mkdir -p "$T/msrc/open"
printf 'x\n' > "$T/msrc/open/file"
chmod 666 "$T/msrc/open/file"
chmod 777 "$T/msrc/open"
printf 'SharedWrite\n' > "$T/shared.script"
"$K" create -f -m0 --sfx=linux "$T/modes.run" -C "$T/msrc" . > /dev/null 2>&1
"$K" create -f -m0 --sfx=linux -z "$T/shared.script" "$T/shared.run" -C "$T/msrc" . > /dev/null 2>&1
for c in "modes 077 700 600" "modes 000 755 644" "shared 000 777 666"; do
  read -r name mask dmode fmode <<< "$c"
  rm -rf "$T/m4"
  (umask "$mask" && "$T/$name.run" -s "-d$T/m4" > "$T/log" 2>&1)
  check "modes as root, umask $mask, $name: folder and file" "$dmode $fmode" \
    "$(stat -c %a "$T/m4/open") $(stat -c %a "$T/m4/open/file")"
done

# ---- 5. Control characters never reach the terminal ----
printf 'Title=Evil\033]0;owned\007\nText=Agree\033[8m hidden\n' > "$T/esc.script"
"$K" create -f -m0 --sfx=linux -z "$T/esc.script" "$T/esc.run" -C "$src" a.txt > /dev/null 2>&1
mkdir -p "$T/d5"
(cd "$T/d5" && printf '\n\n' | "$T/esc.run" > "$T/log" 2>&1)
check "escapes: exit 0" 0 "$?"
check "escapes: no ESC or BEL byte shown" 0 "$(tr -cd '\033\007' < "$T/log" | wc -c)"
check "escapes: shown escaped" "2" "$(grep -c -e 'Evil\\x1B]0;owned\\x07' -e 'Agree\\x1B\[8m hidden' "$T/log")"

# ---- 6. A quote in a -p password ----
pass6='ab"c d'
printf 'Setup=setup.sh\n' > "$T/pw.script"
"$K" create -f -m3 "-p$pass6" --sfx=linux -z "$T/pw.script" "$T/pw.run" -C "$src" . > /dev/null 2>&1
rm -f "$T/mark6"
SETUP_MARK=$T/mark6 "$T/pw.run" -s "-d$T/d6" "-p$pass6" > "$T/log" 2>&1
check "password with a quote: exit 0" 0 "$?"
check "password with a quote: extracted" "hello" "$(cat "$T/d6/a.txt" 2>/dev/null)"
for _ in $(seq 1 50); do [ -s "$T/mark6" ] && break; sleep 0.1; done
check "password with a quote: sfxcmd quoted, the value masked whole" \
  "$T/pw.run -s -d$T/d6 '-p******'" "$(sed -n 2p "$T/mark6" 2>/dev/null)"

# ---- 7. A launcher of another program is left alone and reported ----
home7=$T/home7
nbdir "$home7" "$home7/.local" "$home7/.local/share" "$home7/.local/share/applications" "$T/out7"
printf '[Desktop Entry]\nName=Victim\nExec=victim\n' > "$home7/.local/share/applications/Victim.desktop"
chown 65534:65534 "$home7/.local/share/applications/Victim.desktop"
pack launcher "Shortcut=P,a.txt,,,Victim.desktop
Shortcut=P,a.txt,,,Ours"
(cd "$T/out7" && HOME=$home7 "${NB[@]}" "$T/launcher.run" -s2 > "$T/log" 2>&1 < /dev/null)
check "another program's launcher: exit 1 (warning)" 1 "$?"
check "another program's launcher: unchanged" "$(printf '[Desktop Entry]\nName=Victim\nExec=victim')" \
  "$(cat "$home7/.local/share/applications/Victim.desktop")"
check "another program's launcher: reported" 1 "$(grep -c 'Not replaced.*Victim.desktop' "$T/log")"
check "another program's launcher: ours written" 1 \
  "$(grep -c X-KelSFX-Launcher "$home7/.local/share/applications/Ours.desktop" 2>/dev/null)"

# ---- 8. Programs started as root: only from files and folders no other user can change ----
# The module under test is $NBIN/kelsfx, or KEL_SFX_MODULE (to show that an
# older module loses these races).
MOD=${KEL_SFX_MODULE:-$NBIN/kelsfx}
# packm NAME SCRIPT: an installer of $src with module MOD.
packm() {
  printf '%s\n' "$2" > "$T/$1.script"
  "$K" create -f -m3 --sfx="$MOD" -z "$T/$1.script" "$T/$1.run" -C "$src" . > /dev/null 2>&1
  chmod 755 "$T/$1.run"
}
# The other user's program: it leaves a mark only root could write.
# (touch by its full path: the PATH case below puts the other user's folder
# first.)
printf '#!/bin/sh\n%s "%s/owned-$(basename "$(pwd)")"\n' "$(command -v touch)" "$T" > "$T/payload"
chmod 644 "$T/payload"

# Row 1: Presetup planted beforehand in a folder the other user prepared.
packm pre "Presetup=prepare.sh"
wins=0 codes=
for i in 1 2 3; do
  nbdir "$T/pre$i"
  "${NB[@]}" cp "$T/payload" "$T/pre$i/prepare.sh"
  "$T/pre.run" -s "-d$T/pre$i" > "$T/log" 2>&1
  codes="$codes$? "
  [ -e "$T/owned-pre$i" ] && wins=$((wins + 1))
done
check "planted Presetup in another user's folder: the other user's program ran (of 3)" 0 "$wins"
check "planted Presetup: exit 2 each time" "2 2 2 " "$codes"
check "planted Presetup: the reason" 1 \
  "$(grep -c "Not started: .*prepare.sh (other users can change the folder $T/pre3)" "$T/log")"
check "planted Presetup: the files are still extracted" "hello" "$(cat "$T/pre3/a.txt" 2>/dev/null)"

# Row 2: Setup renamed over right after the module put it in place, by a
# racer of the other user watching the folder (inotify).
if cc -O2 -o "$T/swap_racer" "$root/tests/racer/swap_racer.c" 2> "$T/cc.log"; then
  packm race "Setup=setup.sh"
  wins=0 swapped=0 codes=
  for i in $(seq 1 ${KEL_RACE_ROUNDS:-8}); do
    d=$T/race$i
    nbdir "$d"
    rm -f "$T/racer.out"
    "${NB[@]}" "$T/swap_racer" "$d" setup.sh "$T/payload" 20 50 > "$T/racer.out" 2>&1 &
    racer=$!
    for _ in $(seq 1 50); do grep -q ready "$T/racer.out" 2>/dev/null && break; sleep 0.1; done
    SETUP_MARK=$T/mark8 "$T/race.run" -s "-d$d" > "$T/log" 2>&1
    codes="$codes$? "
    kill "$racer" 2> /dev/null
    wait "$racer" 2> /dev/null
    for _ in $(seq 1 20); do [ -e "$T/owned-race$i" ] && break; sleep 0.05; done
    [ -e "$T/owned-race$i" ] && wins=$((wins + 1))
    [ "$(tail -1 "$T/racer.out")" != 0 ] && swapped=$((swapped + 1))
  done
  echo "setup race: $swapped rounds swapped, the other user won $wins"
  check "Setup swapped by a racer: the other user's program ran" 0 "$wins"
  check "Setup swapped by a racer: refused with exit 2 each round" \
    "$(printf '2 %.0s' $(seq 1 ${KEL_RACE_ROUNDS:-8}))" "$codes"
  check "Setup swapped by a racer: the reason" 1 \
    "$(grep -c "Not started: .*setup.sh (other users can change the folder $T/race" "$T/log")"
else
  check "the racer compiles" "" "$(cat "$T/cc.log")"
fi

# Root's own folders: each kind of program still starts, through its checked
# descriptor: a ".sh" file (through /bin/sh, $0 its name), a "#!" program, a
# binary, each with its parameters.
mkdir -p "$T/own8/bin"
printf '#!/bin/sh\nprintf "%%s|%%s|%%s\\n" "$(basename "$0")" "$1" "$sfxcmd" > "$SETUP_MARK.$(basename "$0")"\n' \
  > "$src/run.sh"
printf '#!/bin/sh\nprintf "%%s|%%s\\n" "$0" "$1" > "$SETUP_MARK.tool"\n' > "$src/tool"
chmod 755 "$src/tool"
cp "$(command -v touch)" "$src/bin-touch"
packm own "Setup=tool \"one two\"
Setup=run.sh x
Setup=bin-touch setup-ran"
rm -f "$T"/mark8.*
SETUP_MARK=$T/mark8 "$T/own.run" -s "-d$T/own8" > "$T/log" 2>&1
check "root's own folder: exit 0" 0 "$?"
check "root's own folder: the .sh program ran with \$0 and its parameter" "run.sh|x|$T/own.run -s -d$T/own8" \
  "$(cat "$T/mark8.run.sh" 2>/dev/null)"
# A "#!" program read by its interpreter through its descriptor: $0 is /dev/fd/N.
check "root's own folder: the #! program ran with its parameter" "/dev/fd/N|one two" \
  "$(sed 's|^/dev/fd/[0-9]*|/dev/fd/N|' "$T/mark8.tool" 2>/dev/null)"
for _ in $(seq 1 20); do [ -e "$T/own8/setup-ran" ] && break; sleep 0.1; done
check "root's own folder: the binary ran with its parameter" 1 "$([ -e "$T/own8/setup-ran" ] && echo 1)"
check "root's own folder: nothing refused" 0 "$(grep -c 'Not started' "$T/log")"
# A program file that others may write is refused, in a folder of root's.
mkdir -p "$T/own9" && printf '#!/bin/sh\ntouch "%s/owned-own9"\n' "$T" > "$T/own9/planted"
chmod 757 "$T/own9/planted"
packm own9 "Presetup=planted"
"$T/own9.run" -s "-d$T/own9" > "$T/log" 2>&1
check "a program file others may write: exit 2, not run" "2 0" "$? $([ -e "$T/owned-own9" ] && echo 1 || echo 0)"
check "a program file others may write: the reason" 1 \
  "$(grep -c "other users can change the file $T/own9/planted" "$T/log")"
# A bare name that is no file in the destination is looked up on PATH and
# checked there: a folder of the other user's first on PATH is refused.
nbdir "$T/nbbin"
"${NB[@]}" cp "$T/payload" "$T/nbbin/touch" && chmod 755 "$T/nbbin/touch"
packm path8 "Setup=touch from-path"
for c in "system 0 1" "other 2 0"; do
  read -r which code ran <<< "$c"
  rm -rf "$T/p8$which"
  if [ "$which" = other ]; then p=$T/nbbin:$PATH; else p=$PATH; fi
  PATH=$p "$T/path8.run" -s "-d$T/p8$which" > "$T/log" 2>&1
  rc=$?
  for _ in $(seq 1 20); do [ -e "$T/p8$which/from-path" ] && break; sleep 0.1; done
  check "a program on PATH, $which folder first: exit code, ran" "$code $ran" \
    "$rc $([ -e "$T/p8$which/from-path" ] && echo 1 || echo 0)"
done
check "a program on PATH in the other user's folder: not run" 0 "$([ -e "$T/owned-p8other" ] && echo 1 || echo 0)"

# A program reached through a link: followed when the link is root's,
# refused when it is the other user's (who could point it elsewhere).
mkdir -p "$T/links8"
ln -s "$T/own8" "$T/links8/via-root"
ln -s "$T/own8" "$T/links8/via-nb" && chown -h 65534:65534 "$T/links8/via-nb"
for c in "via-root 0 0" "via-nb 2 1"; do
  read -r link code refused <<< "$c"
  packm "$link" "Presetup=$T/links8/$link/tool \"$link\""
  rm -f "$T/mark8.tool"
  SETUP_MARK=$T/mark8 "$T/$link.run" -s "-d$T/d8$link" > "$T/log" 2>&1
  rc=$?
  check "a program through $link: exit code, ran, refused" "$code $((1 - refused)) $refused" \
    "$rc $(grep -c "|$link\$" "$T/mark8.tool" 2>/dev/null || echo 0) $(grep -c "(the link $T/links8/$link belongs to another user)" "$T/log")"
done
# Without /dev/fd (an empty /dev in a mount namespace of its own): a ".sh"
# file still runs (its text goes to the shell), a "#!" program cannot be
# started through its descriptor and is refused with the reason. (The module
# itself needs /proc to find its own file.)
if unshare -m --propagation private true 2> /dev/null; then
  rm -rf "$T/own10" "$T"/mark8.*
  SETUP_MARK=$T/mark8 unshare -m --propagation private sh -c \
    'mount -t tmpfs none /dev && exec "$0" -s "-d$1"' "$T/own.run" "$T/own10" > "$T/log" 2>&1
  check "without /dev/fd: exit 2" 2 "$?"
  check "without /dev/fd: the .sh program ran" 1 "$(grep -c '^run.sh|x|' "$T/mark8.run.sh" 2>/dev/null)"
  check "without /dev/fd: the #! program refused with the reason" "0 1" \
    "$([ -e "$T/mark8.tool" ] && echo 1 || echo 0) $(grep -c 'tool (.*/dev/fd (/proc) is missing' "$T/log")"
else
  echo "skip: no mount namespaces here (unshare -m)"
fi

# ---- 9. A destination that is a link ----
mkdir -p "$T/target9" "$T/links9"
nbdir "$T/nbtarget9"
ln -s "$T/target9" "$T/nblink9" && chown -h 65534:65534 "$T/nblink9"  # the other user's link to root's folder
ln -s "$T/nbtarget9" "$T/links9/to-nb"           # root's link to the other user's folder
ln -s "$T/target9" "$T/links9/to-root"           # root's link to root's folder
pack link9 ""
for c in "nblink9 1 target9 link.of.another.user" "links9/to-nb 1 nbtarget9 belongs.to.another.user" \
         "links9/to-root 0 target9 -"; do
  read -r link code dir reason <<< "$c"
  rm -rf "$T/target9"/* "$T/nbtarget9"/*
  "$T/link9.run" -s "-d$T/$link" > "$T/log" 2>&1
  rc=$?
  check "destination link $link: exit code, extracted into $dir" "$code $([ "$code" = 0 ] && echo yes || echo no)" \
    "$rc $([ -e "$T/$dir/a.txt" ] && echo yes || echo no)"
  [ "$reason" != - ] && check "destination link $link: the reason" 1 "$(grep -c "${reason//./ }" "$T/log")"
done

finish "shared-machine tests"
