#!/usr/bin/env bash
# Runs the C sample against the stand-in server in a temporary installation
# and checks what it prints: the level, the sign-on with handle 1, the
# session information, a return-code message and the end with 0; with a
# wrong password it prints 137 and exits 1. Everything it writes lies in one
# temporary directory, removed on every exit; the server is stopped by pid.
#   usage: apisample_test.sh SAMPLE RVQSERVER NLSDIR VYRDIR SCRIPTS
set -uo pipefail
sample=$1 server=$2 nls=$3 vyr=$4 scripts=$5
job=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  rm -rf "$job"
}
trap cleanup EXIT
mkdir -p "$job/srv" "$job/inst" "$job/log"
node=APISAMPLE
password=sample1
printf '%s\n' "$password" | "$server" --data "$job/srv" --add-node "$node" >/dev/null || exit 1
. "$scripts/rvqserver-lib.sh"
start_rvqserver "$server" "$job/srv" "$job/srv.out" || exit 1
ln -s "$nls/en_US" "$job/inst/en_US"
ln -s "$vyr" "$job/inst/vyr"
printf 'SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT %s\n' "$port" \
  > "$job/inst/rvq.sys"
printf '* sample options\nTESTFLAGS LOCALVYR\n' > "$job/rvq.opt"
run() {
  (cd "$job" && env RVQI_DIR="$job/inst" RVQI_CONFIG="$job/rvq.opt" RVQI_LOG="$job/log" \
    "$sample" "$@")
}
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
out=$(run "$node" "$password" 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "the sample exited $rc"
want() { grep -Eq -- "$1" <<<"$out" || fail "no line matching: $1"; }
want '^API level: 5\.5\.4\.0$'
want '^kvrInitEx: rc = 0, handle = 1$'
want "^node: $node, application type: APISAMPLE, server host: "
want '^kvrQuerySessInfo: rc = 0$'
want '^QBS0221E \(RC2014\) The handle is not known\.$'
want '^kvrTerminate: rc = 0$'
bad=$(run "$node" wrong1 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "with a wrong password the sample exited $rc"
grep -Eq '^kvrInitEx: rc = 137, handle = 0$' <<<"$bad" || fail "no rc 137 for a wrong password"
grep -Eq '^QBS1025E \(RC137\) ' <<<"$bad" || fail "no message for rc 137"
[ -n "${RVQ_SHOW_SAMPLE:-}" ] && printf "%s\n---\n%s\n" "$out" "$bad"
if [ "$failures" -ne 0 ]; then
  printf '%s\n---\n%s\n' "$out" "$bad"
  exit 1
fi
echo "apisample: all checks passed"
