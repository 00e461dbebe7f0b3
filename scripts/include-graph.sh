#!/usr/bin/env bash
# Prints the directory include graph of the source tree: one line per edge,
# "FROM -> TO  COUNT" (COUNT quoted includes from files of FROM to headers of
# TO), directories as the layer table names them and tests as DIR/test. Then
# says whether the graph has a cycle. An edge that an "allow" line of the
# table covers is marked "(declared)"; a cycle all of whose closing edges are
# declared is reported but does not fail. Exit 1 for any other cycle.
#   usage: scripts/include-graph.sh [ROOT [TABLE]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "${1:-$here/..}" && pwd)
table=${2:-$root/cmake/layers.txt}
. "$here/layerfiles.sh"

list=$(mktemp)
trap 'rm -f "$list"' EXIT
layer_files "$root" >"$list"

cd "$root"
awk -v table="$table" -v list="$list" -f "$here/layerlib.awk" -f - <<'EOF_AWK'
# node(path): the graph node of a path: its table directory (DIR/test for tests
# and benchmarks), or its own directory when the table does not list it.
function node(path,   d) {
  d = dirOf(path)
  if (d == "") { d = path; sub(/\/[^\/]*$/, "", d); return d }
  return isTestPath(path, d) ? d "/test" : d
}
function onFile(file) { from = node(file) }
function onInclude(file, lineNo, hdr,   to, e) {
  to = node(hdr)
  if (to == from) return
  e = from SUBSEP to
  if (!(e in count)) { nodes[from] = 1; nodes[to] = 1; out[from] = out[from] " " to }
  count[e]++
  if (allowed(file, hdr)) declared[e]++
}
# Tarjan's strongly connected components over the edges in use; a component of
# more than one node holds a cycle. Edges that only declared exceptions make
# are left out while skipDeclared is set.
function usable(v, w,   e) {
  e = v SUBSEP w
  return !(skipDeclared && declared[e] == count[e])
}
function visit(v,   ws, n, i, w) {
  index_[v] = lowlink[v] = ++counter
  stack[++sp] = v; onStack[v] = 1
  n = split(out[v], ws, " ")
  for (i = 1; i <= n; i++) {
    w = ws[i]
    if (!usable(v, w)) continue
    if (!(w in index_)) { visit(w); if (lowlink[w] < lowlink[v]) lowlink[v] = lowlink[w] }
    else if (onStack[w] && index_[w] < lowlink[v]) lowlink[v] = index_[w]
  }
  if (lowlink[v] == index_[v]) {
    nComp++
    do { w = stack[sp--]; onStack[w] = 0; comp[w] = nComp; size[nComp]++ } while (w != v)
  }
}
# cycleEdges(): fills cyc[1..n] with the usable edges inside a cycle; returns n.
function cycleEdges(   v, e, p, n) {
  split("", index_); split("", lowlink); split("", onStack); split("", comp); split("", size)
  counter = 0; sp = 0; nComp = 0; n = 0
  split("", cyc)
  for (v in nodes) if (!(v in index_)) visit(v)
  for (e in count) {
    split(e, p, SUBSEP)
    if (!usable(p[1], p[2]) || comp[p[1]] != comp[p[2]] || size[comp[p[1]]] < 2) continue
    cyc[++n] = sprintf("  %s -> %s%s", p[1], p[2], (declared[e] > 0) ? "  (declared)" : "")
  }
  sortLines(cyc, n)
  return n
}
# sortLines(a, n): sorts a[1..n], so two runs can be compared line by line.
function sortLines(a, n,   i, j, x) {
  for (i = 2; i <= n; i++) {
    x = a[i]
    for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]
    a[j + 1] = x
  }
}
BEGIN {
  readTable(table)
  forEachInclude(list)
  for (e in count) {
    split(e, p, SUBSEP)
    line = sprintf("%s -> %s  %d", p[1], p[2], count[e])
    if (declared[e] > 0) line = line sprintf("  (declared: %d)", declared[e])
    lines[++nl] = line
  }
  # Sorted output, so two runs can be compared line by line.
  sortLines(lines, nl)
  for (i = 1; i <= nl; i++) print lines[i]
  skipDeclared = 0
  if (cycleEdges() == 0) { print "no cycle"; exit 0 }
  print "cycle edges (inside strongly connected directories):"
  for (i = 1; cyc[i] != ""; i++) print cyc[i]
  skipDeclared = 1
  if (cycleEdges() == 0) { print "cycles only through declared exceptions"; exit 0 }
  print "cycle without the declared exceptions:"
  for (i = 1; cyc[i] != ""; i++) print cyc[i]
  print "cycle"
  exit 1
}
EOF_AWK
