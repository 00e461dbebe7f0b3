#!/usr/bin/env bash
# Runs the README's quick start as it stands against build directory BUILD:
# the shell block below the heading "## Quick start", with only its lines
# B=, QS= and PORT= given this run's values (the build directory, a
# temporary directory, a free port). Checks what a user sees: the tree
# restored the same, compression saving bytes, nothing left to restart, the
# deleted backup gone from the listing, no error in the error log.
#   usage: scripts/test/quickstart_test.sh BUILD [README]
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: quickstart_test.sh BUILD [README]}" && pwd)
readme=${2:-$scripts/../README.md}
. "$scripts/rvqserver-lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# The first ```sh block after the heading.
awk '/^## Quick start/ { inside = 1; next }
     inside && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$readme" > "$work/block.sh"
[ -s "$work/block.sh" ] || { echo "FAIL: no quick start block in $readme"; exit 1; }
for v in B QS PORT; do
  grep -q "^$v=" "$work/block.sh" || fail "the block sets no $v"
done
port=$(free_port)
qs=$work/qs
{
  # The server goes with the run whatever happens in it.
  echo 'trap '\''[ -n "${SRVPID:-}" ] && kill "$SRVPID" 2>/dev/null; wait'\'' EXIT'
  sed -e "s|^B=.*|B=$build|" -e "s|^QS=.*|QS=$qs|" -e "s|^PORT=.*|PORT=$port|" "$work/block.sh"
} > "$work/run.sh"
(cd "$scripts/.." && HOME=$work timeout 240 bash "$work/run.sh") > "$work/out" 2>&1
rc=$?
out=$(cat "$work/out")
[ "$rc" -eq 0 ] || fail "the quick start exited $rc"
want() { grep -Eq -- "$1" <<<"$out" || fail "no line matching: $1"; }
want '^the restored tree is the same$'
want "^File \.+ +200,000 $qs/tree/docs/big\.txt \[Sent\]$"
# The sample's long run of one byte compresses to almost nothing.
saved=$(sed -n 's/^QBS4968I Compression saved: *\([0-9.]*\)%$/\1/p' <<<"$out" | head -n 1)
[ -n "$saved" ] && awk -v s="$saved" 'BEGIN { exit !(s > 50) }' ||
  fail "compression saved '${saved}%', not more than half"
want 'There is no restartable restore for this node'
want "^Delete backup +6 $qs/tree/hello\.txt \[Sent\]$"
want '^QBS4957I Objects deleted: +1$'
# The listing before the deletion shows hello.txt, the one after it not.
before=$(sed -n '/^the restored tree is the same$/q;p' <<<"$out")
after=$(sed -n '/^Delete backup /,$p' <<<"$out" | sed 1d)
grep -q " A  $qs/tree/hello\.txt$" <<<"$before" || fail "hello.txt was not listed after its backup"
grep -q "$qs/tree/hello\.txt" <<<"$after" && fail "hello.txt is still listed after its deletion"
grep -q " A  $qs/tree/docs/big\.txt$" <<<"$after" || fail "the last listing lost big.txt"
# Warnings (nothing to restart) are logged; no error is.
if grep -Eq 'QBS[0-9]+E ' "$qs/log/rvqerror.log" 2>/dev/null; then
  fail "the error log holds an error"
  sed 's/^/    log: /' "$qs/log/rvqerror.log"
fi
if [ "$failures" -ne 0 ]; then
  echo "$out"
  exit 1
fi
echo "quick start: all checks passed"
