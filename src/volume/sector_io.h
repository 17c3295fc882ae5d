// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of whole sectors between memory and a drive, through the absolute disk
// services of DOS (INT 25h read, INT 26h write), and the DOS disk reset.
//
// Two layers: AbsoluteRead/AbsoluteWrite make exactly one service call each,
// in the classic register form or in the packet form that large drives need;
// ReadSectors/WriteSectors split a run of any length into calls of at most
// 32768 bytes. Neither layer touches DiskError: both answer a boolean and
// leave the service's error word in LastDosError (0 after a success).
#pragma once

#include <cstdint>

namespace nk {

struct Volume;

// The most bytes one service call moves.
constexpr uint32_t kMaxTransferBytes = 32768;
// The classic form carries a 16-bit sector number: it reaches sectors
// 0 to 65535 only.
constexpr uint32_t kClassicSectorLimit = 65536;

// One call of the absolute disk service for drive 0 = A:. False with
// LastDosError 15 (invalid drive) before anything moves when DOS does not
// know the drive; otherwise false with the service's error word.
bool AbsoluteRead(uint8_t drive, uint32_t firstSector, uint16_t sectorCount, uint8_t* buffer);
bool AbsoluteWrite(uint8_t drive, uint32_t firstSector, uint16_t sectorCount, const uint8_t* buffer);

// A run of sectors of the volume's drive, split into transfers of at most
// 32768 bytes. A run of 0 sectors makes no call and succeeds. A failing
// transfer ends the run at once: the transfers before it stay done.
bool ReadSectors(const Volume& volume, uint32_t firstSector, uint32_t sectorCount, uint8_t* buffer);
bool WriteSectors(const Volume& volume, uint32_t firstSector, uint32_t sectorCount,
                  const uint8_t* buffer);

// INT 21h AH=0Dh: DOS writes its dirty buffers and reads sectors anew, so
// that direct reads see what DOS has written.
void ResetDisks();

}  // namespace nk
