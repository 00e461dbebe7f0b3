#!/usr/bin/env bash
# Runs the main job against build directory BUILD and checks what a user sees:
# exit 0 with equal trees, each backed-up object with its kind, size, name and
# [Sent], each restored object with its source --> destination and [Done],
# the end of the restore, and the incremental's summary lines.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: mainjob_test.sh BUILD}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash "$scripts/main-job.sh" "$build" >"$out" 2>&1
rc=$?
failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
[ "$rc" -eq 0 ] || fail "the main job exited $rc"
want() { grep -Eq -- "$1" "$out" || fail "no line matching: $1"; }
name='/tmp[^ ]*/tree'
want "^File \.{8} +11 $name/a\.txt \[Sent\]$"
want "^File \.{8} +70,000 $name/docs/deep/c\.bin \[Sent\]$"
want "^Directory \.{3} +[0-9,]+ $name/docs \[Sent\]$"
want "^Link \.{8} +8 $name/docs/link-to-a \[Sent\]$"
want "^File \.{8} +21 $name/docs/b\.txt \[Sent\]$"
want "^Restoring +11 $name/a\.txt --> [^ ]*/restored/tree/a\.txt \[Done\]$"
want "^Restoring +$name/docs/deep --> [^ ]*/restored/tree/docs/deep \[Done\]$"
want "^Restoring +8 $name/docs/link-to-a --> [^ ]*/restored/tree/docs/link-to-a \[Done\]$"
want "^QBS1160I Restore processing finished\.$"
# The directories above the tree go out too: one for each level below /.
tree=$(grep -Eo -- "$name/a\.txt \[Sent\]" "$out" | head -1 | sed 's|/a\.txt \[Sent\]$||')
above=$(($(tr -cd / <<<"$tree" | wc -c) - 1))
objects=$((7 + above))
for m in "QBS4952I Objects examined: +$objects\$" "QBS4954I Objects backed up: +$objects\$" \
  'QBS4959I Objects failed: +0$' 'QBS4961I Bytes transferred:' 'QBS4964I Elapsed time:'; do
  want "$m"
done
want '^the restored tree equals the original, attributes included$'
# The changed file goes out again in the second incremental, the unchanged
# ones do not.
second=$(sed -n '/^== second incremental/,/^== restore/p' "$out")
grep -q 'docs/b\.txt \[Sent\]' <<<"$second" || fail "the changed file was not sent again"
grep -q 'a\.txt \[Sent\]\|c\.bin \[Sent\]' <<<"$second" && fail "an unchanged file was sent again"
grep -q '^== error log$' "$out" && fail "the clean run left entries in the error log"
if [ "$failures" -ne 0 ]; then
  cat "$out"
  exit 1
fi
echo "main job: all checks passed"
