#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that no layer of src/ includes a layer above it. From the top:
# src/host/main.cpp, the front ends (src/app for DOS, src/linux for Linux,
# which also drives src/host), src/backup, src/entries, src/volume,
# src/support; src/host stands on src/support alone. Prints each include
# that breaks the order and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers each layer may include (its own among them).
allowed() {
  case $1 in
    support) echo "support" ;;
    volume) echo "volume support" ;;
    entries) echo "entries volume support" ;;
    backup) echo "backup entries volume support" ;;
    app) echo "app backup entries volume support" ;;
    linux) echo "linux backup entries volume support host" ;;
    host) echo "host support" ;;
    *) echo "" ;;
  esac
}

status=0
for file in src/*/*.h src/*/*.cpp; do
  [ "$file" = src/host/main.cpp ] && continue  # the top: it ties everything together
  layer=$(basename "$(dirname "$file")")
  ok=" $(allowed "$layer") "
  while IFS= read -r line; do
    included=${line#*\"}
    included=${included%%/*}
    if [[ $ok != *" $included "* ]]; then
      echo "$file: $line: src/$layer may not include src/$included"
      status=1
    fi
  done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
done
if [ $status -eq 0 ]; then echo "layers: no layer includes one above it"; fi
exit $status
