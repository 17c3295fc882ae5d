// SPDX-License-Identifier: GPL-3.0-or-later
// The small volumes the volume fuzz targets start from: one tree, sound,
// with and without its long names, and the damaged layouts made from it
// (each kind of damage the restore's volume check refuses, and the bounded
// cases of the volume layer), all laid out by the image kit.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fat_image.h"

namespace nk::fuzz {

// A FAT12 volume of 160 sectors of 128 bytes: README.TXT and PLAIN.TXT in
// the root, SUB with five files, a two-cluster NOTE.TXT and DEEP holding
// one file. With long names every file but PLAIN.TXT and every directory
// but DEEP has one; restoring them onto the tree without makes SUB grow.
kit::FatImage SeedTree(bool longNames);

// Named seed images: the sound tree both ways and each damaged layout.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedImages();

// Named seed backup files: the backup of the tree and damaged forms of it.
std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedBackupFiles();

}  // namespace nk::fuzz
