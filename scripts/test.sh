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
# The page parser's fuzz target (libFuzzer, address and undefined sanitizers) is built apart with clang.
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"

source scripts/xvfb.sh
start_xvfb

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1

# A short fuzz run from the committed corpus and the fixture pages; what it finds stays in build-fuzz/.
mkdir -p build-fuzz/corpus
if ! build-fuzz/fuzz_fb_parser -max_total_time=30 -timeout=5 -dict=fuzz/fb_parser.dict \
    -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus tests/fixtures/facebook >build-fuzz/fuzz.log 2>&1; then
  tail -n 40 build-fuzz/fuzz.log
  echo "fuzz_fb_parser: a fault; the input that shows it is in build-fuzz/" >&2
  status=1
fi
exit $status
