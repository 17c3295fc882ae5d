// What the volume tests share: DOS's view of a volume image (the disk-free
// answer and the drive parameter block that DOS builds from the boot sector
// when it mounts the volume), a fake drive made from image bytes, and a test
// fixture with the fake DOS bound to the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "fat_image.h"
#include "support/le.h"
#include "support/program_values.h"
#include "volume/volume.h"

namespace nk::test {

// The layout that a boot sector describes, computed as DOS computes it.
struct BootLayout {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint32_t totalSectors = 0;
  uint16_t sectorsPerFat = 0;
  uint8_t media = 0;
  uint32_t rootSector = 0;
  uint32_t firstDataSector = 0;
  uint32_t clusters = 0;
};

inline BootLayout LayoutOf(const std::vector<uint8_t>& image) {
  const uint8_t* b = image.data();
  BootLayout l;
  l.bytesPerSector = loadLe16(b + 11);
  l.sectorsPerCluster = b[13];
  l.reservedSectors = loadLe16(b + 14);
  l.fatCount = b[16];
  l.rootEntries = loadLe16(b + 17);
  l.totalSectors = loadLe16(b + 19) != 0 ? loadLe16(b + 19) : loadLe32(b + 32);
  l.media = b[21];
  l.sectorsPerFat = loadLe16(b + 22);
  l.rootSector = l.reservedSectors + uint32_t{l.fatCount} * l.sectorsPerFat;
  l.firstDataSector =
      l.rootSector + (uint32_t{l.rootEntries} * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
  l.clusters = (l.totalSectors - l.firstDataSector) / l.sectorsPerCluster;
  return l;
}

inline DiskFreeInfo DiskFreeFor(const BootLayout& l) {
  DiskFreeInfo free;
  free.ax = l.sectorsPerCluster;
  free.bx = 0;
  free.cx = l.bytesPerSector;
  free.dx = static_cast<uint16_t>(l.clusters);
  return free;
}

// The DOS 4+ drive parameter block.
inline DriveParameterBlock DpbFor(const BootLayout& l) {
  DriveParameterBlock d{};
  storeLe16(&d[0x02], l.bytesPerSector);
  d[0x04] = static_cast<uint8_t>(l.sectorsPerCluster - 1);
  uint8_t shift = 0;
  while ((1u << shift) < l.sectorsPerCluster) ++shift;
  d[0x05] = shift;
  storeLe16(&d[0x06], l.reservedSectors);
  d[0x08] = l.fatCount;
  storeLe16(&d[0x09], l.rootEntries);
  storeLe16(&d[0x0B], static_cast<uint16_t>(l.firstDataSector));
  storeLe16(&d[0x0D], static_cast<uint16_t>(l.clusters + 1));
  storeLe16(&d[0x0F], l.sectorsPerFat);
  storeLe16(&d[0x11], static_cast<uint16_t>(l.rootSector));
  d[0x17] = l.media;
  return d;
}

// A fake drive holding the image, with DOS's answers for it.
inline FakeDrive DriveFromImage(std::vector<uint8_t> bytes) {
  FakeDrive drive;
  const BootLayout l = LayoutOf(bytes);
  drive.bytesPerSector = l.bytesPerSector;
  drive.diskFree = DiskFreeFor(l);
  drive.dpb = DpbFor(l);
  drive.sectors = std::move(bytes);
  return drive;
}

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramValues(&dos); }
  void TearDown() override {
    CloseVolume(volume);
    volume = nullptr;
  }

  FakeDrive& Mount(const kit::FatImage& image, char letter = 'C') {
    return dos.drives[letter] = DriveFromImage(image.bytes());
  }
  std::vector<uint8_t>& Disk(char letter = 'C') { return dos.drives[letter].sectors; }

  // Opens the drive into `volume`, and forgets the calls made so far.
  void Open(char letter = 'C') {
    volume = OpenVolume(letter);
    ASSERT_NE(volume, nullptr) << "DiskError " << std::hex << Program().diskError;
    ClearCalls();
  }

  // The fake numbers transfers from its start, over every drive; these keep
  // that count across cleared call logs.
  int TransfersSoFar() const { return clearedTransfers_ + CountTransfers(dos.calls); }
  void ClearCalls() {
    clearedTransfers_ += CountTransfers(dos.calls);
    dos.calls.clear();
  }
  // Makes the n-th transfer from now (0: the next one) fail with `error`.
  void FailTransfer(int n, uint16_t error = 0x0408, char letter = 'C') {
    dos.drives[letter].failTransfers = {TransfersSoFar() + n};
    dos.drives[letter].failError = error;
  }
  static int CountTransfers(const std::vector<std::string>& calls) {
    int n = 0;
    for (const auto& c : calls)
      if (c.rfind("read ", 0) == 0 || c.rfind("write ", 0) == 0) ++n;
    return n;
  }

  uint16_t DiskError() const { return static_cast<uint16_t>(Program().diskError); }
  const uint8_t* ArenaTop() { return dos.Memory().Top(); }

  FakeDos dos;
  Volume* volume = nullptr;

 private:
  int clearedTransfers_ = 0;
};

// The 11 bytes of a short name as a string, for messages and comparisons.
inline std::string ShortNameAt(const uint8_t* entry) {
  return std::string(reinterpret_cast<const char*>(entry), 11);
}

}  // namespace nk::test
