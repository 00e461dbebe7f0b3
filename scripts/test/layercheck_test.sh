#!/usr/bin/env bash
# Tests the layer check and the include graph on small trees made in a
# temporary directory: a clean tree passes, and each kind of fault fails with
# the file, line and include named.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# tree NAME: a fresh fixture: layer 1 "low", layer 2 "high", tools/* on top.
# Every file of the clean tree includes only what the table lets it.
tree() {
  t=$work/$1
  mkdir -p "$t/cmake" "$t/low" "$t/high/test" "$t/tools/x" "$t/top"
  cat >"$t/cmake/layers.txt" <<'EOT'
# fixture
1 low
2 high
3 top
9 tools/*
EOT
  printf '#pragma once\n' >"$t/low/a.h"
  printf '#include "low/a.h"\n#include <cstdio>\n' >"$t/low/a.cpp"
  printf '#pragma once\n#include "low/a.h"\n' >"$t/high/b.h"
  printf '#include "high/b.h"\n#include "tools/x/t.h"\n' >"$t/high/test/b_test.cpp"
  printf '#pragma once\n' >"$t/tools/x/t.h"
  printf '#include "high/b.h"\n' >"$t/tools/x/t.cpp"
}

# expect NAME WANT-RC PATTERN OUTPUT RC: one result against what it should be.
expect() {
  if [ "$5" -ne "$2" ] || ! grep -qF -- "$3" <<<"$4"; then
    echo "FAIL $1: rc $5 (want $2), output lacks: $3"
    sed 's/^/    /' <<<"$4"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}

check() { out=$("$scripts/layercheck.sh" "$t" 2>&1); rc=$?; }
graph() { out=$("$scripts/include-graph.sh" "$t" 2>&1); rc=$?; }

# The test tree includes tools/x (layer 9), which a test may; the cases below
# drop that line so that their counts stay those of the plain tree.
tree clean
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
check; expect clean 0 "layercheck: 6 files follow the layer table" "$out" "$rc"
graph; expect clean-graph 0 "no cycle" "$out" "$rc"
expect clean-graph-edge 0 "high -> low  1" "$out" "$rc"

tree upward
printf '#include "low/a.h"\n#include "high/b.h"\n' >"$t/low/a.cpp"
check; expect upward 1 'low/a.cpp:2: #include "high/b.h": layer 2 (high) above layer 1 (low)' "$out" "$rc"
graph; expect upward-cycle 1 "cycle" "$out" "$rc"

tree header-upward
printf '#pragma once\n#include "top/c.h"\n' >"$t/low/a.h"
printf '#pragma once\n' >"$t/top/c.h"
check; expect header-upward 1 'low/a.h:2: #include "top/c.h": layer 3 (top) above layer 1 (low)' "$out" "$rc"

# Within one layer a directory builds on those listed before it: "side",
# listed after "high" in layer 2, may include it, but not the other way.
tree same-layer
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
sed -i 's|^2 high$|2 high\n2 side|' "$t/cmake/layers.txt"
mkdir -p "$t/side"
printf '#pragma once\n#include "high/b.h"\n' >"$t/side/s.h"
check; expect same-layer-in-order 0 "layercheck: 7 files follow the layer table" "$out" "$rc"
printf '#include "high/b.h"\n#include "side/s.h"\n' >"$t/high/b.cpp"
check; expect same-layer-against-order 1 'high/b.cpp:2: #include "side/s.h": side is listed after high in layer 2' "$out" "$rc"
graph; expect same-layer-cycle 1 "cycle" "$out" "$rc"
printf 'allow high/b.cpp side/s.h  # a declared exception\n' >>"$t/cmake/layers.txt"
check; expect same-layer-allowed 0 "layercheck: 8 files follow" "$out" "$rc"

# An "only" line holds a directory to some layers and named directories: a
# plug-in at the top reaches "low" but not "high".
tree reach
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
mkdir -p "$t/plug/p"
printf '10 plug/p\nonly plug 1\n' >>"$t/cmake/layers.txt"
printf '#include "low/a.h"\n#include "plug/p/q.h"\n' >"$t/plug/p/q.cpp"
printf '#pragma once\n' >"$t/plug/p/q.h"
check; expect reach-within 0 "layercheck: 8 files follow the layer table" "$out" "$rc"
printf '#include "high/b.h"\n' >>"$t/plug/p/q.cpp"
check; expect reach-beyond 1 'plug/p/q.cpp:3: #include "high/b.h": plug reaches only layer 1 and its own' "$out" "$rc"
sed -i 's|^only plug 1$|only plug 1 high|' "$t/cmake/layers.txt"
check; expect reach-named 0 "layercheck: 8 files follow the layer table" "$out" "$rc"

tree test-above-its-layer
check; expect test-upward 0 "layercheck: 6 files follow the layer table" "$out" "$rc"
printf '#include "nowhere/n.h"\n' >>"$t/high/test/b_test.cpp"
check; expect test-unlisted 1 'high/test/b_test.cpp:3: #include "nowhere/n.h": directory not in the layer table' "$out" "$rc"

tree unlisted-header
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
printf '#include "nowhere/n.h"\n' >>"$t/high/b.h"
check; expect unlisted-header 1 'high/b.h:3: #include "nowhere/n.h": directory not in the layer table' "$out" "$rc"

tree unlisted-file
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
mkdir -p "$t/stray"
printf '#include "low/a.h"\n' >"$t/stray/s.cpp"
check; expect unlisted-file 1 "stray/s.cpp: directory not in the layer table" "$out" "$rc"

tree wildcard-needs-subdir
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
printf '#include "low/a.h"\n' >"$t/tools/loose.cpp"
check; expect wildcard 1 "tools/loose.cpp: directory not in the layer table" "$out" "$rc"

tree allowed
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
printf '#include "low/a.h"\n#include "high/b.h"\n' >"$t/low/a.cpp"
printf 'allow low/a.cpp high/b.h  # a declared exception\n' >>"$t/cmake/layers.txt"
check; expect allowed 0 "layercheck: 6 files follow" "$out" "$rc"
graph; expect allowed-graph 0 "cycles only through declared exceptions" "$out" "$rc"

tree stale-allow
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
printf 'allow low high/b.h  # nothing needs it\n' >>"$t/cmake/layers.txt"
check; expect stale-allow 1 "allow low high/b.h covers no include" "$out" "$rc"

tree bad-table
sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
printf 'two high\n' >>"$t/cmake/layers.txt"
check; expect bad-table 1 "not a layer line: two high" "$out" "$rc"

# In a git work tree: tracked and untracked files count, ignored ones do not.
if command -v git >/dev/null; then
  tree git
  sed -i '/tools\/x/d' "$t/high/test/b_test.cpp"
  git -C "$t" init -q
  printf 'ignored/\n' >"$t/.gitignore"
  mkdir -p "$t/ignored"
  printf '#include "high/b.h"\n' >"$t/ignored/i.cpp"
  check; expect git-ignored 0 "layercheck: 6 files follow" "$out" "$rc"
  printf '#include "high/b.h"\n' >"$t/low/new.cpp"
  check; expect git-untracked 1 'low/new.cpp:1: #include "high/b.h"' "$out" "$rc"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
