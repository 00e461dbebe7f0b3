#!/usr/bin/env bash
# Builds a strict C99 program against the header and library that the
# install rule stages, and runs its option query against the stand-in
# server: DOMAIN with three entries gives them and then 121, LANGUAGE and an
# unknown option are refused with 400, TCPPORT ends at once with 121.
# Everything lies in one temporary directory, removed on every exit; the
# server is stopped by pid.
#   usage: installed_test.sh BUILD CMAKE CC API_DIR RVQSERVER NLSDIR VYRDIR SCRIPTS [CFLAG...]
set -uo pipefail
build=$1 cmake=$2 cc=$3 apidir=$4 server=$5 nls=$6 vyr=$7 scripts=$8
shift 8
here=$(cd "$(dirname "$0")" && pwd)
job=$(mktemp -d)
srvpid=
cleanup() {
  if [ -n "$srvpid" ]; then kill "$srvpid" 2>/dev/null || true; wait "$srvpid" 2>/dev/null || true; fi
  rm -rf "$job"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

stage=$job/root
if ! DESTDIR=$stage "$cmake" --install "$build" >"$job/install.log" 2>&1; then
  sed 's/^/    /' "$job/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi
lib=$stage$apidir
[ -f "$lib/rvqapi.h" ] || fail "no rvqapi.h beside the staged library"
if ! "$cc" -std=c99 -Werror -Wall -Wextra -pedantic -I"$lib" -o "$job/optquery" \
    "$here/optquery.c" "$lib/libRvqApi.so.5" -Wl,-rpath,"$lib" "$@" >"$job/cc.log" 2>&1; then
  sed 's/^/    /' "$job/cc.log"
  echo "FAIL: the program does not build against the staged installation"
  exit 1
fi

node=OPTQUERY
password=optquery1
. "$scripts/rvqserver-lib.sh"
api_installation "$server" "$job" "$node" "$password" "$nls" "$vyr" || exit 1
printf 'TESTFLAGS LOCALVYR\nDOMAIN /home /var /opt\n' > "$job/rvq.opt"
out=$(cd "$job" && env RVQI_DIR="$job/inst" RVQI_CONFIG="$job/rvq.opt" RVQI_LOG="$job/log" \
  "$job/optquery" "$node" "$password" DOMAIN LANGUAGE NOSUCHOPTION TCPPORT 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "the program exited $rc"
want=$(cat <<'OUT'
kvrInitEx: rc = 0
DOMAIN: begin rc = 0
DOMAIN: value /home
DOMAIN: value /var
DOMAIN: value /opt
DOMAIN: next rc = 121
LANGUAGE: begin rc = 400
NOSUCHOPTION: begin rc = 400
TCPPORT: begin rc = 0
TCPPORT: next rc = 121
kvrTerminate: rc = 0
OUT
)
[ "$out" = "$want" ] || fail "the program printed:
$out"
[ "$failures" -eq 0 ] && echo "PASS" || exit 1
