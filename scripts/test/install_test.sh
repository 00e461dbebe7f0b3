#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the staged tree: every
# file the install rule puts there, at its path with its mode, and nothing
# else. Then the installed dsinitcheck is run twice: with RVQ_DIR set to the
# staged installation directory it finds the staged catalogue; with RVQ_DIR
# unset it looks for the catalogue in the fixed installation directory and
# not in the staged one.
#   usage: scripts/test/install_test.sh BUILD [CMAKE [INSTALL_DIR [CRYPTO_DIR [API_DIR]]]]
set -uo pipefail
build=$(cd "$1" && pwd)
cmake=${2:-cmake}
instdir=${3:-/opt/quelm/kvr/client/ba/bin}
vyrdir=${4:-/opt/quelm/kvr/client/vyr32}
apidir=${5:-/opt/quelm/kvr/client/api/bin}
# Below the build directory, so that a program of the staged tree left
# running is one of this build's (the test command looks for them at its end).
work=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

fail() { echo "FAIL $1"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

stage=$work/root
if ! DESTDIR=$stage "$cmake" --install "$build" >"$work/install.log" 2>&1; then
  fail "cmake --install"
  sed 's/^/    /' "$work/install.log"
  exit 1
fi

# The staged tree: "MODE PATH" for every file and link, sorted.
want=$(LC_ALL=C sort <<EOF
644 $instdir/en_US/rvqclientV3.cat
644 $instdir/en_US/rvqc.hlp
755 $instdir/dsinitcheck
755 $instdir/rvqadmc
755 $instdir/rvqc
755 $instdir/rvqcad
755 $instdir/rvqswitch
4755 $instdir/rvqtca
755 $instdir/rvqtrace
755 $instdir/rvqagent
644 $apidir/en_US/rvqclientV3.cat
644 $apidir/libRvqApi.so.5
644 $apidir/libRvqApi64.so.5
644 $apidir/rvqapi.h
644 $instdir/libXmlKit.so.1
644 $instdir/qd9cw000.xml
644 $instdir/plugins/libPlugImage.so
644 $instdir/plugins/libPlugNas.so
755 $vyrdir/vyr/vyrlib/libvyrlib.so
EOF
)
got=$(cd "$stage" && find . \( -type f -o -type l \) -printf '%m /%P\n' | LC_ALL=C sort)
if [ "$got" = "$want" ]; then pass; else
  fail "staged tree"
  diff <(echo "$want") <(echo "$got") | sed 's/^/    /'
fi

# The catalogue is the one the build compiled.
if cmp -s "$build/common/nls/en_US/rvqclientV3.cat" "$stage$instdir/en_US/rvqclientV3.cat"; then
  pass
else
  fail "staged catalogue differs from the built one"
fi

# run VAR=VALUE...: the staged dsinitcheck for the command-line client's kind
# with only the given environment (and the sanitizers' settings), in $work.
run() {
  local keep=()
  for v in PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  mkdir -p "$work/log"
  (cd "$work" && env -i "${keep[@]}" RVQ_LOG="$work/log" PWD="$work" \
     DSINITCHECK_GUID_FILE="$work/QLMGUID" "$@" "$stage$instdir/dsinitcheck" 0 2>&1)
}

# No options files are staged: start-up reports them missing in catalogue
# messages, which shows it read the staged catalogue.
out=$(run RVQ_DIR="$stage$instdir")
if grep -qx 'msgSysReady=1' <<<"$out" && ! grep -q 'QBS0101E' <<<"$out" &&
   grep -qF "QBS1035E The options file '$stage$instdir/rvq.sys' could not be read." <<<"$out"; then
  pass
else
  fail "staged dsinitcheck with RVQ_DIR set did not find its catalogue"
  sed 's/^/    /' <<<"$out"
fi

out=$(run)
if [ -e "$instdir/en_US/rvqclientV3.cat" ]; then
  echo "note: $instdir holds a catalogue; the unset case is not checked"
elif grep -q "QBS0101E Unable to open English message repository 'rvqclientV3.cat'." <<<"$out" &&
     grep -qx 'msgSysReady=0' <<<"$out"; then
  pass
else
  fail "staged dsinitcheck with RVQ_DIR unset found a catalogue"
  sed 's/^/    /' <<<"$out"
fi

# Where it looked, when the system call tracer is there to say.
if command -v strace >/dev/null; then
  run ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat -o "$work/calls" >/dev/null
  if grep -qF "\"$instdir/en_US/rvqclientV3.cat\"" "$work/calls" &&
     ! grep -qF "$stage" "$work/calls"; then
    pass
  else
    fail "with RVQ_DIR unset the catalogue was not looked for in $instdir"
    grep -F 'rvqclientV3' "$work/calls" | sed 's/^/    /'
  fi
else
  echo "note: no strace; where the unset case looks is not checked"
fi

# Every installed program and library finds every library it links.
while IFS= read -r f; do
  head -c 4 "$f" | grep -q 'ELF' || continue
  missing=$(ldd "$f" 2>&1 | grep 'not found')
  if [ -z "$missing" ]; then pass; else
    fail "ldd ${f#"$stage"}"
    sed 's/^/    /' <<<"$missing"
  fi
done < <(find "$stage" -type f)

# The set-user-id trusted agent links system libraries only: the loader
# ignores a relative run path for it.
if readelf -d "$stage$instdir/rvqtca" | grep -qE 'RPATH|RUNPATH'; then
  fail "rvqtca has a run path"
  readelf -d "$stage$instdir/rvqtca" | grep -E 'RPATH|RUNPATH' | sed 's/^/    /'
else
  pass
fi

# The installed programs against the stand-in server: the crypto library
# from the staged tree (TESTFLAGS LOCALVYR with the vyr link, as the main
# job), the options files in the staged installation directory.
. "$(dirname "$0")/../rvqserver-lib.sh"
srvpid=
cadpid=
# staged_running: the pids of the processes that run a program of the
# staged tree (the daemon and the agent it started).
staged_running() {
  find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$stage/*" 2>/dev/null |
    cut -d/ -f3
}
# stop_cad: ends the daemon by its pid and waits for the agent it started,
# which ends once it sees the daemon gone; the bound only stops a hang.
# Whatever of the staged tree still runs after it is ended by its pid and
# printed; false then.
stop_cad() {
  local left
  if [ -n "$cadpid" ]; then
    kill "$cadpid" 2>/dev/null
    wait "$cadpid" 2>/dev/null
    cadpid=
  fi
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    [ -z "$(staged_running)" ] && return 0
    sleep 0.2
  done
  left=$(staged_running)
  [ -z "$left" ] && return 0
  ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" | sed 's/^/    left running: /'
  kill -9 $left 2>/dev/null
  return 1
}
stop_all() {
  stop_cad
  [ -n "$srvpid" ] && kill "$srvpid" 2>/dev/null && wait "$srvpid" 2>/dev/null
  rm -rf "$work"
}
trap stop_all EXIT
mkdir -p "$work/srv" "$work/runlog" "$work/cadlog"
printf 'inst1pw\n' | "$build/tools/rvqserver/rvqserver" --data "$work/srv" --add-node INSTALLED >/dev/null
if ! start_rvqserver "$build/tools/rvqserver/rvqserver" "$work/srv" "$work/srv.out"; then
  fail "rvqserver did not start"
  echo "$passed passed, $failures failed"
  exit 1
fi
ln -s "$stage$vyrdir/vyr" "$stage$instdir/vyr"
httpport=$(free_port)
cat > "$stage$instdir/rvq.sys" <<OPTS
SERVERNAME local
COMMMETHOD TCPIP
TCPSERVERADDRESS 127.0.0.1
TCPPORT $port
NODENAME INSTALLED
PASSWORD inst1pw
HTTPPORT $httpport
WEBPORTS 0 0
TESTFLAGS LOCALVYR
OPTS
printf 'TESTFLAGS NODETACH DISABLECADREGISTRATION\n' > "$work/rvq.opt"
# installed PROGRAM ARG...: a staged program as a user starts it.
installed() {
  local keep=() prog=$1
  shift
  for v in PATH ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
    [ -n "${!v:-}" ] && keep+=("$v=${!v}")
  done
  (cd "$work" && env -i "${keep[@]}" LANG=C RVQ_DIR="$stage$instdir" RVQ_CONFIG="$work/rvq.opt" \
     RVQ_LOG="$work/runlog" PWD="$work" "$stage$instdir/$prog" "$@")
}

# rvqc signs on and loads both plug-ins, with nothing in its error log.
out=$(installed rvqc show plugins </dev/null 2>&1)
rc=$?
if [ "$rc" -eq 0 ] && grep -q 'libPlugImage.so' <<<"$out" && grep -q 'libPlugNas.so' <<<"$out" &&
   ! grep -q 'No plug-ins currently installed' <<<"$out" && [ ! -s "$work/runlog/rvqerror.log" ]; then
  pass
else
  fail "installed rvqc show plugins (rc $rc)"
  sed 's/^/    /' <<<"$out"
  [ -f "$work/runlog/rvqerror.log" ] && sed 's/^/    log: /' "$work/runlog/rvqerror.log"
fi

# It signs on to the server with the staged crypto library loaded.
out=$(installed rvqc query session </dev/null 2>&1)
rc=$?
if [ "$rc" -eq 0 ] && grep -q 'INSTALLED' <<<"$out" && [ ! -s "$work/runlog/rvqerror.log" ]; then
  pass
else
  fail "installed rvqc query session (rc $rc)"
  sed 's/^/    /' <<<"$out"
  [ -f "$work/runlog/rvqerror.log" ] && sed 's/^/    log: /' "$work/runlog/rvqerror.log"
fi

# Without the crypto library start-up ends with its code, and the error log
# names the directory that failed and why, then the library file it looked
# for (cut where the build directory's path is long).
mv "$stage$instdir/vyr" "$work/vyr.away"
: > "$work/runlog/rvqerror.log"
out=$(installed rvqc query session </dev/null 2>&1)
rc=$?
log=$(cat "$work/runlog/rvqerror.log")
if [ "$rc" -ne 0 ] && grep -q 'Initialization error, RC = 5802' <<<"$out" &&
   grep -qF "directory '$stage$instdir/vyr' No such file or directory, looking for $stage" <<<"$log"; then
  pass
else
  fail "installed rvqc without its crypto library (rc $rc)"
  sed 's/^/    /' <<<"$out"
  sed 's/^/    log: /' <<<"$log"
fi
mv "$work/vyr.away" "$stage$instdir/vyr"
: > "$work/runlog/rvqerror.log"

# A connection request to the installed acceptor daemon starts the
# installed agent, whose port then answers.
# The daemon stays in the foreground (TESTFLAGS NODETACH in the client
# options file), and the subshell becomes it, so that $cadpid is its pid.
(cd "$work" && exec env -i PATH="$PATH" ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
   ${TSAN_OPTIONS:+TSAN_OPTIONS=$TSAN_OPTIONS} LANG=C RVQ_DIR="$stage$instdir" \
   RVQ_CONFIG="$work/rvq.opt" RVQ_LOG="$work/cadlog" PWD="$work" \
   "$stage$instdir/rvqcad" </dev/null >"$work/cad.out" 2>&1) &
cadpid=$!
cadport=
for i in $(seq 1 300); do
  cadport=$(sed -n 's/.*QBS3000I TCP\/IP communications are ready on port \([0-9]*\).*/\1/p' "$work/cad.out" | head -n 1)
  [ -n "$cadport" ] && break
  kill -0 "$cadpid" 2>/dev/null || break
  sleep 0.1
done
answer=
if [ -n "$cadport" ]; then
  answer=$(python3 - "$cadport" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
s.sendall(bytes([0, 0, 8, 0xA5, 0, 1, 2, 0, 0, 0, 0, 0x1E, 0, 1]) + bytes(16))
got = b""
while True:
    b = s.recv(4096)
    if not b:
        break
    got += b
# The answer: its result at offset 18, the agent's port in UTF-16 from 36.
if len(got) < 36:
    print("short", got.hex())
else:
    print(int.from_bytes(got[18:20], "big"), got[36:].decode("utf-16-be"))
PY
)
fi
agentport=${answer#0 }
if [ -n "$answer" ] && [ "${answer%% *}" = 0 ] && [ "$agentport" -gt 0 ] 2>/dev/null &&
   python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10).close()' "$agentport"; then
  pass
else
  fail "connection request to the installed rvqcad: '${answer}'"
  sed 's/^/    /' "$work/cad.out"
  cat "$work/cadlog"/* 2>/dev/null | sed 's/^/    log: /'
fi

# Stopping the daemon ends it and the agent it started.
if [ -n "$cadpid" ] && stop_cad; then pass; else
  fail "the staged daemon or its agent outlived the daemon's stop"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
