#!/usr/bin/env bash
# Runs the C sample against the stand-in server in a temporary installation
# and checks what it prints: the level, the sign-on with handle 1, the
# session information, a return-code message, the registration of its file
# space, the backup, query, restore (the same bytes back), deletion and
# second query of an object (each call 0, the last query finding nothing)
# and the end with 0; with a wrong password it prints 137 and exits 1; and
# against a server whose identify answer declares a length it never sends,
# it prints 136 and exits 1 without waiting for the rest.
# Everything it writes lies in one temporary directory, removed on every
# exit; the server is stopped by pid.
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
node=APISAMPLE
password=sample1
. "$scripts/rvqserver-lib.sh"
api_installation "$server" "$job" "$node" "$password" "$nls" "$vyr" || exit 1
printf '* sample options\nTESTFLAGS LOCALVYR\n' > "$job/rvq.opt"
# The bound only keeps a run that fails from hanging the test.
run() {
  (cd "$job" && timeout 60 env RVQI_DIR="$job/inst" RVQI_CONFIG="$job/rvq.opt" \
    RVQI_LOG="$job/log" "$sample" "$@")
}
failures=0
raised=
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
for call in kvrRegisterFS kvrBeginTxn kvrBindMC kvrSendObj kvrEndSendObj kvrEndTxn kvrBeginQuery \
    kvrEndQuery kvrBeginGetData kvrEndGetObj kvrEndGetData kvrDeleteObj; do
  want "^$call: rc = 0\$"
done
want '^bytes taken: 100$'
want '^object: /apisample/apisample/object, id [0-9]+ [0-9]+, 100 bytes, class '
want '^kvrGetObj: rc = 2200$'
want '^kvrGetData: rc = 121$'
want '^bytes restored: 100$'
want '^the restored bytes equal the sent ones$'
[ "$(grep -c '^kvrEndTxn: rc = 0$' <<<"$out")" -eq 2 ] || fail "not two transactions committed"
# The first query finds the object, the one after the deletion nothing.
[ "$(grep '^kvrGetNextQObj: ' <<<"$out" | tr '\n' ' ')" = \
  "kvrGetNextQObj: rc = 2200 kvrGetNextQObj: rc = 121 kvrGetNextQObj: rc = 121 " ] ||
  fail "the queries did not answer 2200 121, then 121"
# The server's inventory: the object's one version, 100 bytes of data behind
# the 11-byte stream header, no longer active after the deletion.
if command -v python3 >/dev/null; then
  stored=$(python3 - "$job/srv/inventory.db" "$node" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
for state, length in db.execute(
        "SELECT state, packLength FROM versions WHERE node = ? AND kind = 0"
        " AND hl || ll LIKE '%apisample%object'", (sys.argv[2],)):
    print(state, length)
PY
)
  [ "$stored" = "2 111" ] || fail "the inventory holds '$stored' for the object, not one inactive version of 111 bytes"
fi
bad=$(run "$node" wrong1 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "with a wrong password the sample exited $rc"
grep -Eq '^kvrInitEx: rc = 137, handle = 0$' <<<"$bad" || fail "no rc 137 for a wrong password"
grep -Eq '^QBS1025E \(RC137\) ' <<<"$bad" || fail "no message for rc 137"
kill "$srvpid" 2>/dev/null; wait "$srvpid" 2>/dev/null
srvpid=
printf 'raiselength IdentifyResp 65535\n' > "$job/raised.profile"
start_rvqserver "$server" "$job/srv" "$job/raised.out" --profile "$job/raised.profile" || exit 1
sed -i "s/^TCPPORT .*/TCPPORT $port/" "$job/inst/rvq.sys"
raised=$(run "$node" "$password" 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "against a raised length the sample exited $rc"
grep -Eq '^kvrInitEx: rc = 136, handle = 0$' <<<"$raised" || fail "no rc 136 for a raised length"
grep -q 'IdentifyResp sent as its header alone' "$job/raised.out" || fail "the server raised no length"
[ -n "${RVQ_SHOW_SAMPLE:-}" ] && printf "%s\n---\n%s\n---\n%s\n" "$out" "$bad" "$raised"
if [ "$failures" -ne 0 ]; then
  printf '%s\n---\n%s\n---\n%s\n' "$out" "$bad" "$raised"
  exit 1
fi
echo "apisample: all checks passed"
