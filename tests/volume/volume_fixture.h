// SPDX-License-Identifier: GPL-3.0-or-later
// What the volume tests share: a test fixture with the fake DOS bound to the
// program and a drive made from image bytes (dos_view.h) mounted on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos_view.h"
#include "fake_dos.h"
#include "fat_image.h"
#include "support/le.h"
#include "support/program_values.h"
#include "volume/volume.h"

namespace nk::test {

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
