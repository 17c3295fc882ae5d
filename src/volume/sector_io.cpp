// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/sector_io.h"

#include <algorithm>

#include "support/dpb_layout.h"
#include "support/le.h"
#include "support/program_values.h"
#include "volume/volume.h"

namespace nk {

namespace {

constexpr uint16_t kInvalidDrive = 15;

// Whether the drive needs the packet form: its data area alone covers 65536
// sectors or more, or, by its drive parameter block, the volume as a whole
// (reserved, FAT and root sectors, the clusters, and the slack after the last
// cluster, which is shorter than a cluster) may reach past sector 65535. The
// data area alone would send a volume that is only a little larger than that
// the classic form, which cannot name its last sectors.
bool NeedsPacketForm(uint8_t drive, const DiskFreeInfo& free) {
  const uint32_t dataSectors = uint32_t{free.ax} * free.dx;
  if ((dataSectors >> 16) != 0) return true;
  DriveParameterBlock block{};
  if (!Dos().GetDriveParameterBlock(static_cast<uint8_t>(drive + 1), block)) return false;
  const uint32_t sectorsPerCluster = uint32_t{block[dpb::kHighestSectorInCluster]} + 1;
  const uint32_t highestCluster = loadLe16(&block[dpb::kHighestCluster]);
  const uint32_t clusters = highestCluster >= 2 ? highestCluster - 1 : 0;
  const uint32_t end = loadLe16(&block[dpb::kFirstDataSector]) + clusters * sectorsPerCluster;
  const uint32_t highestPossibleSector = end + sectorsPerCluster - 2;
  return highestPossibleSector >= kClassicSectorLimit;
}

bool Transfer(FormMemo& memo, bool write, uint8_t drive, uint32_t firstSector, uint16_t sectorCount,
              uint8_t* buffer) {
  ProgramValues& program = Program();
  if (memo.drive != drive) {
    memo.drive = drive;
    const DiskFreeInfo free = Dos().DiskFree(static_cast<uint8_t>(drive + 1));
    if (free.ax == 0xFFFF) {
      program.lastDosError = kInvalidDrive;
      return false;
    }
    memo.packet = NeedsPacketForm(drive, free);
  }
  DiskTransfer transfer;
  transfer.drive = drive;
  transfer.sectorCount = sectorCount;
  transfer.buffer = buffer;
  // A run that reaches past sector 65535 goes in the packet form whatever the
  // memo says: a cut sector number would reach another sector.
  const bool packet = memo.packet || uint64_t{firstSector} + sectorCount > kClassicSectorLimit;
  if (packet) {
    transfer.form = TransferForm::Packet;
    transfer.firstSector = firstSector;
  } else {
    transfer.form = TransferForm::Classic;
    transfer.firstSector = firstSector & 0xFFFF;
  }
  uint16_t error = 0;
  const bool ok = write ? Dos().AbsoluteWrite(transfer, error) : Dos().AbsoluteRead(transfer, error);
  program.lastDosError = ok ? 0 : error;
  return ok;
}

// Sectors per transfer: 32768 bytes' worth, and at least one sector, so that
// a run always advances.
uint32_t SectorsPerTransfer(const Volume& volume) {
  const uint32_t bytesPerSector = BytesPerSector(volume);
  if (bytesPerSector == 0) return 1;
  return std::max<uint32_t>(1, kMaxTransferBytes / bytesPerSector);
}

bool Run(const Volume& volume, bool write, uint32_t first, uint32_t count, uint8_t* buffer) {
  const uint32_t perTransfer = SectorsPerTransfer(volume);
  const uint32_t stride = perTransfer * BytesPerSector(volume);
  while (count > perTransfer) {
    if (!(write ? AbsoluteWrite(volume.driveNumber, first, static_cast<uint16_t>(perTransfer), buffer)
                : AbsoluteRead(volume.driveNumber, first, static_cast<uint16_t>(perTransfer), buffer)))
      return false;
    buffer += stride;
    first += perTransfer;
    count -= perTransfer;
  }
  if (count == 0) return true;
  return write ? AbsoluteWrite(volume.driveNumber, first, static_cast<uint16_t>(count), buffer)
               : AbsoluteRead(volume.driveNumber, first, static_cast<uint16_t>(count), buffer);
}

}  // namespace

bool AbsoluteRead(uint8_t drive, uint32_t firstSector, uint16_t sectorCount, uint8_t* buffer) {
  return Transfer(Program().readMemo, false, drive, firstSector, sectorCount, buffer);
}

bool AbsoluteWrite(uint8_t drive, uint32_t firstSector, uint16_t sectorCount, const uint8_t* buffer) {
  // The service only reads the buffer of a write.
  return Transfer(Program().writeMemo, true, drive, firstSector, sectorCount,
                  const_cast<uint8_t*>(buffer));
}

bool ReadSectors(const Volume& volume, uint32_t firstSector, uint32_t sectorCount, uint8_t* buffer) {
  return Run(volume, false, firstSector, sectorCount, buffer);
}

bool WriteSectors(const Volume& volume, uint32_t firstSector, uint32_t sectorCount,
                  const uint8_t* buffer) {
  return Run(volume, true, firstSector, sectorCount, const_cast<uint8_t*>(buffer));
}

void ResetDisks() { Dos().DiskReset(); }

}  // namespace nk
