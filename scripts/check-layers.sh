#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that no layer of src/ includes a layer above it, and that no room of
# the host includes a room above it. From the top: src/main.cpp, the front
# ends (src/app for DOS, src/linux for Linux, which also drives src/host),
# src/backup, src/entries, src/volume, src/support; src/host stands on
# src/support alone. Inside src/host the rooms read, from the bottom: posix,
# charset, drive, geometry, guard, transaction, image, folder, dos, setup.
# Every file under src/ is checked, in sub-folders too; an include of a layer
# or room that does not exist fails as well. Prints each include that breaks
# the order and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers each layer may include (its own among them).
allowed_layers() {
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

# The host's rooms, from the bottom: each may include itself and those below.
host_rooms=(posix charset drive geometry guard transaction image folder dos setup)

allowed_rooms() {
  local room=$1 out="" r
  for r in "${host_rooms[@]}"; do
    out="$out $r"
    if [ "$r" = "$room" ]; then echo "$out"; return; fi
  done
  echo ""
}

status=0
while IFS= read -r file; do
  [ "$file" = src/main.cpp ] && continue  # the top: it ties everything together
  rel=${file#src/}
  layer=${rel%%/*}
  if [ "$layer" = "$rel" ]; then
    echo "$file: a file of src/ outside every layer"
    status=1
    continue
  fi
  room=""
  if [ "$layer" = host ]; then
    rest=${rel#host/}
    room=${rest%%/*}
    if [ "$room" = "$rest" ] || [ -z "$(allowed_rooms "$room")" ]; then
      echo "$file: src/host files live in one of its rooms: ${host_rooms[*]}"
      status=1
      continue
    fi
  fi
  ok=" $(allowed_layers "$layer") "
  while IFS= read -r line; do
    included=${line#*\"}
    included=${included%\"*}
    top=${included%%/*}
    if [[ $ok != *" $top "* ]]; then
      echo "$file: $line: src/$layer may not include src/$top"
      status=1
      continue
    fi
    if [ "$top" = host ]; then
      inner=${included#host/}
      target=${inner%%/*}
      if [ "$target" = "$inner" ] || [ -z "$(allowed_rooms "$target")" ]; then
        echo "$file: $line: no such room of src/host"
        status=1
      elif [ -n "$room" ] && [[ " $(allowed_rooms "$room") " != *" $target "* ]]; then
        echo "$file: $line: the host's room $room may not include the room $target above it"
        status=1
      fi
    fi
  done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if [ $status -eq 0 ]; then echo "layers: no layer includes one above it, nor a room of the host one above it"; fi
exit $status
