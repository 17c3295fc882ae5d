#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building and testing namekeep needs, but
# only those that are missing. The program needs nlohmann-json for the JSON
# Lines of its Linux front end, ISA-L for the checksums of its journal, and
# libblkid for the partition tables of disk images; the tests use mtools and
# dosfstools to make and check real FAT
# images, GoogleTest, and strace for the crash tests.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v mcopy >/dev/null || need+=(mtools)
has_tool() { command -v "$1" >/dev/null || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
has_tool mkfs.fat && has_tool fsck.fat || need+=(dosfstools)
[ -f /usr/include/gtest/gtest.h ] || need+=(googletest libgtest-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/isa-l/crc.h ] || need+=(libisal-dev)
[ -f /usr/include/blkid/blkid.h ] || need+=(libblkid-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The crash tests kill the program at chosen system calls with strace's
# fault injection.
command -v strace >/dev/null || need+=(strace)
# sfdisk writes the MBR and GPT partition tables of the multi-partition tests.
has_tool sfdisk || need+=(fdisk)
# The package check: dpkg-shlibdeps for the Debian package's dependencies
# (dpkg-parsechangelog reads its changelog), mandoc to lint the manual page;
# qemu-img makes the fixed VHD of a test.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v mandoc >/dev/null || need+=(mandoc)
# lintian, Debian's package checker, passes the package.
command -v lintian >/dev/null || need+=(lintian)
command -v qemu-img >/dev/null || need+=(qemu-utils)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${need[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# apt-get's own progress goes to a log, shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/namekeep-install-deps.XXXXXX")
if ! { $sudo apt-get install -y "${need[@]}" || { $sudo apt-get update && $sudo apt-get install -y "${need[@]}"; }; } \
    >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
