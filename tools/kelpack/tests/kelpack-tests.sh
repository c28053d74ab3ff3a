#!/bin/sh
# kelpack create / list / test round trips and refusals.
# Usage: kelpack-tests.sh PATH-TO-KELPACK [quick]
# "quick" (the sanitizer build, several times slower) keeps one level of the
# thread matrix, leaves out the large-file memory checks, and takes the
# shell (about 1 MB of x86-64 code) as the program to pack instead of the
# sanitizer build's kelpack itself (tens of MB).
set -u
K="$1"
QUICK=${2:-}
# PROG: an x86 program for the filter and thread checks.
PROG=$K
[ "$QUICK" = quick ] && PROG=$(command -v bash)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected [$2], got [$3]"
    fails=$((fails + 1))
  else
    echo "ok: $1"
  fi
}

mkdir -p "$T/src/sub/deep" "$T/src/empty"
printf 'hello\n' > "$T/src/a.txt"
seq 1 20000 > "$T/src/sub/numbers.txt"
head -c 70000 /dev/urandom > "$T/src/sub/random.bin"
: > "$T/src/zero"
printf 'x' > "$T/src/sub/deep/Grüße €.txt"
ln -s ../a.txt "$T/src/sub/link-to-a"
ln -s .. "$T/src/sub/deep/loop"
printf 'Title=Test\r\nPath=%%ProgramFiles%%\\x\r\n' > "$T/ascii.txt"
printf 'Title=Größe\n' > "$T/utf8.txt"

# Every method, solid and not, with both comment kinds: test must pass.
for m in 0 1 3 5; do
  for s in "" "-s"; do
    "$K" create -m$m $s -z "$T/utf8.txt" "$T/a$m$s.kel" -C "$T/src" . >/dev/null 2>"$T/err"
    check "create -m$m $s reports the loop only" "1 1" "$? $(grep -c 'loop' "$T/err")"
    "$K" test "$T/a$m$s.kel" >/dev/null 2>&1
    check "test -m$m $s" 0 $?
  done
done

# list shows the entries under their stored names, with "/" on POSIX.
"$K" list "$T/a3.kel" > "$T/list"
check "list has the Unicode name" 1 "$(grep -c 'sub/deep/Grüße €.txt' "$T/list")"
check "link stored as its target" 1 "$(grep -c ' 6 .*sub/link-to-a$' "$T/list")"
check "folder entry" 1 "$(grep -c 'empty/$' "$T/list")"
check "loop folder not stored" 0 "$(grep -c 'loop' "$T/list")"

# tar-like naming: the last component of each PATH.
"$K" create "$T/named.kel" "$T/src/sub" >/dev/null 2>&1
check "PATH stored under its last component" 1 "$("$K" list "$T/named.kel" | grep -c ' sub/numbers.txt$')"

# A damaged byte in packed data: test reports exit 3. The byte is inverted,
# so that it changes whatever the random data put there.
cp "$T/a3.kel" "$T/bad.kel"
size=$(wc -c < "$T/bad.kel")
byte=$(od -An -tu1 -j $((size - 400)) -N1 "$T/bad.kel" | tr -d ' ')
printf "\\$(printf %03o $((byte ^ 255)))" | dd of="$T/bad.kel" bs=1 seek=$((size - 400)) conv=notrunc 2>/dev/null
"$K" test "$T/bad.kel" >/dev/null 2>&1
check "damaged archive gives exit 3" 3 $?

# Existing output refused without -f, replaced with it; no temporary left.
"$K" create "$T/a3.kel" "$T/src/a.txt" >/dev/null 2>&1
check "existing output refused" 2 $?
"$K" create -f "$T/a3.kel" "$T/src/a.txt" >/dev/null 2>&1
check "-f replaces" 0 $?
check "no temporary file left" 0 "$(ls "$T" | grep -c tmp)"

# An input that cannot be read stops the run before anything is written,
# naming it with the system's reason; an old OUTPUT stays as it was.
# --ignore-missing skips it with a warning (exit 1).
cp "$T/a3.kel" "$T/keep.kel"
"$K" create -f "$T/keep.kel" "$T/src/a.txt" "$T/nonexistent" >/dev/null 2>"$T/err"
check "missing input: exit 2, named with its reason, old OUTPUT untouched" "2 1 1" \
  "$? $(grep -c "nonexistent: No such file or directory" "$T/err") $(cmp -s "$T/a3.kel" "$T/keep.kel" && echo 1)"
