// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every input to the rescue as the disk of drive C:. Whatever the
// bytes, the run ends without reading or writing outside any buffer, changes
// nothing but directories and the FAT, and writes nothing on a volume whose
// check fails. A second run goes without the check, as a dry run does (its
// writes are never committed): it too must end without a fault of memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fake_dos.h"
#include "fuzz_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  {
    nk::test::FakeDos* unchecked = &nk::fuzz::FreshDos();
    nk::fuzz::PrepareRun(*unchecked, image);
    nk::fuzz::RunRescueOnce(*unchecked, false);
  }
  nk::test::FakeDos* dos = &nk::fuzz::FreshDos();
  nk::fuzz::PrepareRun(*dos, image);
  const int code = nk::fuzz::RunRescueOnce(*dos);
  const std::vector<uint8_t>& after = dos->drives['C'].sectors;
  if (code == 96 && dos->err.find(" is damaged (") != std::string::npos && after != image) {
    std::fprintf(stderr, "a volume found damaged was written\n");
    __builtin_trap();
  }
  if (std::getenv("NAMEKEEP_FUZZ_SHOW") != nullptr)
    std::fprintf(stderr, "rescue exit %d, %s\n%s%s", code, after == image ? "unchanged" : "changed", dos->out.c_str(),
                 dos->err.c_str());
  const std::string violation = nk::fuzz::GuardViolation(image, after);
  if (!violation.empty()) {
    std::fprintf(stderr, "rescue: %s (exit %d)\n%s", violation.c_str(), code, dos->err.c_str());
    __builtin_trap();
  }
  return 0;
}
