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

# Unreadable input: reported, skipped, exit 1.
"$K" create "$T/missing.kel" "$T/src/a.txt" "$T/nonexistent" >/dev/null 2>&1
check "missing input gives exit 1" 1 $?
check "archive still written" 0 "$("$K" test "$T/missing.kel" >/dev/null 2>&1; echo $?)"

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
check "--version" 1 "$("$K" --version | grep -c '^kelpack [0-9]')"
"$K" test "$T/s.kel" > "$T/testout"
check "test says what it checked" 1 "$(grep -c 'files .* checked against their CRC.*: all OK' "$T/testout")"

[ $fails -eq 0 ] && echo "all kelpack tests passed" || echo "$fails kelpack tests failed"
[ $fails -eq 0 ]
