#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
# The library and the programs only: the tests and benchmarks are the test
# command's (scripts/test.sh) and most of the build's time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRVQ_SANITIZE=OFF \
  -DRVQ_BUILD_TESTS=OFF -DRVQ_BUILD_BENCH=OFF
cmake --build build
build/tools/selfcheck/rvqselfcheck
# The common start-up and shut-down of the command-line client, against a
# temporary installation directory, options files and log directory.
root=$PWD
selfdir=$(mktemp -d)
trap 'rm -rf "$selfdir"' EXIT  # replaced below once the job starts
mkdir -p "$selfdir/inst" "$selfdir/log"
ln -s "$root/build/common/nls/en_US" "$selfdir/inst/en_US"
printf 'SERVERNAME local\n' > "$selfdir/inst/rvq.sys"
printf '* self-check options\n' > "$selfdir/rvq.opt"
(cd "$selfdir" && env RVQ_DIR="$selfdir/inst" RVQ_CONFIG="$selfdir/rvq.opt" RVQ_LOG="$selfdir/log" \
  PWD="$selfdir" DSINITCHECK_GUID_FILE="$selfdir/QLMGUID" \
  "$root/build/tools/dsinitcheck/dsinitcheck" 0) | tee "$selfdir/startup.out"
grep -qx 'result=0' "$selfdir/startup.out"
test -f "$selfdir/log/rvqerror.log"
echo "start-up self-check passed"

# The main job: a small tree backed up twice through the stand-in server and
# restored into an empty directory, then compared with the original.
job=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  rm -rf "$selfdir" "$job"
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
printf '%s\n' "$password" | build/tools/rvqserver/rvqserver --data "$job/srv" --add-node "$node"
. scripts/rvqserver-lib.sh
start_rvqserver build/tools/rvqserver/rvqserver "$job/srv" "$job/srv.out"

ln -s "$root/build/common/nls/en_US" "$job/inst/en_US"
cat > "$job/inst/rvq.sys" <<OPTS
SERVERNAME local
COMMMETHOD TCPIP
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME $node
PASSWORD $password
OPTS
printf '* main job options\n' > "$job/rvq.opt"
client() {
  (cd "$job" && env RVQ_DIR="$job/inst" RVQ_CONFIG="$job/rvq.opt" RVQ_LOG="$job/log" PWD="$job" \
    "$root/build/tools/enginecheck/enginecheck" "$@")
}
echo "== incremental"
client incremental "$job/tree/"
printf 'second file, changed\n' > "$job/tree/docs/b.txt"
chmod 0640 "$job/tree/docs/b.txt"
echo "== second incremental"
client incremental "$job/tree/"
echo "== restore"
client restore "$job/tree/*" "$job/restored/"
echo "== comparison"
diff -r --no-dereference "$job/tree" "$job/restored"
# Kind, mode, size, whole-second modification time and link target of each name.
attrs() { (cd "$1" && find . -mindepth 1 -printf '%p %y %m %s %T@ %l\n' | awk '{ sub(/\.[0-9]+$/, "", $5); print }' | sort); }
diff <(attrs "$job/tree") <(attrs "$job/restored")
echo "the restored tree equals the original, attributes included"
