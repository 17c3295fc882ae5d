// The disk-free answer and the drive parameter block of an image drive, as
// DOS 4 and later would have built them from the boot sector when it mounted
// the volume.
#pragma once

#include <cstdint>

#include "host/volume_probe.h"
#include "support/dos_services.h"

namespace nk::host {

// Offsets of the DOS 4+ drive parameter block.
namespace dpb {
constexpr size_t kDrive = 0x00;
constexpr size_t kUnit = 0x01;
constexpr size_t kBytesPerSector = 0x02;
constexpr size_t kHighestSectorInCluster = 0x04;
constexpr size_t kClusterShift = 0x05;
constexpr size_t kReservedSectors = 0x06;
constexpr size_t kFatCount = 0x08;
constexpr size_t kRootEntries = 0x09;
constexpr size_t kFirstDataSector = 0x0B;
constexpr size_t kHighestCluster = 0x0D;
constexpr size_t kSectorsPerFat = 0x0F;
constexpr size_t kFirstRootSector = 0x11;
constexpr size_t kDeviceHeader = 0x13;
constexpr size_t kMedia = 0x17;
constexpr size_t kAccessFlag = 0x18;
constexpr size_t kNextDpb = 0x19;
constexpr size_t kFreeSearchStart = 0x1D;
constexpr size_t kFreeClusters = 0x1F;
}  // namespace dpb

// AL = sectors per cluster (AH 0), BX = free clusters, CX = bytes per
// sector, DX = total clusters.
DiskFreeInfo DiskFreeAnswer(const FatLayout& layout, uint32_t freeClusters);

// The drive parameter block; the drive byte (00h) and the unit (01h) are
// left 0 for the drive table to fill in.
DriveParameterBlock DpbAnswer(const FatLayout& layout, uint32_t freeClusters);

}  // namespace nk::host
