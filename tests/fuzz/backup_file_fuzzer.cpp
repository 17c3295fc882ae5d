// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every input to the restore as the backup file, over a fixed sound
// volume whose files have 8.3 names only. The restore may change nothing
// but directories and the FAT, and every long-name slot it leaves on the
// volume belongs to a sound group. Whatever the bytes, the run ends without
// reading or writing outside any buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fake_dos.h"
#include "fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t>& image = nk::fuzz::FixedImage();
  nk::test::FakeDos* dos = &nk::fuzz::FreshDos();
  nk::fuzz::PrepareRun(*dos, image);
  const int code = nk::fuzz::RunRestoreOnce(*dos, std::vector<uint8_t>(data, data + size));
  const std::vector<uint8_t>& after = dos->drives['C'].sectors;
  std::string problem = nk::fuzz::GuardViolation(image, after);
  if (problem.empty()) problem = nk::fuzz::UnsoundSlots(after);
  if (!problem.empty()) {
    std::fprintf(stderr, "restore: %s (exit %d)\n%s", problem.c_str(), code, dos->err.c_str());
    __builtin_trap();
  }
  return 0;
}
