#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds namekeep, writes a sample FAT16 image full of long file names, backs
# up its long names and lists the backup. Installs what the build needs
# first. The build's own progress goes to build/demo/build.log, shown if it
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
log=build/demo/build.log
mkdir -p build/demo
echo "== building namekeep in build/demo with $jobs jobs (log: $log)"
if ! { cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAMEKEEP_TESTS=OFF &&
       cmake --build build/demo -j "$jobs" --target namekeep make_sample_image; } >"$log" 2>&1; then
  tail -n 100 "$log"
  echo "the build failed; its whole log is in $log" >&2
  exit 1
fi

mkdir -p out
cd out
rm -f sample.img BACKUP.LFN
echo "== making out/sample.img, a FAT16 image full of long file names"
../build/demo/make_sample_image sample.img
echo "== in out/:"
echo "\$ namekeep -i sample.img C:"
../build/demo/namekeep -i sample.img C:
echo "\$ namekeep /l"
../build/demo/namekeep /l >listing.txt
shown=20
head -n "$shown" listing.txt
lines=$(wc -l <listing.txt)
if [ "$lines" -gt "$shown" ]; then
  echo "... ($((lines - shown)) more lines: the whole listing is in out/listing.txt)"
fi
echo "\$ namekeep verify sample.img"
../build/demo/namekeep verify sample.img
echo "\$ namekeep list BACKUP.LFN '/My Documents'"
../build/demo/namekeep list BACKUP.LFN '/My Documents'
