#!/usr/bin/env bash
# install_test.sh CMAKE BUILD DIR: installs the component cryptolib of the
# build tree BUILD into a staging directory and checks that the crypto
# library lands in DIR/vyr/vyrlib, where the loader looks without TESTFLAGS
# LOCALVYR, the same bytes as the build's, in directories and a file that
# only their owner may write (the loader refuses anything else).
set -uo pipefail
cmake=$1 build=$2 dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage log=$work/log
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A umask that would leave the directories writable by the group.
(umask 002 && DESTDIR=$stage "$cmake" --install "$build" --component cryptolib) >"$log" 2>&1 ||
  fail "cmake --install: $(cat "$log")"
lib=$stage$dir/vyr/vyrlib/libvyrlib.so
[ -f "$lib" ] || fail "$lib is missing"
cmp -s "$lib" "$build/vyr/vyrlib/libvyrlib.so" || fail "$lib differs from the build's"
for p in "$stage$dir" "$stage$dir/vyr" "$stage$dir/vyr/vyrlib" "$lib"; do
  mode=$(stat -c %a "$p" 2>/dev/null) || continue
  case $mode in
    755) ;;
    *) fail "$p has mode $mode, want 755" ;;
  esac
done
# Nothing but the library belongs to the component.
other=$(cd "$stage" && find . -type f ! -path ".$dir/vyr/vyrlib/libvyrlib.so")
[ -z "$other" ] || fail "the component installs more: $other"

if [ "$failures" -eq 0 ]; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
