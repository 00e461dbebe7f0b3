#!/usr/bin/env bash
# Builds the three test configurations, each in its own directory, and runs the
# whole test suite in each:
#   build-test  Debug with AddressSanitizer and UndefinedBehaviorSanitizer
#   build-rel   the release configuration, which takes the paths the checkers
#               change (the system allocator failing, for one); its test
#               programs compile at -O1, the library at the release level
#   build-tsan  Debug with ThreadSanitizer, which finds races and lock faults
# Every configuration runs even after one fails; the script fails if any did.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
failed=()

# run_config DIR CMAKE-OPTIONS...: configures, builds and tests one
# configuration; a failing step marks the configuration failed.
run_config() {
  local dir=$1
  shift
  echo "=== $dir"
  if cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" &&
     ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300; then
    echo "=== $dir passed"
  else
    echo "=== $dir FAILED"
    failed+=("$dir")
  fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A report makes the test program exit with 66, so the test fails.
export TSAN_OPTIONS=second_deadlock_stack=1

run_config build-test -DCMAKE_BUILD_TYPE=Debug -DRVQ_SANITIZE=ON -DRVQ_TSAN=OFF
run_config build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRVQ_SANITIZE=OFF -DRVQ_TSAN=OFF
run_config build-tsan -DCMAKE_BUILD_TYPE=Debug -DRVQ_SANITIZE=OFF -DRVQ_TSAN=ON

# No daemon or server of this run is left: a process that runs rvqcad,
# rvqagent or rvqserver from below one of the build directories above (a
# test's staged installation lies there too) is printed and fails the run.
# They are told by their program's path, so nothing else is looked at.
left=()
while IFS= read -r link; do
  exe=$(readlink "$link" 2>/dev/null) || continue
  exe=${exe% (deleted)}
  case "${exe##*/}" in
    rvqcad | rvqagent | rvqserver) left+=("$(cut -d/ -f3 <<<"$link") $exe") ;;
  esac
done < <(for b in build-test build-rel build-tsan; do
           find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' -lname "$PWD/$b/*" 2>/dev/null
         done)
if [ ${#left[@]} -gt 0 ]; then
  echo "=== left running after the tests:"
  printf '    %s\n' "${left[@]}"
  failed+=("left running")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed configurations: ${failed[*]}"
  exit 1
fi
echo "all configurations passed"
