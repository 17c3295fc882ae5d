#!/usr/bin/env bash
# Installs the Debian packages that building and testing namekeep needs, but
# only those that are missing. The program needs nlohmann-json for the JSON
# Lines of its Linux front end; the tests use mtools and dosfstools to make
# and check real FAT images, and GoogleTest.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v mcopy >/dev/null || need+=(mtools)
has_tool() { command -v "$1" >/dev/null || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
has_tool mkfs.fat && has_tool fsck.fat || need+=(dosfstools)
[ -f /usr/include/gtest/gtest.h ] || need+=(googletest libgtest-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${need[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y "${need[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y "${need[@]}"
fi
