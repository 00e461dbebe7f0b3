#!/usr/bin/env bash
# Checks the include order of the source tree against the layer table: every
# quoted #include in a .h or .cpp file names a header of the file's own
# directory, of a lower layer, of a directory listed before the file's own in
# the same layer (so that no two directories include each other), of any
# listed directory from a test or benchmark (they link the whole library and
# watch what the units above do), or one an "allow" line of the table covers;
# a directory that an "only" line holds to some layers and named directories
# includes nothing else. Fails (exit 1) listing file:line and the offending
# include for every other include, for files and headers of directories the
# table does not list, and for allow lines that no longer cover any include
# (so an exception cannot outlive its reason).
#   usage: scripts/layercheck.sh [ROOT [TABLE]]
#   (default: this tree and its cmake/layers.txt)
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
function onFile(file) {
  fdir = dirOf(file); flayer = dirLayer; frank = dirRank
  ftest = fdir != "" && isTestPath(file, fdir)
  if (fdir == "") { printf "%s: directory not in the layer table\n", file; bad++ }
}
function onInclude(file, lineNo, hdr,   hdir, hlayer, hrank, a, o) {
  if (fdir == "") return
  if ((a = allowed(file, hdr)) > 0) { allowUsed[a] = 1; return }
  hdir = dirOf(hdr); hlayer = dirLayer; hrank = dirRank
  if (hdir == "") {
    printf "%s:%d: #include \"%s\": directory not in the layer table\n", file, lineNo, hdr
    bad++
  } else if (hdir != fdir && hlayer > flayer && !ftest) {
    printf "%s:%d: #include \"%s\": layer %d (%s) above layer %d (%s)\n", \
           file, lineNo, hdr, hlayer, hdir, flayer, fdir
    bad++
  } else if (hdir != fdir && hlayer == flayer && hrank > frank && !ftest) {
    printf "%s:%d: #include \"%s\": %s is listed after %s in layer %d\n", \
           file, lineNo, hdr, hdir, fdir, flayer
    bad++
  } else if (hdir != fdir && !ftest && (o = beyondReach(file, hdr, hdir, hlayer)) > 0) {
    printf "%s:%d: #include \"%s\": %s reaches only layer %d and%s (%s:%d)\n", \
           file, lineNo, hdr, onlyFrom[o], onlyLayer[o], onlyTo[o] == "" ? " its own" : onlyTo[o], \
           table, onlyLine[o]
    bad++
  }
}
BEGIN {
  readTable(table)
  forEachInclude(list)
  if (nFiles == 0) { print "layercheck: no sources"; bad++ }
  for (i = 1; i <= nAllow; i++)
    if (!allowUsed[i]) {
      printf "%s:%d: allow %s %s covers no include\n", table, allowLine[i], allowFrom[i], allowTo[i]
      bad++
    }
  if (bad) { printf "layercheck: %d violation(s)\n", bad; exit 1 }
  printf "layercheck: %d files follow the layer table\n", nFiles
}
EOF_AWK
