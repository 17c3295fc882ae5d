// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora of the volume fuzz targets: the seed images into
// the folder named first, the seed backup files into the folder named second.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz_images.h"

namespace {

bool WriteAll(const std::filesystem::path& folder,
              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_fuzz_seeds IMAGE-FOLDER BACKUP-FILE-FOLDER\n");
    return 2;
  }
  return WriteAll(argv[1], nk::fuzz::SeedImages()) && WriteAll(argv[2], nk::fuzz::SeedBackupFiles()) ? 0 : 1;
}