"$K" create "$T/missing.kel" "$T/src/a.txt" "$T/nonexistent" >/dev/null 2>&1
check "missing input: no OUTPUT written" "2 no" "$? $([ -e "$T/missing.kel" ] && echo yes || echo no)"
"$K" create --ignore-missing "$T/missing.kel" "$T/src/a.txt" "$T/nonexistent" >/dev/null 2>&1
check "--ignore-missing: exit 1, the rest written" "1 0" "$? $("$K" test "$T/missing.kel" >/dev/null 2>&1; echo $?)"

# Self-extracting files: a module too large for the search range is refused
# and nothing is written; a small one gives an sfx that list and test read.
head -c 524273 /dev/zero > "$T/big.mod"
"$K" create --sfx="$T/big.mod" "$T/big.sfx" "$T/src/a.txt" >/dev/null 2>&1
check "module beyond the search range refused" "2 no" "$? $([ -e "$T/big.sfx" ] && echo yes || echo no)"
head -c 103424 /dev/zero > "$T/small.mod"
"$K" create --sfx="$T/small.mod" -z "$T/ascii.txt" "$T/x.sfx" -C "$T/src" . >/dev/null 2>&1
check "sfx written" 1 $?
check "sfx is executable" yes "$([ -x "$T/x.sfx" ] && echo yes || echo no)"
"$K" test "$T/x.sfx" >/dev/null 2>&1
check "sfx tests clean" 0 $?
check "sfx archive at 103424" "Kel!" "$(dd if="$T/x.sfx" bs=1 skip=103424 count=4 2>/dev/null)"
printf 'Kel!\032\007\000' > "$T/sig.mod"
"$K" create --sfx="$T/sig.mod" "$T/sig.sfx" "$T/src/a.txt" >/dev/null 2>&1
check "module holding the signature refused" 2 $?

# --salt-per-file needs a password; with one it packs.
"$K" create --salt-per-file "$T/salt.kel" "$T/src/a.txt" >/dev/null 2>&1
check "--salt-per-file without -p refused" 2 $?
"$K" create --salt-per-file -psecret "$T/salt.kel" "$T/src/a.txt" >/dev/null 2>&1
check "--salt-per-file with -p" 0 $?

# A bad option is a usage error.
"$K" create -m9 "$T/m9.kel" "$T/src" >/dev/null 2>&1
check "bad method refused" 2 $?

# PPM: every method choice, solid and not, must test clean; auto never packs
# larger than LZ alone; the PPM switches refuse values they cannot write.
for m in lz ppm auto; do
  for s in "" "-s"; do
    "$K" create --method=$m --ppm-order=8 --ppm-mem=4 $s "$T/p$m$s.kel" -C "$T/src" . >/dev/null 2>&1
    check "create --method=$m $s" 1 $?
    "$K" test "$T/p$m$s.kel" >/dev/null 2>&1
    check "test --method=$m $s" 0 $?
  done
done
check "auto not larger than lz" 1 "$([ "$(wc -c < "$T/pauto.kel")" -le "$(wc -c < "$T/plz.kel")" ] && echo 1)"
mkdir -p "$T/prose"
awk 'BEGIN { srand(7); split("the of and to in a is that for it as was with be by on not he this are or his from at which archive window decoder symbol memory volume program setup", w, " ");
             for (i = 0; i < 60000; i++) printf "%s%s", w[int(rand() * 35) + 1], (i % 11 == 10) ? ".\n" : " " }' > "$T/prose/words.txt"
"$K" create -m5 --method=lz "$T/prose-lz.kel" "$T/prose" >/dev/null 2>&1
"$K" create -m5 "$T/prose-auto.kel" "$T/prose" >/dev/null 2>&1
"$K" test "$T/prose-auto.kel" >/dev/null 2>&1
check "test prose with -m5" 0 $?
check "-m5 takes PPM for prose: smaller than lz" 1 \
  "$([ "$(wc -c < "$T/prose-auto.kel")" -lt "$(wc -c < "$T/prose-lz.kel")" ] && echo 1)"
for bad in --method=zip --ppm-order=1 --ppm-order=65 --ppm-mem=0 --ppm-mem=257 --ppm-mem=x; do
  "$K" create $bad "$T/bad$bad.kel" "$T/src/a.txt" >/dev/null 2>&1
  check "refused $bad" 2 $?
done

# Filters: kelpack itself is x86 code. Every choice, solid and not, with two
# copies of it (a solid stream reuses the filter numbers of the first file)
# and the other files, must test clean; by content they shrink the program,
# at every level.
mkdir -p "$T/code"
cp "$PROG" "$T/code/one"
cp "$PROG" "$T/code/two"
cp "$T/src/sub/numbers.txt" "$T/src/sub/random.bin" "$T/code/"
for f in off auto e8e9 e8 delta:4 e8e9,delta rgb,audio audio:4; do
  for s in "" "-s"; do
    "$K" create -m3 --method=lz --filters=$f $s "$T/f$f$s.kel" -C "$T/code" . >/dev/null 2>&1
    check "create --filters=$f $s" 0 $?
    "$K" test "$T/f$f$s.kel" >/dev/null 2>&1
    check "test --filters=$f $s" 0 $?
  done
