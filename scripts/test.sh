#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds namekeep twice (warnings as errors; then with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds, checks the
# install rules, the manual page, the completion and the Debian package, and
# gives the fuzz targets a short run. Each build's own progress goes to a log
# in its build folder, shown when the build fails; of ctest's output only the
# failed tests and its summary are shown (the whole of it is in the log).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

# Measured: about 4 minutes on 16 cores: some 30 core-minutes of compiling
# and testing that spread over the cores, and about 2 minutes that do not
# (the fuzz runs, linking, the slowest tests).
minutes=$(( 2 + (32 + jobs - 1) / jobs ))
echo "scripts/test.sh: two builds with every test, a package check and a short fuzz run;"
echo "about $minutes minutes with $jobs cores"

# Runs a command with its output in LOG; shows the end of the log and stops
# when it fails.
quiet() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >"$log" 2>&1; then
    tail -n 100 "$log"
    echo "FAILED: $* (whole log: $log)" >&2
    exit 1
  fi
}

# Configures and builds DIR with the given options.
build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  echo "   building in $dir (log: $dir/build.log)"
  if ! { cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    tail -n 100 "$dir/build.log"
    echo "FAILED: the build in $dir (whole log: $dir/build.log)" >&2
    exit 1
  fi
}

# Runs ctest in DIR. The lines of passed tests stay in DIR/ctest.log; the
# failed tests with their output, and ctest's own summary, are shown.
run_ctest() {
  local dir=$1 status=0
  echo "   running the tests (log: $dir/ctest.log)"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" >"$dir/ctest.log" 2>&1 || status=$?
  awk 'BEGIN { show = 1 }
       /^Internal ctest changing into directory/ { next }
       /^ +Start +[0-9]+: / { show = 0; next }
       /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 !~ / Passed +[0-9.]+ sec$/) }
       /% tests passed, / { summary = 1 }
       show || summary { print }' "$dir/ctest.log"
  return "$status"
}

echo "== layers: no layer of src/ includes one above it"
scripts/check-layers.sh

echo "== build and test: release"
build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAMEKEEP_WERROR=ON -DNAMEKEEP_TESTS=ON
run_ctest build/release

echo "== install rules, manual page, completion and Debian package"
scripts/package-check.sh

echo "== build and test: address and undefined-behaviour sanitizers"
build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DNAMEKEEP_WERROR=ON -DNAMEKEEP_SANITIZE=ON -DNAMEKEEP_TESTS=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/sanitize

if command -v clang++ >/dev/null && [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== short fuzz runs: the listing, a disk image, a backup file restored, a rescue (20 s each)"
  quiet build/fuzz/fuzz-run.log scripts/fuzz.sh 20
  grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec" build/fuzz/fuzz-run.log | sed 's/^/   /'
fi

echo "== all tests passed"
