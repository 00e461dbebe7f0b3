# Shared by layercheck.sh and include-graph.sh: reads the layer table and maps
# a source path to the table directory that holds it. POSIX awk only.
#
# readTable(path) reads the layer table; its lines fill
#   layer[DIR]        the layer of a listed directory
#   wild[PREFIX]      the layer of every subdirectory of PREFIX ("PREFIX/*")
#   rank[DIR], wildRank[PREFIX]  the line of its entry: within one layer a
#                     directory builds on those listed before it (the
#                     subdirectories of one "PREFIX/*" share one rank)
#   allowFrom[i], allowTo[i], allowLine[i]  (1 <= i <= nAllow)
#   onlyFrom[i], onlyLayer[i], onlyTo[i], onlyLine[i]  (1 <= i <= nOnly): the
#                     files below onlyFrom[i] include no header above layer
#                     onlyLayer[i] but those below onlyFrom[i] itself and
#                     below the directories of onlyTo[i] (space-separated)

function tableLine(line, lineNo, path,   raw, n, f, i) {
  raw = line
  sub(/#.*/, "", line)
  n = split(line, f, " ")
  if (n == 0) return
  if (f[1] == "allow" && n == 3) {
    nAllow++
    allowFrom[nAllow] = f[2]; allowTo[nAllow] = f[3]; allowLine[nAllow] = lineNo
    allowUsed[nAllow] = 0
    return
  }
  if (f[1] == "only" && n >= 3 && f[3] ~ /^[0-9]+$/) {
    nOnly++
    onlyFrom[nOnly] = f[2]; onlyLayer[nOnly] = f[3] + 0; onlyLine[nOnly] = lineNo
    onlyTo[nOnly] = ""
    for (i = 4; i <= n; i++) onlyTo[nOnly] = onlyTo[nOnly] " " f[i]
    return
  }
  if (n == 2 && f[1] ~ /^[0-9]+$/) {
    if (f[2] ~ /\/\*$/) {
      wild[substr(f[2], 1, length(f[2]) - 2)] = f[1] + 0
      wildRank[substr(f[2], 1, length(f[2]) - 2)] = lineNo
    } else {
      layer[f[2]] = f[1] + 0
      rank[f[2]] = lineNo
    }
    return
  }
  printf "%s:%d: not a layer line: %s\n", path, lineNo, raw
  bad++
}

# under(path, dir): path is dir itself or lies below it.
function under(path, dir) {
  return path == dir || substr(path, 1, length(dir) + 1) == dir "/"
}

# dirOf(path): the longest listed directory holding path, or "" when none.
# Sets dirLayer to its layer and dirRank to the line of its entry.
function dirOf(path,   d, best, rest, i) {
  best = ""
  for (d in layer)
    if (under(path, d) && length(d) > length(best)) { best = d; dirLayer = layer[d]; dirRank = rank[d] }
  for (d in wild) {
    if (!under(path, d)) continue
    rest = substr(path, length(d) + 2)
    i = index(rest, "/")
    if (i == 0) continue            # a file directly in PREFIX is not in a subdirectory
    if (length(d) + i > length(best)) {
      best = d "/" substr(rest, 1, i - 1); dirLayer = wild[d]; dirRank = wildRank[d]
    }
  }
  return best
}

# isTestPath(path, dir): path is a test or benchmark source of dir.
function isTestPath(path, dir,   rest) {
  rest = substr(path, length(dir) + 2)
  return rest ~ /^(test|bench)\//
}

# beyondReach(file, hdr, hdir, hlayer): the first "only" line that this
# include of a header of directory hdir (layer hlayer) breaks, or 0.
function beyondReach(file, hdr, hdir, hlayer,   i, n, k, to) {
  for (i = 1; i <= nOnly; i++) {
    if (!under(file, onlyFrom[i]) || hlayer <= onlyLayer[i] || under(hdr, onlyFrom[i])) continue
    n = split(onlyTo[i], to, " ")
    for (k = 1; k <= n; k++) if (under(hdir, to[k])) break
    if (k > n) return i
  }
  return 0
}

# allowed(file, hdr): the first allow line covering this include, or 0.
function allowed(file, hdr,   i) {
  for (i = 1; i <= nAllow; i++)
    if (under(file, allowFrom[i]) && under(hdr, allowTo[i])) return i
  return 0
}

# includeOf(line): the quoted header a #include line names, or "".
function includeOf(line,   s) {
  if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) return ""
  s = line
  sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", s)
  sub(/".*/, "", s)
  return s
}

function readTable(path,   line, n) {
  tableName = path
  n = 0
  while ((getline line < path) > 0) tableLine(line, ++n, path)
  close(path)
  if (n == 0) { printf "%s: no layer table\n", path; bad++ }
}

# forEachInclude(listPath): for every file named in listPath (one a line) and
# every quoted include in it, calls onInclude(file, lineNo, header); calls
# onFile(file) first for each file. nFiles counts the files.
function forEachInclude(listPath,   file, line, n, hdr) {
  while ((getline file < listPath) > 0) {
    nFiles++
    onFile(file)
    n = 0
    while ((getline line < file) > 0) {
      n++
      hdr = includeOf(line)
      if (hdr != "") onInclude(file, n, hdr)
    }
    close(file)
  }
  close(listPath)
}