done
check "filters by content make the program smaller" 1 \
  "$([ "$(wc -c < "$T/fauto.kel")" -lt "$(wc -c < "$T/foff.kel")" ] && echo 1)"
check "filters by content are the default at -m3" 1 \
  "$("$K" create -m3 --method=lz "$T/fdefault.kel" -C "$T/code" . >/dev/null 2>&1 && cmp -s "$T/fdefault.kel" "$T/fauto.kel" && echo 1)"
for m in 1 2; do
  "$K" create -m$m --method=lz "$T/m$m-auto.kel" "$T/code/one" >/dev/null 2>&1
  "$K" create -m$m --method=lz --filters=off "$T/m$m-off.kel" "$T/code/one" >/dev/null 2>&1
  "$K" test "$T/m$m-auto.kel" >/dev/null 2>&1
  check "filters by content at -m$m test clean and shrink the program" "0 1" \
    "$? $([ "$(wc -c < "$T/m$m-auto.kel")" -lt "$(wc -c < "$T/m$m-off.kel")" ] && echo 1)"
  "$K" create -m$m --method=lz --filters=e8e9 "$T/m$m-e8e9.kel" "$T/code/one" >/dev/null 2>&1
  "$K" test "$T/m$m-e8e9.kel" >/dev/null 2>&1
  check "forced e8e9 at -m$m tests clean and differs" "0 1" \
    "$? $(cmp -s "$T/m$m-e8e9.kel" "$T/m$m-off.kel" || echo 1)"
done
# PPM (auto method) entries and LZ entries with filters in one archive.
"$K" create -m3 "$T/fmixed.kel" "$T/code" "$T/prose" >/dev/null 2>&1
"$K" test "$T/fmixed.kel" >/dev/null 2>&1
check "test filters with auto method" 0 $?
# A list of two filters applies both, one after the other: the program
# tests clean, and its archive is neither one's alone.
for f in delta:2,e8e9 delta:2 e8e9; do
  "$K" create -m1 --method=lz --filters=$f "$T/c$f.kel" "$T/code/one" >/dev/null 2>&1
  check "create -m1 --filters=$f" 0 $?
done
"$K" test "$T/cdelta:2,e8e9.kel" >/dev/null 2>&1
check "test --filters=delta:2,e8e9" 0 $?
for one in delta:2 e8e9; do
  check "delta:2,e8e9 differs from $one alone" 1 "$(cmp -s "$T/cdelta:2,e8e9.kel" "$T/c$one.kel" || echo 1)"
done
for bad in --filters=zip --filters= --filters=delta:0 --filters=delta:33 --filters=e8e9,,delta \
           --filters=e8,e8e9 --filters=delta,delta:2; do
  "$K" create $bad "$T/bad.kel" "$T/src/a.txt" >/dev/null 2>&1
  check "refused $bad" 2 $?
done

# Solid groups packed on several threads: the archive is the same for any
# thread count and for the same inputs twice; per-file mode too. Groups of
# 1 MB over this tree give several of them.
mkdir -p "$T/many"
for i in $(seq 1 12); do
  cp "$PROG" "$T/many/prog$i.bin"; seq $((i * 1000)) $((i * 9000)) > "$T/many/n$i.txt"
done
cp "$T/src/sub/random.bin" "$T/many/copy1.gz"; cp "$T/src/sub/random.bin" "$T/many/copy2.gz"
levels="1 3 5"
[ "$QUICK" = quick ] && levels=3
for mode in "" --no-solid; do
  for m in $levels; do
    for t in 1 2 5; do
      "$K" create -q -m$m $mode --solid-block=1m --threads=$t "$T/t$m$mode-$t.kel" -C "$T/many" . || echo "create failed"
    done
    "$K" create -q -m$m $mode --solid-block=1m --threads=2 "$T/t$m$mode-again.kel" -C "$T/many" .
    "$K" test "$T/t$m$mode-5.kel" >/dev/null 2>&1
    check "-m$m $mode: same archive for 1, 2 and 5 threads and twice; tests clean" "1 1 1 0" \
      "$(cmp -s "$T/t$m$mode-1.kel" "$T/t$m$mode-2.kel" && echo 1) $(cmp -s "$T/t$m$mode-1.kel" "$T/t$m$mode-5.kel" && echo 1) $(cmp -s "$T/t$m$mode-1.kel" "$T/t$m$mode-again.kel" && echo 1) $?"
  done
