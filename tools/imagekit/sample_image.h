// SPDX-License-Identifier: GPL-3.0-or-later
// The sample volume the project makes for itself: a FAT16 disk of a small
// Windows 95 machine, with nested folders and long names of every kind
// (blanks, dots, mixed case, accents, names alike in their first eight
// characters, a name of 20 slots), a volume label and a folder of several
// clusters. The demo backs it up and lists the backup; the tests check it.
#pragma once

#include "fat_image.h"

namespace nk::kit {

FatImage MakeSampleImage();

}  // namespace nk::kit
