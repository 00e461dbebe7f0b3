#!/usr/bin/env bash
# The command-line client rvqc against the physical limits of this machine,
# and beside enginecheck (the same engines without the client's front end) as
# its peer, side by side on a
# generated tree (the same bytes for the same seed): the read limit (every
# byte read once), the walk (every name stat'ed once) and tar xf of the tree,
# against a full incremental, an unchanged incremental and restores into an
# empty directory through the stand-in server, with the client's and the
# server's peak resident size, and beside them the disk's own time to write
# and sync about the tree's bytes (no goal: what the server's durable writes
# cannot go below). After the timed rounds, one untimed round of the client
# under strace gives its system calls per object. rvqc's full incremental and
# no-query restore stand beside enginecheck's, run next to each other twice
# each in a round (A B B A, the two taking turns at being A), each full
# incremental into a node of its own.
# Every measurement is taken in each of BENCH_ROUNDS rounds (default 5), each
# limit once before and once after its engine; the ratio is taken to their mean.
# Never run by the test command. Usage: scripts/bench-engines.sh [BUILD_DIR] [SEED]
# BENCH_TREE=small makes 200,000 files of 1-4 KB instead of the default 20,000
# files of about 850 MB in all; BENCH_FILES and BENCH_BYTES change the size
# of the default tree, for a quicker look at one engine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-rel}" && pwd)
seed=${2:-42}
rvqc=$build/client/clc/rvqc
peer=$build/tools/enginecheck/enginecheck
for p in "$rvqc" "$peer" "$build/tools/rvqserver/rvqserver"; do
  [ -x "$p" ] || { echo "bench-engines: $p is missing; build $build first"; exit 1; }
done

work=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

kind=${BENCH_TREE:-default}
case $kind in
  small) files=200000 ;;
  default) files=${BENCH_FILES:-20000} ;;
  *) echo "bench-engines: BENCH_TREE is small or unset"; exit 1 ;;
esac
echo "generating the $kind tree (seed $seed)"
python3 - "$work/tree" "$seed" "$files" "${BENCH_BYTES:-850000000}" "$kind" <<'PY'
import os, random, sys
top, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
files, target, kind = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
if kind == "small":
    sizes = [rng.randrange(1024, 4097) for _ in range(files)]
else:
    # Sizes from a long-tailed distribution, scaled to the target total.
    raw = [rng.paretovariate(1.3) for _ in range(files)]
    scale = target / sum(raw)
    sizes = [max(0, int(r * scale)) for r in raw]
