// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every input to the backup and the restore as the disk of drive C:.
// The backup must leave the disk as it was; the restore of a fixed backup
// file (the backup of a small tree with long names) may change nothing but
// directories and the FAT, and nothing at all on a volume whose check fails.
// Whatever the bytes, the runs end without reading or writing outside any
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_dos.h"
#include "fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  const std::vector<uint8_t>& backupFile = nk::fuzz::FixedBackupFile();
  {
    nk::test::FakeDos* dos = &nk::fuzz::FreshDos();
    nk::fuzz::PrepareRun(*dos, image);
    nk::fuzz::RunBackupOnce(*dos);
    if (dos->drives['C'].sectors != image) {
      std::fprintf(stderr, "the backup wrote to the disk\n");
      __builtin_trap();
    }
  }
  nk::test::FakeDos* dos = &nk::fuzz::FreshDos();
  nk::fuzz::PrepareRun(*dos, image);
  const int code = nk::fuzz::RunRestoreOnce(*dos, backupFile);
  const std::vector<uint8_t>& after = dos->drives['C'].sectors;
  if (code == 96 && dos->err.find(" is damaged (") != std::string::npos && after != image) {
    std::fprintf(stderr, "a volume found damaged was written\n");
    __builtin_trap();
  }
  if (std::getenv("NAMEKEEP_FUZZ_SHOW") != nullptr)
    std::fprintf(stderr, "restore exit %d, %s\n%s%s", code, after == image ? "unchanged" : "changed",
                 dos->out.c_str(), dos->err.c_str());
  const std::string violation = nk::fuzz::GuardViolation(image, after);
  if (!violation.empty()) {
    std::fprintf(stderr, "restore: %s (exit %d)\n%s", violation.c_str(), code, dos->err.c_str());
    __builtin_trap();
  }
  return 0;
}
