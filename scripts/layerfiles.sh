# Sourced by layercheck.sh and include-graph.sh. layer_files ROOT: prints the
# .h and .cpp files of the tree at ROOT relative to it, one a line: tracked and
# untracked-but-not-ignored files of a git work tree, every such file otherwise.
layer_files() {
  local root=$1
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # A tracked file deleted in the work tree is no longer part of the build.
    (cd "$root" && git ls-files -co --exclude-standard -- '*.h' '*.cpp' |
       while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
  else
    (cd "$root" && find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||')
  fi | LC_ALL=C sort -u
}