done
check "solid smaller than per file" 1 "$([ "$(wc -c < "$T/t3-1.kel")" -lt "$(wc -c < "$T/t3--no-solid-1.kel")" ] && echo 1)"
# Groups end between unrelated files: three unrelated files and a run of
# five near copies (x_1..x_5), 2.5 MB in two groups. Cut at the even place,
# the second group would start with x_2 and code it in full; the cut goes
# before x_1 instead, and x_2..x_5 cost a few bytes each.
mkdir -p "$T/kin"
head -c 230000 /dev/urandom | base64 -w 0 | head -c 300000 > "$T/kin/base"
for n in a b c; do head -c 250000 /dev/urandom | base64 -w 0 | head -c 320000 > "$T/kin/$n.txt"; done
for i in 1 2 3 4 5; do { printf 'copy %s\n' "$i"; cat "$T/kin/base"; } > "$T/kin/x_$i.txt"; done
rm "$T/kin/base"
"$K" create -q -m3 --solid-block=1300k "$T/kin.kel" -C "$T/kin" .
check "a run of near copies stays in one group" 1 \
  "$("$K" list "$T/kin.kel" | awk '$NF == "x_2.txt" { print ($2 < 3000) }')"
# A group's stream starts with the end of the group before it in its window
# (each group is packed on a thread of its own): a file whose data lies near
# the end of the first group costs next to nothing at the start of the
# second, and the archive is the same for 1 and 2 threads.
mkdir -p "$T/prime"
head -c 3900000 /dev/urandom | base64 -w 0 | head -c 5000000 > "$T/prime/p1.dat"
{ printf 'x\n'; tail -c 3000000 "$T/prime/p1.dat"; } > "$T/prime/p2.dat"
for t in 1 2; do "$K" create -q -m3 --solid-block=5m --threads=$t "$T/prime$t.kel" -C "$T/prime" .; done
check "a group starts with the end of the one before; same for 1 and 2 threads" "1 1" \
  "$("$K" list "$T/prime1.kel" | awk '$NF == "p2.dat" { print ($2 < 20000) }') $(cmp -s "$T/prime1.kel" "$T/prime2.kel" && echo 1)"
# Where that end was foreseen wrongly, the second group is packed again
# without it: at -m5 a binary b.txt after the text a.txt follows it into
# PPM, which the forecast (from b.txt alone) takes for LZ.
if [ "$QUICK" != quick ]; then
  mkdir -p "$T/miss"
  python3 - "$T/miss" <<'PY'
import os, random, sys
random.seed(3)
words = ("the of and a to in is you that it he was for on are as with his they at be this have from or one "
         "had by word but not what all were we when your can said there use an each which she do how their "
         "if will up other about out many then them these so some her would make like him into time has "
         "look two more write go see number no way could people my than first water been call who").split()
text = []
while sum(map(len, text)) < 600000:
    text.append(" ".join(random.choice(words) for _ in range(random.randint(5, 14))).capitalize() + ".\n")
open(os.path.join(sys.argv[1], "a.txt"), "w").write("".join(text))
records = bytearray()
counter = 0
while len(records) < 4300000:
    counter += random.randint(1, 3)
    records += counter.to_bytes(4, "little") + bytes([random.randint(0, 5)]) + os.urandom(3) + bytes(8)
open(os.path.join(sys.argv[1], "b.txt"), "wb").write(records)
open(os.path.join(sys.argv[1], "c.bin"), "wb").write(bytes(b & 15 for b in os.urandom(4300000)))
PY
  for t in 1 2; do "$K" create -q -m5 --order=name --solid-block=5m --threads=$t "$T/miss$t.kel" -C "$T/miss" .; done
  "$K" test "$T/miss2.kel" >/dev/null 2>&1
  check "a forecast that missed: same archive for 1 and 2 threads, tests clean" "0 1" \
    "$? $(cmp -s "$T/miss1.kel" "$T/miss2.kel" && echo 1)"
fi
# Two copies of already packed data in a solid archive: the second costs
# next to nothing; a lone packed file is stored (method 0).
check "copies of packed data cost one copy" 1 \
  "$([ "$(wc -c < "$T/t3-1.kel")" -lt "$(( $(wc -c < "$T/t3--no-solid-1.kel") - 60000 ))" ] && echo 1)"
