#!/usr/bin/env bash
# Checks that each library LIB exports exactly the calls that the version
# script MAP names, each under its version node, with the SONAME lib*.so.5.
#   usage: exports_test.sh MAP LIB...
set -euo pipefail
map=$1
shift
node=$(sed -n 's/^\([A-Z0-9_]*\) {$/\1/p' "$map")
want=$(sed -n 's/^ *\([a-zA-Z][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
failures=0
for lib in "$@"; do
  got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBR]$/ { print $3 }' | sed 's/@.*//' |
        grep -v "^$node\$" | sort -u)
  if [ "$got" != "$want" ]; then
    echo "FAIL: $lib exports other symbols than $map names:"
    diff <(echo "$want") <(echo "$got") || true
    failures=$((failures + 1))
  fi
  versioned=$(nm -D --defined-only --with-symbol-versions "$lib" 2>/dev/null |
              awk '$2 == "T" { print $3 }' | grep -c "@@$node\$" || true)
  if [ "$versioned" -ne "$(echo "$want" | wc -l)" ]; then
    echo "FAIL: $lib: $versioned calls under $node"
    failures=$((failures + 1))
  fi
  soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
  base=$(basename "$lib")
  if [ "$soname" != "${base%%.so*}.so.5" ]; then
    echo "FAIL: $lib has SONAME '$soname'"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "exports: all checks passed"
exit "$failures"
