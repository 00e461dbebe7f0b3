#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the staged tree: every
# file the install rule puts there, at its path with its mode, and nothing
# else. Then the installed dsinitcheck is run twice: with RVQ_DIR set to the
# staged installation directory it finds the staged catalogue; with RVQ_DIR
# unset it looks for the catalogue in the fixed installation directory and
# not in the staged one.
#   usage: scripts/test/install_test.sh BUILD [CMAKE [INSTALL_DIR [CRYPTO_DIR [API_DIR]]]]
set -uo pipefail
build=$1
cmake=${2:-cmake}
instdir=${3:-/opt/quelm/kvr/client/ba/bin}
vyrdir=${4:-/opt/quelm/kvr/client/vyr32}
apidir=${5:-/opt/quelm/kvr/client/api/bin}
work=$(mktemp -d)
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

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