"$K" create -q "$T/lone.kel" "$T/src/sub/random.bin"
check "a lone packed file is stored" 1 "$("$K" list "$T/lone.kel" | grep -c ' m0 random.bin$')"
# A gradient image uses every byte value about equally often (it looks
# packed by its byte entropy) yet its pixels differ little: coded with the
# filters chosen by content or forced, to less than 60 % of its size; the
# random file beside it stays stored.
mkdir -p "$T/grad"
python3 - "$T/grad/g.bmp" <<'PY'
import random, struct, sys
random.seed(5)
w, h = 600, 400
pixels = bytearray()
for y in range(h):
    for x in range(w):
        pixels += bytes(((x * 5 + y * 2 + random.randint(-2, 2)) % 256,
                         (x * 3 + y * 7 + random.randint(-2, 2)) % 256,
                         (x + y * 11 + random.randint(-2, 2)) % 256))
header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
header += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(header + pixels)
PY
cp "$T/src/sub/random.bin" "$T/grad/r.bin"
for f in auto delta:3 rgb; do
  "$K" create -q --filters=$f "$T/grad.kel" -C "$T/grad" .
  "$K" test "$T/grad.kel" > /dev/null 2>&1
  check "gradient BMP with --filters=$f coded below 60 %, random data stored, tests clean" "0 1 1 1" \
    "$? $("$K" list "$T/grad.kel" | grep -c ' m0 r.bin$') $("$K" list "$T/grad.kel" | grep -c ' m3 g.bmp$') $(
      [ "$(wc -c < "$T/grad.kel")" -lt $(( 720054 * 6 / 10 + 70000 + 200 )) ] && echo 1)"
  rm -f "$T/grad.kel"
done

# Memory is bounded by the settings, not by the entry: a 200 MB file packs
# with far less resident memory than its size, with LZ and with PPM.
if [ -x /usr/bin/time ] && [ "$QUICK" != quick ]; then
  mkdir -p "$T/big"
  truncate -s 200M "$T/big/zeros"
  printf 'end!' >> "$T/big/zeros"
  for opt in "-m1" "-m1 --method=ppm --ppm-mem=16" "-m5 --ppm-mem=16"; do
    /usr/bin/time -f %M -o "$T/rss" "$K" create -q $opt "$T/big.kel" "$T/big"
    rss=$(tail -1 "$T/rss")
    "$K" test "$T/big.kel" >/dev/null 2>&1
    check "200 MB file with $opt: tests clean, under 150 MB resident ($rss KB)" "0 1" \
      "$? $([ "$rss" -lt 153600 ] && echo 1)"
    rm -f "$T/big.kel"
  done
  rm -rf "$T/big"
fi

# -x / --exclude: by last component without "/", by stored name with it;
# a matching folder is left out with its contents.
"$K" create -q -x '*.txt' --exclude=sub/deep "$T/x.kel" -C "$T/src" .
"$K" list "$T/x.kel" > "$T/xlist"
check "exclude by pattern and by folder" "0 0 1" \
  "$(grep -c '\.txt$' "$T/xlist") $(grep -c 'deep' "$T/xlist") $(grep -c 'random.bin$' "$T/xlist")"

# The summary on standard error, silenced by -q; --version.
"$K" create "$T/s.kel" -C "$T/src" . 2>"$T/summary" >/dev/null
check "summary line" 1 "$(grep -c 'entries, .* MB in, .* MB out .*MB/s' "$T/summary")"
"$K" create -q "$T/q.kel" "$T/src/a.txt" 2>"$T/quiet"
check "-q prints nothing" 0 "$(wc -c < "$T/quiet")"
check "--version names the version and the license" "1 1" "$("$K" --version | grep -c "^kelpack [0-9]") $("$K" --version | grep -c "^License: zlib")"
"$K" test "$T/s.kel" > "$T/testout"
check "test says what it checked" 1 "$(grep -c 'files .* checked against their CRC.*: all OK' "$T/testout")"

# ---- kelpack as a publisher's build tool ----
P=$T/pub
mkdir -p "$P/app/bin" "$P/other" "$P/out"
printf 'one\n' > "$P/app/one.txt"
printf 'another\n' > "$P/other/one.txt"
seq 1 3000 > "$P/app/bin/data.txt"
head -c 40000 /dev/urandom > "$P/app/bin/blob.bin"
printf '#!/bin/sh\necho hi\n' > "$P/app/bin/setup.sh"
chmod 755 "$P/app/bin/setup.sh"
chmod 600 "$P/app/bin/data.txt"
touch -d '2005-06-07 08:09:10.5' "$P/app/one.txt"
MOD=$(dirname "$K")/kelsfx

# Refusals before anything is packed or written, each naming what the user
# gave with the reason and the next step: NAME|ARGS|PATTERN in the message.
while IFS='|' read -r name args pattern; do
  eval "set -- $args"
  "$K" create -q "$@" >/dev/null 2>"$T/err"
  check "refused: $name" "2 1" "$? $(grep -c -- "$pattern" "$T/err")"
