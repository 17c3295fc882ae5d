// SPDX-License-Identifier: GPL-3.0-or-later
// The drive parameter block DOS builds for a mounted drive (INT 21h
// function 32h), as the byte offsets of its fields in the DOS 4 and later
// layout, with the two fields that sit one byte lower before DOS 4.00. The
// program reads it to check a drive's layout; the host builds it for an
// image drive.
#pragma once

#include <cstddef>

namespace nk::dpb {

constexpr size_t kDrive = 0x00;                   // byte: 0 for A:
constexpr size_t kUnit = 0x01;                    // byte: the unit within the driver
constexpr size_t kBytesPerSector = 0x02;          // word
constexpr size_t kHighestSectorInCluster = 0x04;  // byte: sectors per cluster - 1
constexpr size_t kClusterShift = 0x05;            // byte: log2 of sectors per cluster
constexpr size_t kReservedSectors = 0x06;         // word
constexpr size_t kFatCount = 0x08;                // byte
constexpr size_t kRootEntries = 0x09;             // word
constexpr size_t kFirstDataSector = 0x0B;         // word
constexpr size_t kHighestCluster = 0x0D;          // word
constexpr size_t kSectorsPerFat = 0x0F;           // byte before DOS 4.00, word from 4.00
constexpr size_t kFirstRootSector = 0x11;         // word
constexpr size_t kDeviceHeader = 0x13;            // dword: far pointer to the driver
constexpr size_t kMediaOld = 0x16;                // byte, before DOS 4.00
constexpr size_t kMedia = 0x17;                   // byte, from DOS 4.00
constexpr size_t kAccessFlag = 0x18;              // byte
constexpr size_t kNextDpb = 0x19;                 // dword: far pointer to the next block
constexpr size_t kFreeSearchStart = 0x1D;         // word
constexpr size_t kFreeClusters = 0x1F;            // word, FFFFh when unknown

}  // namespace nk::dpb
