#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
build/tools/selfcheck/rvqselfcheck
