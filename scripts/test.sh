#!/usr/bin/env bash
# Sets up, checks the format, builds the program twice (plain, and with address and
# undefined-behaviour sanitizers) and runs every test in both builds under a virtual X server of
# its own; then builds the engines' tests a third time with the thread sanitizer and runs them,
# and cross-builds the Windows build a fourth time and runs its tests under wine.
# With a pattern (`scripts/test.sh Http`), runs only the tests whose names match it, in the plain
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Windows packages first: installing them upgrades some Mesa packages the Linux ones use.
bash scripts/setup-windows.sh
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
source scripts/xvfb.sh

if [[ $# -gt 0 ]]; then
  start_xvfb
  ctest --test-dir build -j"$jobs" --output-on-failure -R "$1"
  exit 0
fi

status=0
# The tree keeps one format; scripts/format.sh applies it.
if ! unformatted=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>&1); then
  head -n 40 <<<"$unformatted"
  echo "format check: the files above differ from .clang-format; run scripts/format.sh" >&2
  status=1
fi
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
# The engines' threads under the thread sanitizer: their tests only (the label "engine").
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXARO_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target engine_tests
# The page parser's fuzz target (libFuzzer, address and undefined sanitizers) is built apart with clang.
CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$jobs"
# The Windows build, cross-built with mingw-w64; its tests run under wine.
# The plain build's tests drive its program's window under wine.
VEXARO_HOST_BUILD=$PWD/build JOBS=$jobs bash scripts/build-windows.sh >/dev/null

start_xvfb

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1
# Any report fails its test; the suppressions cover system libraries only.
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L engine -j"$jobs" --output-on-failure || status=1
ctest --test-dir build-win -j"$jobs" --output-on-failure || status=1

# A short fuzz run from the committed corpus and the fixture pages; what it finds stays in build-fuzz/.
mkdir -p build-fuzz/corpus
if ! build-fuzz/fuzz_fb_parser -max_total_time=30 -timeout=5 -dict=fuzz/fb_parser.dict \
    -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus tests/fixtures/facebook >build-fuzz/fuzz.log 2>&1; then
  tail -n 40 build-fuzz/fuzz.log
  echo "fuzz_fb_parser: a fault; the input that shows it is in build-fuzz/" >&2
  status=1
fi
exit $status
