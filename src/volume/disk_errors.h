// SPDX-License-Identifier: GPL-3.0-or-later
// The words the volume layer leaves in DiskError (Program().diskError) when
// an operation fails, each with what it means. The program shows a word in
// hexadecimal in its error messages ("Error 8006 reading directory ..."), so
// the values are fixed.
#pragma once

#include <cstdint>

namespace nk {

constexpr uint16_t kNoDiskError = 0x0000;        // nothing the volume layer can name failed
constexpr uint16_t kDiskReadFailed = 0x4000;     // + LastDosError: a sector read or write failed
constexpr uint16_t kUnusableCluster = 0x8001;    // a cluster geometry the program cannot hold
constexpr uint16_t kInvalidDriveOrFat = 0x8002;  // no such drive, or a FAT copy number out of range
constexpr uint16_t kDirectoryNotFoundAgain = 0x8003;  // a path no longer leads to the directory read
constexpr uint16_t kRootTooSmall = 0x8004;       // a root image larger than the root area
constexpr uint16_t kChainNotExtended = 0x8005;   // a directory's chain cannot be grown or is damaged
constexpr uint16_t kDirectoryTooLarge = 0x8006;  // a directory that cannot be held in memory

// The consistency bits of OpenVolume: DiskError is their sum when neither
// the boot sector nor DOS's drive parameter block can be trusted; each names
// a comparison that failed.
namespace consistency {
constexpr uint16_t kBootSectorsPerCluster = 0x0002;  // boot sector and disk-free query differ
constexpr uint16_t kBootBytesPerSector = 0x0004;     // boot sector and disk-free query differ
constexpr uint16_t kDpbQueryFailed = 0x0010;         // DOS gave no parameter block
constexpr uint16_t kDpbSectorsPerCluster = 0x0020;   // parameter block and disk-free query differ
constexpr uint16_t kDpbBytesPerSector = 0x0040;      // parameter block and disk-free query differ
constexpr uint16_t kDpbHighestCluster = 0x0080;      // parameter block and disk-free query differ
constexpr uint16_t kDpbMedia = 0x0100;               // parameter block and boot sector differ
constexpr uint16_t kReservedDiffer = 0x0200;         // boot sector and parameter block differ
constexpr uint16_t kFatCountDiffer = 0x0400;         // boot sector and parameter block differ
constexpr uint16_t kRootEntriesDiffer = 0x0800;      // boot sector and parameter block differ
constexpr uint16_t kSectorsPerFatDiffer = 0x1000;    // boot sector and parameter block differ
// What makes the parameter block unusable: the query failed or it disagrees
// with the disk-free query on the sector or cluster size.
constexpr uint16_t kDpbUnusable = kDpbQueryFailed | kDpbSectorsPerCluster | kDpbBytesPerSector;
// Every bit except the highest cluster and the media byte, which do not make
// the boot sector untrustworthy (FE7Fh).
constexpr uint16_t kBootDistrust = static_cast<uint16_t>(~(kDpbHighestCluster | kDpbMedia));
}  // namespace consistency

// DiskError as the program-wide signed 16-bit word.
inline int16_t DiskErrorWord(uint16_t value) { return static_cast<int16_t>(value); }
// The word of a failed sector transfer: 4000h + the DOS error it gave.
inline int16_t TransferErrorWord(uint16_t dosError) {
  return static_cast<int16_t>(kDiskReadFailed + dosError);
}

}  // namespace nk
