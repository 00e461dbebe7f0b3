#!/usr/bin/env bash
# The main job, run against the programs of build directory BUILD (default
# "build"): a small tree backed up twice through the stand-in server, restored
# into an empty directory and compared with the original. Prints the client's
# output and the comparison; exits 0 only when the trees are equal. Everything
# it writes lies in one temporary directory, removed on every exit, and the
# server is stopped by its pid.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
job=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  [ -n "${RVQ_KEEP_JOB:-}" ] || rm -rf "$job"
}
trap cleanup EXIT
mkdir -p "$job/tree/docs/deep" "$job/restored" "$job/srv" "$job/inst" "$job/log"
printf 'first file\n' > "$job/tree/a.txt"
printf 'second file\n' > "$job/tree/docs/b.txt"
head -c 70000 /dev/zero | tr '\0' 'x' > "$job/tree/docs/deep/c.bin"
ln -s ../a.txt "$job/tree/docs/link-to-a"
chmod 0640 "$job/tree/docs/b.txt"

node=BUILDRUN
password=buildrun1
printf '%s\n' "$password" | "$build/tools/rvqserver/rvqserver" --data "$job/srv" --add-node "$node"
. "$root/scripts/rvqserver-lib.sh"
# The server offers the no-query restore (capability bit 6), so the restore
# below takes the road a user's plain restore of a tree takes.
printf 'funcmap 02000000000000000000000000000000\n' > "$job/profile"
start_rvqserver "$build/tools/rvqserver/rvqserver" "$job/srv" "$job/srv.out" --profile "$job/profile"

ln -s "$build/common/nls/en_US" "$job/inst/en_US"
# The client loads the crypto library of the build tree from the installation
# directory (TESTFLAGS LOCALVYR) instead of the installed one.
ln -s "$build/vyr" "$job/inst/vyr"
cat > "$job/inst/rvq.sys" <<OPTS
SERVERNAME local
COMMMETHOD TCPIP
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME $node
PASSWORD $password
TESTFLAGS LOCALVYR
OPTS
printf '* main job options\n' > "$job/rvq.opt"
client() {
  (cd "$job" && env RVQ_DIR="$job/inst" RVQ_CONFIG="$job/rvq.opt" RVQ_LOG="$job/log" PWD="$job" \
    "$build/client/clc/rvqc" "$@")
}
echo "== incremental"
client incremental "$job/tree/" -subdir=yes
printf 'second file, changed\n' > "$job/tree/docs/b.txt"
chmod 0640 "$job/tree/docs/b.txt"
echo "== second incremental"
client incremental "$job/tree/" -subdir=yes
echo "== restore"
client restore "$job/tree/*" "$job/restored/" -subdir=yes
# The default partial path keeps the tree's own name below the destination.
echo "== comparison"
diff -r --no-dereference "$job/tree" "$job/restored/tree"
# Kind, mode, size, whole-second modification time and link target of each
# name; a restored symbolic link gets its text, mode and owner back but the
# time of the restore, so links are compared without their time.
attrs() {
  (cd "$1" && find . -mindepth 1 -printf '%p %y %m %s %T@ %l\n' |
    awk '{ sub(/\.[0-9]+$/, "", $5); if ($2 == "l") $5 = "-"; print }' | sort)
}
attrs "$job/tree"
diff <(attrs "$job/tree") <(attrs "$job/restored/tree")
echo "the restored tree equals the original, attributes included"
# A clean run leaves nothing in the error log.
if [ -s "$job/log/rvqerror.log" ]; then
  echo "== error log"
  cat "$job/log/rvqerror.log"
fi
