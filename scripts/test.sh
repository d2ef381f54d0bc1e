#!/usr/bin/env bash
# Sets up, builds the program twice (plain, and with address and undefined-behaviour sanitizers)
# and runs every test in both builds under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"

source scripts/xvfb.sh
start_xvfb

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1
exit $status