block = rng.randbytes(1 << 20)  # incompressible material
for i, size in enumerate(sizes):
    d = os.path.join(top, "d%02d" % (i % 40), "s%02d" % (i // 40 % 25))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        if i % 3 == 0:  # a third compress well
            f.write((b"line %d of a text file\n" % i) * (size // 24 + 1))
            f.truncate(size)
        else:
            off = rng.randrange(len(block))
            left = size
            while left > 0:
                chunk = block[off:off + left]
                f.write(chunk)
                left -= len(chunk)
                off = 0
PY
du -sh "$work/tree" | sed 's/^/tree: /'
tar cf "$work/tree.tar" -C "$work" tree

# Seconds of a command, with the peak resident size (KB) of its children.
# Each command starts with nothing left to write back: what the tree's
# making or an earlier step wrote goes to the disk first, so that no
# measurement shares the disk with another's write-back.
measure() {
  sync
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print("%.3f %d %d" % (time.monotonic() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, rc))
PY
}

rounds=${BENCH_ROUNDS:-5}
mkdir -p "$work/srv" "$work/inst" "$work/log"
# Each round backs up into a node of its own, so that its full incremental
# starts from an empty file space.
for r in $(seq 1 "$rounds"); do
  printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node "BENCH$r" > /dev/null
  printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node "PEER$r" > /dev/null
  # The second full incremental of each program in a round.
  printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node "BENCH${r}B" > /dev/null
  printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node "PEER${r}B" > /dev/null
done
# The node of the untimed round under strace.
printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node BENCH0 > /dev/null
. scripts/rvqserver-lib.sh
ln -s "$build/common/nls/en_US" "$work/inst/en_US"
# rvqc loads the crypto library of the build tree (TESTFLAGS LOCALVYR).
ln -s "$build/vyr" "$work/inst/vyr"
printf '* bench options\n' > "$work/rvq.opt"
printf '* bench options, classic restores\nDISABLENQR YES\n' > "$work/classic.opt"
# The client's server stanza: the node and, for the four-session restore,
# RESOURCEUTILIZATION (a server stanza option).
stanza() {
  printf 'SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT %s\nNODENAME %s\nPASSWORD bench1\nTESTFLAGS LOCALVYR\n%b' \
    "$port" "$1" "${2:-}" > "$work/inst/rvq.sys"
}
# The program run by client: rvqc, or the peer.
program=$rvqc
client() {
  # measure is a function of this shell, so the client's environment is
  # exported in a subshell rather than passed through env.
  local options=$1
  shift
  (cd "$work" && export RVQ_DIR="$work/inst" RVQ_CONFIG="$options" RVQ_LOG="$work/log" PWD="$work" &&
    measure "$program" "$@")
}
# tar xf of the tree into a directory removed straight after: its seconds.
# The line goes out only once the directory is gone: its reader goes on as
# soon as it has the line, and the removal must not share the disk with the
# next measurement.
untarred() {
  local m
  mkdir "$work/untar"
  m=$(measure tar xf "$work/tree.tar" -C "$work/untar")
  rm -rf "$work/untar"
  echo "$m"
}
# A restore of the whole tree into the new empty directory $work/$1 with the
# options file $2: its seconds, peak resident size and exit code.
restored() {
  mkdir "$work/$1"
  client "$2" restore "$work/tree/*" "$work/$1/" -subdir=yes
}
# A restore's time says nothing unless it brought the tree back.
# The default partial path keeps the tree's own name: both programs put it
# in DEST/tree.
content() { (cd "$1" && find . -type f -printf '%s\n' | awk '{ n++; b += $1 } END { printf "%d files, %d bytes", n, b }'); }
checked() {
  local at="$work/$1/tree"
  printf '%-26s %s' "round $2, $1:" "$(content "$at")"
  if diff -r --no-dereference "$work/tree" "$at" > /dev/null 2>&1; then echo ", equal to the tree"; else echo ", NOT equal to the tree"; fi
  rm -rf "${work:?}/$1"
}

# The machine's speed changes from one moment to the next (other guests
# share its processors and disk), so each figure is measured beside its
# limit in every round: a ratio compares two measurements taken one after
# the other, and the ratios' median over the rounds is the result.
# The server offers the no-query restore (capability bit 6); the classic
# restore is asked for with DISABLENQR.
printf 'funcmap 02000000000000000000000000000000\n' > "$work/profile"
start_rvqserver "$build/tools/rvqserver/rvqserver" "$work/srv" "$work/srv.out" --profile "$work/profile"
declare -A sec rss ex
checks=
# rvqc and its peer run twice each in a round, as A B B A, rvqc being A in
# odd rounds and B in even ones: a run goes more slowly after another one
# (the inventory it adds to has grown, the disk is still busy), and two
# single runs of the same engine differ by up to a fifth here, so one run of
# each in turns left the ratio to the order and the noise. Each program's
# seconds in a round are the mean of its two runs. A still has the one run
# that follows a limit rather than an engine, so the goal weighs the rounds
# of each order alike (see peermedian).
order() { if [ $(($1 % 2)) -eq 1 ]; then echo rvqc peer peer rvqc; else echo peer rvqc rvqc peer; fi; }
# paired KEY SECONDS RSS EXIT: adds a run's figures to those of KEY in round
# $r: the mean of the seconds, the larger peak and the first exit code not 0.
paired() {
  if [ -z "${sec[$1,$r]:-}" ]; then
    sec[$1,$r]=$2 rss[$1,$r]=$3 ex[$1,$r]=$4
  else
    sec[$1,$r]=$(mean "${sec[$1,$r]}" "$2")
    [ "$3" -gt "${rss[$1,$r]}" ] && rss[$1,$r]=$3
    [ "${ex[$1,$r]}" != 0 ] || ex[$1,$r]=$4
  fi
}
# mean A B: the mean of two seconds, as the limit an engine is measured beside.
mean() { python3 -c "import sys; print('%.3f' % ((float(sys.argv[1]) + float(sys.argv[2])) / 2))" "$1" "$2"; }
readlimit() { measure sh -c "tar cf - -C '$work' tree | cat > /dev/null"; }
walklimit() { measure sh -c "find '$work/tree' -ls > /dev/null"; }
# The first of anything on a machine that has just made the tree is slower
# than the rest (about a third, for tar xf): one of each limit, not counted.
readlimit > /dev/null
walklimit > /dev/null
untarred > /dev/null
measure dd if="$work/tree.tar" of="$work/dwrite" bs=1M conv=fdatasync status=none > /dev/null
rm -f "$work/dwrite"
for r in $(seq 1 "$rounds"); do
  stanza "BENCH$r"
  # Each limit is measured just before and just after its engine; the engine
  # stands beside their mean, so a machine slowing or speeding up during a
  # round weighs on neither side.
  # rvqc and its peer run next to each other between the same two limits,
  # each into a node of its own every time.
  read -r before _ _ < <(readlimit)
  declare -A seen=()
  for who in $(order "$r"); do
    node=$([ "$who" = rvqc ] && echo BENCH || echo PEER)$r${seen[$who]:-}
    seen[$who]=B
    stanza "$node"
    [ "$who" = rvqc ] && key=full || { key=peerfull; program=$peer; }
    read -r s m e < <(client "$work/rvq.opt" incremental "$work/tree/" -subdir=yes)
    # The read limit stands beside rvqc's first run, which runs where the
    # one full incremental of a round always has: every later one adds to
    # a larger inventory.
    [ "$key" = full ] && [ -z "${sec[full,$r]:-}" ] && sec[full1,$r]=$s rss[full1,$r]=$m ex[full1,$r]=$e
    paired "$key" "$s" "$m" "$e"
    program=$rvqc
  done
  stanza "BENCH$r"
  read -r after _ _ < <(readlimit)
  sec[read,$r]=$(mean "$before" "$after")
  read -r before _ _ < <(walklimit)
  read -r sec[unchanged,$r] rss[unchanged,$r] ex[unchanged,$r] < <(client "$work/rvq.opt" incremental "$work/tree/" -subdir=yes)
  read -r after _ _ < <(walklimit)
  sec[walk,$r]=$(mean "$before" "$after")
  # Both restores take the whole tree into an empty directory. Each tree
  # written is removed before the next is measured: a file system that has
  # just taken one tree takes the next more slowly (about a tenth here), and
  # every writer measured finds the same.
  read -r before _ _ < <(untarred)
  read -r sec[classic,$r] rss[classic,$r] ex[classic,$r] < <(restored classic "$work/classic.opt")
  checks+=$(checked classic "$r")$'\n'
  read -r after _ _ < <(untarred)
  sec[tar,$r]=$(mean "$before" "$after")
  read -r before _ _ < <(untarred)
  for who in $(order "$r"); do
    if [ "$who" = rvqc ]; then
      stanza "BENCH$r"
      key=noquery
    else
      stanza "PEER$r"
      program=$peer
      key=peernq
    fi
    read -r s m e < <(restored "$key" "$work/rvq.opt")
    paired "$key" "$s" "$m" "$e"
    checks+=$(checked "$key" "$r")$'\n'
    program=$rvqc
  done
  stanza "BENCH$r"
  read -r after _ _ < <(untarred)
  sec[tarnq,$r]=$(mean "$before" "$after")
  # The disk's own time for about the tree's bytes written and synced: the
  # least a full incremental into a server on this machine can take. No goal.
  read -r sec[dwrite,$r] _ _ < <(measure dd if="$work/tree.tar" of="$work/dwrite" bs=1M conv=fdatasync status=none)
  rm -f "$work/dwrite"
done

# One more round, untimed, with the client under strace: its system calls
# (every thread's) per object of the tree.
declare -A calls
objects=$(find "$work/tree" | wc -l)
traced() {
  local options=$1 out=$2
  shift 2
  (cd "$work" && export RVQ_DIR="$work/inst" RVQ_CONFIG="$options" RVQ_LOG="$work/log" PWD="$work" &&
    strace -c -f -o "$out" "$rvqc" "$@" > /dev/null) || true
  awk '$NF == "total" { print $4 }' "$out"
}
if command -v strace > /dev/null; then
  stanza BENCH0
  calls[full]=$(traced "$work/rvq.opt" "$work/strace.full" incremental "$work/tree/" -subdir=yes)
  calls[unchanged]=$(traced "$work/rvq.opt" "$work/strace.unchanged" incremental "$work/tree/" -subdir=yes)
  mkdir "$work/classic"
  calls[classic]=$(traced "$work/classic.opt" "$work/strace.classic" restore "$work/tree/*" "$work/classic/" -subdir=yes)
  rm -rf "$work/classic"
  mkdir "$work/noquery"
  calls[noquery]=$(traced "$work/rvq.opt" "$work/strace.noquery" restore "$work/tree/*" "$work/noquery/" -subdir=yes)
  rm -rf "$work/noquery"
fi
srv_rss=$(awk '/VmHWM/ { print $2 }' "/proc/$srvpid/status" 2>/dev/null || echo "?")

# The same no-query restore over four sessions: the server shares the
# restore out (restoresessions, with the time stamp a joining session sends,
# capability bit 21, and session sign-on's multi-session bit 23 and mount
# points), the client may use four sessions (RESOURCEUTILIZATION).
kill "$srvpid" 2>/dev/null || true
wait "$srvpid" 2>/dev/null || true
srvpid=
printf 'funcmap 02008500000000000000000000000000\nmaxmountpoints 4\nrestoresessions 4\n' > "$work/profile4"
start_rvqserver "$build/tools/rvqserver/rvqserver" "$work/srv" "$work/srv4.out" --profile "$work/profile4"
for r in $(seq 1 "$rounds"); do
  stanza "BENCH$r" 'RESOURCEUTILIZATION 4\n'
  read -r before _ _ < <(untarred)
  read -r sec[noquery4,$r] rss[noquery4,$r] ex[noquery4,$r] < <(restored noquery4 "$work/rvq.opt")
  checks+=$(checked noquery4 "$r")$'\n'
  read -r after _ _ < <(untarred)
  sec[tar4,$r]=$(mean "$before" "$after")
done
sessions4=$(grep -c -E 'shared no-query restore, [1-9][0-9]* units sent' "$work/srv4.out" || true)
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b > 0 else '-')" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# peermedian RATIO...: the ratios of rvqc to its peer, one a round, rvqc
# going first in the odd rounds: the geometric mean of the odd rounds'
# median and the even rounds', so that an odd number of rounds does not
# give one program the first place more often.
peermedian() {
  local odd=() even=() i=0
  for v in "$@"; do
    i=$((i + 1))
    if [ $((i % 2)) -eq 1 ]; then odd+=("$v"); else even+=("$v"); fi
  done
  [ ${#even[@]} -gt 0 ] || { median "$@"; return; }
  python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) * float(sys.argv[2])) ** 0.5)" \
    "$(median "${odd[@]}")" "$(median "${even[@]}")"
}
# what, its limit, the goal's factor
table='full1 read 2.5
unchanged walk 3
classic tar 1.15
noquery tarnq 1.15
noquery4 tar4 1.15
full peerfull 1.05
noquery peernq 1.05'
label() {
  case $1 in
    read) echo "read limit" ;; walk) echo "walk" ;; tar | tarnq | tar4) echo "tar xf" ;;
    full | full1) echo "full incremental" ;; unchanged) echo "unchanged incremental" ;;
    classic) echo "classic restore" ;; noquery) echo "no-query restore" ;;
    noquery4) echo "no-query restore, 4 sessions" ;;
    peerfull) echo "enginecheck full incremental" ;; peernq) echo "enginecheck no-query restore" ;;
  esac
}
declare -A ratioOf
echo "seconds of each round (a limit: the mean of its two), and the ratio to the limit measured beside it:"
printf '%-30s' ""
for r in $(seq 1 "$rounds"); do printf ' %15s' "round $r"; done
echo
while read -r what limit goal; do
  printf '%-30s' "$(label "$limit")"
  for r in $(seq 1 "$rounds"); do printf ' %15s' "${sec[$limit,$r]}"; done
  echo
  printf '%-30s' "$(label "$what")"
  for r in $(seq 1 "$rounds"); do
    ratioOf[$what,$limit,$r]=$(ratio "${sec[$what,$r]}" "${sec[$limit,$r]}")
    printf ' %15s' "${sec[$what,$r]} (${ratioOf[$what,$limit,$r]})"
  done
  echo
