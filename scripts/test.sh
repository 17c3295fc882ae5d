#!/usr/bin/env bash
# Builds namekeep twice (warnings as errors; then with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test: release"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAMEKEEP_WERROR=ON -DNAMEKEEP_TESTS=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure --no-tests=error -j "$jobs"

echo "== build and test: address and undefined-behaviour sanitizers"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNAMEKEEP_WERROR=ON -DNAMEKEEP_SANITIZE=ON -DNAMEKEEP_TESTS=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure --no-tests=error -j "$jobs"

if command -v clang++ >/dev/null && [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== short fuzz runs: the listing, the volume, the backup file"
  scripts/fuzz.sh 20
fi

echo "== all tests passed"
