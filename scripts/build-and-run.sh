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
scripts/main-job.sh build