done <<EOF
OUTPUT is a folder|"$P/out" "$P/app"|out is a folder
OUTPUT in a missing folder|"$P/none/x.kel" "$P/app"|x.kel: the folder .*none does not exist
OUTPUT exists without -f|"$T/a3.kel" "$P/app"|a3.kel exists (use -f to replace it)
module not found|--sfx=gui "$P/out/x.exe" "$P/app"|cannot read the module kelsfx.exe: it is neither at .* nor at .*name it with --sfx=PATH
two files under one name|"$P/out/two.kel" "$P/app/one.txt" "$P/other/one.txt"|other/one.txt: stored as one.txt
unreadable comment file|-z "$P/none.txt" "$P/out/c.kel" "$P/app"|none.txt
EOF
check "refusals left no file" "" "$(ls "$P/out")"
if [ "$(id -u)" != 0 ]; then
  mkdir "$P/ro" && chmod 555 "$P/ro"
  "$K" create -q "$P/ro/x.kel" "$P/app" 2>"$T/err"
  check "read-only folder: OUTPUT named with the reason" "2 1 0" \
    "$? $(grep -c 'cannot create .*ro/x.kel: Permission denied' "$T/err") $(grep -c kelpack-tmp "$T/err")"
fi

# The same path twice, or a file inside a folder also given under the same
# stored name, is stored once; the module then asks no question.
"$K" create -q "$P/out/dup.kel" "$P/app/one.txt" "$P/app/one.txt" "$P/app" >/dev/null 2>&1
check "same path twice stored once" "0 1 1" \
  "$? $("$K" list "$P/out/dup.kel" | grep -c ' one.txt$') $("$K" list "$P/out/dup.kel" | grep -c ' app/one.txt$')"
"$K" create -q "$P/out/dup2.kel" -C "$P/app" . one.txt bin/data.txt >/dev/null 2>&1
check "a file given and inside . stored once" "0 1" "$? $("$K" list "$P/out/dup2.kel" | grep -c ' one.txt$')"

# A plain archive named .exe or .run: written, with a warning (exit 1).
for ext in exe run; do
  "$K" create -q "$P/out/plain.$ext" "$P/app" 2>"$T/err"
  check "OUTPUT .$ext without --sfx warned" "1 1" "$? $(grep -c 'plain archive, not an installer' "$T/err")"
done

# The summary counts the payload and shows the module apart.
"$K" create --sfx="$T/small.mod" "$P/out/sum.sfx" "$P/app/bin/data.txt" 2>"$T/err" >/dev/null
check "summary: module apart, ratio of the payload" 1 \
  "$(grep -c 'MB out + 101 KB module ([0-9]\{1,3\}\.[0-9] %)' "$T/err")"

# Habits: help, -o, thread counts (0 = every core), --exclude with a space,
# paths from a file or standard input (lines or NUL-separated).
"$K" create --help > "$T/help"
check "create --help on standard output" "0 1" "$? $(grep -c 'options of create' "$T/help")"
check "help create" 1 "$("$K" help create | grep -c 'options of create')"
check "kelpack /?" "0 1" "$("$K" '/?' > "$T/help"; echo $?) $(grep -c 'kelpack extract' "$T/help")"
"$K" create -q "$P/out/ref.kel" -C "$P/app" one.txt bin
"$K" create -q -o "$P/out/o.kel" -T 0 -C "$P/app" one.txt bin
"$K" create -q --threads 2 "$P/out/t2.kel" -C "$P/app" one.txt bin
printf 'one.txt\nbin\n' > "$P/list"
"$K" create -q --files-from="$P/list" "$P/out/ff.kel" -C "$P/app"
printf 'one.txt\0bin\0' | "$K" create -q --null --files-from=- "$P/out/ffn.kel" -C "$P/app"
for f in o t2 ff ffn; do
  check "same archive: $f" 1 "$(cmp -s "$P/out/ref.kel" "$P/out/$f.kel" && echo 1)"
done
"$K" create -q --exclude '*.bin' "$P/out/ex.kel" "$P/app"
check "--exclude PATTERN" "0 1" "$("$K" list "$P/out/ex.kel" | grep -c 'blob') $("$K" list "$P/out/ex.kel" | grep -c 'data.txt')"