done <<< "$table"
printf '%-30s' "durable write (no goal)"
dratios=()
for r in $(seq 1 "$rounds"); do
  dratios+=("$(ratio "${sec[dwrite,$r]}" "${sec[read,$r]}")")
  printf ' %15s' "${sec[dwrite,$r]} (${dratios[-1]})"
done
echo
echo
printf '%-30s %8s %6s %s\n' "median over $rounds rounds" ratio goal "client peak RSS KB"
missed=0
while read -r what limit goal; do
  ratios=() peak=0
  for r in $(seq 1 "$rounds"); do
    ratios+=("${ratioOf[$what,$limit,$r]}")
    [ "${rss[$what,$r]}" -gt "$peak" ] && peak=${rss[$what,$r]}
  done
  case $limit in
    peer*) m=$(peermedian "${ratios[@]}") ;;
    *) m=$(median "${ratios[@]}") ;;
  esac
  verdict=met
  if ! python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= float(sys.argv[2]) else 1)" "$m" "$goal"; then
    verdict=missed
    missed=1
  fi
  [ "$peak" -lt 409600 ] || { verdict="$verdict, RSS missed"; missed=1; }
  exits=
  for r in $(seq 1 "$rounds"); do
    exits+=" ${ex[$what,$r]}"
    [ "${ex[$what,$r]}" = 0 ] || { verdict="$verdict, exit code not 0"; missed=1; }
  done
  lbl=$(label "$what")
  case $limit in peer*) lbl="$lbl, to the peer" ;; esac
  printf '%-30s %8s %6s %s (%s; exit codes%s)\n' "$lbl" "$m" "$goal" "$peak" "$verdict" "$exits"
