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

finish "shared-machine tests"
