#!/usr/bin/env bash
# The engines against the physical limits of this machine, one run side by
# side on a generated tree of 20,000 files (about 850 MB, the same bytes for
# the same seed): the read limit (every byte read once), the walk (every name
# stat'ed once) and tar xf of the tree, against a full incremental, an
# unchanged incremental and restores into an empty directory through the
# stand-in server, with the client's and the server's peak resident size.
# Never run by the test command. Usage: scripts/bench-engines.sh [BUILD_DIR] [SEED]
# BENCH_FILES and BENCH_BYTES change the tree's size (defaults 20000 and
# 850000000), for a quicker look at one engine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-rel}" && pwd)
seed=${2:-42}
for p in "$build/tools/enginecheck/enginecheck" "$build/tools/rvqserver/rvqserver"; do
  [ -x "$p" ] || { echo "bench-engines: $p is missing; build $build first"; exit 1; }
done

work=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating the tree (seed $seed)"
python3 - "$work/tree" "$seed" "${BENCH_FILES:-20000}" "${BENCH_BYTES:-850000000}" <<'PY'
import os, random, sys
top, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
files, target = int(sys.argv[3]), int(sys.argv[4])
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

read_limit=$(measure sh -c "tar cf - -C '$work' tree | cat > /dev/null" | cut -d' ' -f1)
walk=$(measure sh -c "find '$work/tree' -ls > /dev/null" | cut -d' ' -f1)
mkdir "$work/untar"
tar_xf=$(measure tar xf "$work/tree.tar" -C "$work/untar" | cut -d' ' -f1)

mkdir -p "$work/srv" "$work/inst" "$work/log"
printf 'bench1\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node BENCH
. scripts/rvqserver-lib.sh
# The server offers the no-query restore (capability bit 6); the classic
# restore below is asked for with DISABLENQR.
printf 'funcmap 02000000000000000000000000000000\n' > "$work/profile"
start_rvqserver "$build/tools/rvqserver/rvqserver" "$work/srv" "$work/srv.out" --profile "$work/profile"
ln -s "$build/common/nls/en_US" "$work/inst/en_US"
printf 'SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT %s\nNODENAME BENCH\nPASSWORD bench1\n' \
  "$port" > "$work/inst/rvq.sys"
printf '* bench options\n' > "$work/rvq.opt"
printf '* bench options, classic restores\nDISABLENQR YES\n' > "$work/classic.opt"
options=$work/rvq.opt
client() {
  # measure is a function of this shell, so the client's environment is
  # exported in a subshell rather than passed through env.
  (cd "$work" && export RVQ_DIR="$work/inst" RVQ_CONFIG="$options" RVQ_LOG="$work/log" PWD="$work" &&
    measure "$build/tools/enginecheck/enginecheck" "$@")
}
full=$(client incremental "$work/tree/")
unchanged=$(client incremental "$work/tree/")
mkdir "$work/classic" "$work/noquery"
options=$work/classic.opt
# Both restores take the whole tree into an empty directory, so that each
# stands beside tar xf of the same tree.
classic=$(client restore "$work/tree/*" "$work/classic/" -subdir=yes)
options=$work/rvq.opt
noquery=$(client restore "$work/tree/*" "$work/noquery/" -subdir=yes)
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
# RESOURCEUTILIZATION is a server stanza option: it goes with the address.
printf 'SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT %s\nNODENAME BENCH\nPASSWORD bench1\nRESOURCEUTILIZATION 4\n' \
  "$port" > "$work/inst/rvq.sys"
mkdir "$work/noquery4"
noquery4=$(client restore "$work/tree/*" "$work/noquery4/" -subdir=yes)
sessions4=$(grep -c -E 'shared no-query restore, [1-9][0-9]* units sent' "$work/srv4.out" || true)

ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b > 0 else '-')" "$1" "$2"; }
printf '%-22s %9s %8s %s\n' what seconds ratio "peak RSS KB / exit"
printf '%-22s %9s\n' "read limit" "$read_limit" "walk" "$walk" "tar xf" "$tar_xf"
row() {
  set -- "$1" $2 "$3"
  printf '%-22s %9s %8s %s KB / %s\n' "$1" "$2" "$(ratio "$2" "$5")" "$3" "$4"
}
row "full incremental" "$full" "$read_limit"
row "unchanged incremental" "$unchanged" "$walk"
row "classic restore" "$classic" "$tar_xf"
row "no-query restore" "$noquery" "$tar_xf"
row "no-query restore, 4 sessions" "$noquery4" "$tar_xf"
echo "rvqserver peak RSS: $srv_rss KB"
echo "sessions that took objects in the 4-session restore: $sessions4"
# A restore's time says nothing unless it brought the tree back.
content() { (cd "$1" && find . -type f -printf '%s\n' | awk '{ n++; b += $1 } END { printf "%d files, %d bytes", n, b }'); }
echo "tree:             $(content "$work/tree")"
for d in classic noquery noquery4; do
  printf '%-17s %s' "$d restore:" "$(content "$work/$d")"
  if diff -r --no-dereference "$work/tree" "$work/$d" > /dev/null 2>&1; then echo ", equal to the tree"; else echo ", NOT equal to the tree"; fi
done
echo "goals: full <= 2.5 x read limit, unchanged <= 3 x walk, restores <= 1.15 x tar xf, client < 400 MB"