# Reproducible: a script made by the build gets a new file time each time;
# with SOURCE_DATE_EPOCH the installer's bytes stay the same.
printf 'Title=App\r\n' > "$P/s.txt"
touch -d '2020-01-01 00:00' "$P/s.txt"
"$K" create -q -z "$P/s.txt" "$P/out/r1.kel" "$P/app"
SOURCE_DATE_EPOCH=1600000000 "$K" create -q -z "$P/s.txt" "$P/out/e1.kel" "$P/app"
touch -d '2021-01-01 00:00' "$P/s.txt"
"$K" create -q -z "$P/s.txt" "$P/out/r2.kel" "$P/app"
SOURCE_DATE_EPOCH=1600000000 "$K" create -q -z "$P/s.txt" "$P/out/e2.kel" "$P/app"
check "SOURCE_DATE_EPOCH: same bytes for another script time (and without it not)" "1 1" \
  "$(cmp -s "$P/out/e1.kel" "$P/out/e2.kel" && echo 1) $(cmp -s "$P/out/r1.kel" "$P/out/r2.kel" || echo 1)"

# A file that grows while it is read is stored at the size it had when
# listed, with a warning naming it. /proc/version is listed with 0 bytes and
# reads as more: the same as a log that grows between listing and reading.
if [ -r /proc/version ]; then
  "$K" create -q "$P/out/grow.kel" /proc/version "$P/app/one.txt" 2>"$T/err"
  check "growing file: warned, stored at its listed size, the rest packed" "1 1 0 0" \
    "$? $(grep -c '/proc/version: file changed as we read it: grew past the 0 bytes' "$T/err") \
$("$K" list "$P/out/grow.kel" | awk '$NF == "version" { print $1 }') $("$K" test "$P/out/grow.kel" >/dev/null 2>&1; echo $?)"
fi

# The script checker: the module's reader, line numbers, --strict.
{
  printf 'Titel=My app\r\nSilent=3\r\nSetup=setup.exe\r\nLicense=Terms\r\n{\r\n'
  i=0; while [ $i -lt 1000 ]; do printf '%070d\r\n' $i; i=$((i + 1)); done
  printf '}\r\nSetp=bin/setup.sh\r\nPresetup=bin/setup.sh --first\r\nTitle=fine\r\n'
} > "$P/bad.txt"
"$K" check-script "$P/bad.txt" 2>"$T/err" >/dev/null
check "check-script: exit 1" 1 $?
for want in ':1: warning: unknown command "Titel"' ':2: warning: Silent takes 0' \
            ':4: warning: License text of 72000 characters is cut' ':1007: warning: unknown command "Setp"'; do
  check "check-script says $want" 1 "$(grep -c -- "$want" "$T/err")"
done
check "check-script: no other warnings" 4 "$(grep -c warning "$T/err")"
"$K" create -q -z "$P/bad.txt" "$P/out/bad.kel" -C "$P/app" . 2>"$T/err"
check "create: warns of a Setup that names no stored file, writes (exit 1)" "1 1 0 yes" \
  "$? $(grep -c ':3: warning: Setup runs "setup.exe", which is no file' "$T/err") \
$(grep -c ':1008: warning' "$T/err") $([ -f "$P/out/bad.kel" ] && echo yes)"
"$K" create -q --strict -z "$P/bad.txt" "$P/out/strict.kel" -C "$P/app" . 2>/dev/null
check "create --strict: warnings are errors, nothing written" "2 no" "$? $([ -f "$P/out/strict.kel" ] && echo yes || echo no)"
"$K" check-script --strict "$P/bad.txt" >/dev/null 2>&1
check "check-script --strict" 2 $?
printf 'Title=App\nSilent=1\nSetup=bin/setup.sh\n' > "$P/good.txt"
check "a clean script" "0 0" "$("$K" check-script "$P/good.txt" >/dev/null 2>&1; echo $?) \
$("$K" create -q -z "$P/good.txt" "$P/out/good.kel" -C "$P/app" . 2>&1 | grep -c warning)"

# list, test and extract over every kind of archive kelpack writes; the
# extracted tree (modes and file times included) equals the source and what
# the module extracts.
# Files with mode, size and time to the 100 ns the archive keeps.
snap() {
  (cd "$1" && find . -mindepth 1 \( -type f -printf '%p %m %s %T@\n' \) -o \( -type d -printf '%p/\n' \) |
    sed 's/[0-9][0-9][0-9]$//' | LC_ALL=C sort)
}
want=$(snap "$P/app")
# (The sanitizer build's module is too large to carry an archive.)
sfx="" vsize=20 ext=kel
if [ -x "$MOD" ] && [ "$(stat -c %s "$MOD")" -lt 524272 ]; then
  sfx=--sfx=$MOD ext=run
  vsize=$(( $(stat -c %s "$MOD") / 1024 + 20 ))  # a volume's size counts the module