done <<< "$table"
printf '%-30s %8s\n' "durable write (no goal)" "$(median "${dratios[@]}")"
echo "(to the peer: the geometric mean of the medians of the rounds in which each went first)"
if [ ${#calls[@]} -gt 0 ]; then
  per() { python3 -c "import sys; print('%.1f' % (int(sys.argv[1]) / int(sys.argv[2])) if sys.argv[1] else '-')" "$1" "$2"; }
  echo "client system calls per object ($objects objects, one untimed round):" \
    "full $(per "${calls[full]}" "$objects"), unchanged $(per "${calls[unchanged]}" "$objects")," \
    "classic restore $(per "${calls[classic]}" "$objects"), no-query restore $(per "${calls[noquery]}" "$objects")"
fi
echo "rvqserver peak RSS: $srv_rss KB"
echo "sessions that took objects in the 4-session restores: $sessions4"
echo "tree:                      $(content "$work/tree")"
printf '%s' "$checks"
case $checks in *"NOT equal"*) missed=1 ;; esac
echo "goals: full <= 2.5 x read limit, unchanged <= 3 x walk, restores <= 1.15 x tar xf, client < 400 MB,"
echo "  rvqc's full incremental and no-query restore <= 1.05 x enginecheck's"
if [ "$missed" = 0 ]; then echo "every goal met"; else echo "a goal missed"; fi
