// SPDX-License-Identifier: GPL-3.0-or-later
// The disk-free answer and the drive parameter block of an image drive, as
// DOS 4 and later would have built them from the boot sector when it mounted
// the volume.
#pragma once

#include <cstdint>

#include "host/geometry/volume_probe.h"
#include "support/dos_services.h"

namespace nk::host {

// AL = sectors per cluster (AH 0), BX = free clusters, CX = bytes per
// sector, DX = total clusters.
DiskFreeInfo DiskFreeAnswer(const FatLayout& layout, uint32_t freeClusters);

// The drive parameter block; the drive byte (00h) and the unit (01h) are
// left 0 for the drive table to fill in.
DriveParameterBlock DpbAnswer(const FatLayout& layout, uint32_t freeClusters);

}  // namespace nk::host