fi
for kind in plain enc hdr vol hdrvol; do
  case $kind in
    plain) opts="" pass="" ;;
    enc) opts=-psecret pass=-psecret ;;
    hdr) opts=-hpsecret pass=-psecret ;;
    vol) opts=-v${vsize}k pass="" ;;
    hdrvol) opts="-hpsecret -v${vsize}k" pass=-psecret ;;
  esac
  d=$P/$kind
  mkdir -p "$d"
  "$K" create -q -m1 $sfx $opts "$d/set.$ext" -C "$P/app" . || echo "create $kind failed"
  first=$d/set.$ext
  [ -f "$d/set.part1.$ext" ] && first=$d/set.part1.$ext
  "$K" list $pass "$first" > "$T/list" 2>"$T/err"
  check "$kind: list shows every entry" "0 5" "$? $(grep -c ' m[0-5] ' "$T/list")"
  check "$kind: list sums the packed bytes of split entries" 1 \
    "$(awk '$NF == "bin/blob.bin" { print ($2 >= 40000) }' "$T/list")"
  "$K" test $pass "$first" > "$T/out" 2>&1
  check "$kind: test" "0 1" "$? $(grep -c '5 files and folders.*all OK' "$T/out")"
  "$K" extract $pass -C "$d/x" "$first" >/dev/null 2>&1
  check "$kind: extract" "0" "$?"
  check "$kind: extracted tree equals the source" "$want" "$(snap "$d/x")"
  if [ -n "$sfx" ]; then
    mkdir -p "$d/m"
    (cd "$d/m" && "$first" -s $pass </dev/null >/dev/null 2>&1)
    check "$kind: same tree as the module's" "$(snap "$d/m")" "$(snap "$d/x")"
  fi
done
check "volume sets have several volumes" 1 "$([ "$(ls "$P/vol" | grep -c 'part.*\.')" -ge 2 ] && echo 1)"
# Without a password (and no terminal to ask on), with a wrong one; a missing
# volume, named.
"$K" list "$P/hdr/set.$ext" </dev/null >/dev/null 2>"$T/err"
check "encrypted headers without a password" "2 1" "$? $(grep -c 'give the password with -pPASSWORD' "$T/err")"
"$K" test "$P/enc/set.$ext" </dev/null >/dev/null 2>"$T/err"
check "encrypted data without a password" "2 1" "$? $(grep -c 'give the password with -pPASSWORD' "$T/err")"
"$K" list -pwrong "$P/hdr/set.$ext" >/dev/null 2>"$T/err"
check "encrypted headers, wrong password" "3 1" "$? $(grep -c "set.$ext: wrong password" "$T/err")"
"$K" test -pwrong "$P/enc/set.$ext" >/dev/null 2>"$T/err"
check "encrypted data, wrong password" "3 1" "$? $(grep -c "set.$ext: wrong password" "$T/err")"
mv "$P/vol/set.part2.kel" "$P/vol/gone"
"$K" list "$P/vol/set.part1.$ext" >/dev/null 2>"$T/err"
check "missing volume named" "2 1" "$? $(grep -c 'set.part2.kel, is missing' "$T/err")"
"$K" extract -C "$P/vol/y" "$P/vol/set.part1.$ext" >/dev/null 2>&1
check "extract with a missing volume fails" 1 "$([ $? -ge 2 ] && echo 1)"
mv "$P/vol/gone" "$P/vol/set.part2.kel"
# extract keeps what is there and writes only below DIR: the hand-made
# hostile archive (parents, absolute names, drives) and a link planted in
# DIR where the archive has a folder of that name.
"$K" extract -C "$P/plain/x" "$P/plain/set.$ext" >/dev/null 2>"$T/err"
check "extract over an existing tree: left as it is" "1 4" "$? $(grep -c 'left as it is' "$T/err")"
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
if [ -f "$ROOT/tests/make-archive.py" ]; then
  python3 "$ROOT/tests/make-archive.py" hostile "$P/hostile.kel"
  mkdir -p "$P/h/a/b/dest" "$P/outside"
  ln -s "$P/outside" "$P/h/a/b/dest/x"
  "$K" extract -C "$P/h/a/b/dest" "$P/hostile.kel" >/dev/null 2>&1
  check "hostile archive: nothing written outside DIR, nor through the link" "a b dest []" \
    "$(ls "$P/h") $(ls "$P/h/a") $(ls "$P/h/a/b") [$(ls "$P/outside")]"
  check "hostile archive: the link is still a link" yes "$([ -L "$P/h/a/b/dest/x" ] && echo yes)"
fi

[ $fails -eq 0 ] && echo "all kelpack tests passed" || echo "$fails kelpack tests failed"
[ $fails -eq 0 ]
