#!/usr/bin/env bash
# Builds namekeep, writes a sample FAT16 image full of long file names, backs
# up its long names and lists the backup. Installs what the build needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNAMEKEEP_TESTS=OFF >/dev/null
cmake --build build/demo -j "$jobs" --target namekeep make_sample_image

mkdir -p out
cd out
rm -f sample.img BACKUP.LFN
../build/demo/make_sample_image sample.img
echo "\$ namekeep -i sample.img C:"
../build/demo/namekeep -i sample.img C:
echo "\$ namekeep /l"
../build/demo/namekeep /l
echo "\$ namekeep verify sample.img"
../build/demo/namekeep verify sample.img
echo "\$ namekeep list BACKUP.LFN /"
../build/demo/namekeep list BACKUP.LFN / | head -20
