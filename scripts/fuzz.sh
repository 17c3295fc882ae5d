#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang) and runs each for SECONDS (default
# 600) with WORKERS parallel jobs each (default 1): the listing of a backup
# file, a backup and restore of a disk image, a restore of a backup file, a
# rescue of a disk image.
# The volume targets start from seed corpora that the image kit lays out
# (tests/fuzz/fuzz_images.cpp); what each run finds stays in build/fuzz.
# Leak detection is off, also at the fuzzer's exit: a run that ends fatally
# closes nothing but what the exit procedure closes (the fake DOS's open
# files, the volume's caches), by design.
# Exits non-zero at the first finding, after showing its log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
workers=${2:-1}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 6 ] && jobs=6

CXX=clang++ cmake -S . -B build/fuzz -DNAMEKEEP_FUZZ=ON -DNAMEKEEP_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target listing_fuzzer volume_fuzzer backup_file_fuzzer rescue_fuzzer write_fuzz_seeds

out=build/fuzz
rm -rf "$out/seeds"
"$out/tests/fuzz/write_fuzz_seeds" "$out/seeds/volume" "$out/seeds/backup"

run() {
  local name=$1 corpus=$2 seeds=$3 maxlen=$4
  mkdir -p "$out/corpus/$corpus" "$out/findings/$name"
  local log="$out/$name.log"
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -detect_leaks=0 -max_len="$maxlen"
                 -artifact_prefix="findings/$name/" -print_final_stats=1)
  if [ "$workers" -gt 1 ]; then options+=(-jobs="$workers" -workers="$workers"); fi
  if ! (cd "$out" && ASAN_OPTIONS=detect_leaks=0 "tests/fuzz/$name" "${options[@]}" "corpus/$corpus" ${seeds:+"$seeds"}) >"$log" 2>&1; then
    tail -n 60 "$log"
    [ "$workers" -gt 1 ] && tail -n 60 "$out"/fuzz-*.log 2>/dev/null || true
    echo "$name found something: see $out/findings/$name/" >&2
    exit 1
  fi
  if [ "$workers" -gt 1 ]; then
    grep -h "stat::number_of_executed_units\|DONE" "$out"/fuzz-*.log | tail -n "$workers" || true
  else
    grep -h "stat::number_of_executed_units\|stat::average_exec_per_sec\|DONE" "$log" || true
  fi
}

run listing_fuzzer listing "" 65536
run volume_fuzzer volume seeds/volume 131072
run backup_file_fuzzer backup seeds/backup 65536
run rescue_fuzzer rescue seeds/volume 131072
