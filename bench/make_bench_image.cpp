// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the benchmark's FAT16 image: make_bench_image FILE DIRECTORIES
// FILES_PER_DIRECTORY [CLUSTER_KB [SUBFOLDERS]]. The directories (a multiple
// of SUBFOLDERS + 1) stand in two levels: DIRECTORIES / (SUBFOLDERS + 1)
// folders in the root, each holding SUBFOLDERS subfolders (49 unless given);
// every folder holds FILES_PER_DIRECTORY files. Every folder and file has a
// long name of two or three slots; one file in ten has contents. The volume
// is FAT16 with clusters of CLUSTER_KB (2 unless given), sized to what it
// holds.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fat_image.h"

namespace {

using nk::kit::Dir;
using nk::kit::FatImage;
using nk::kit::FatParams;

std::u16string Ascii(const std::string& s) { return nk::kit::BytesToUcs2(s); }

bool FillFolder(FatImage& image, Dir dir, int folder, int files) {
  for (int f = 0; f < files; ++f) {
    const std::string name =
        "Document " + std::to_string(f) + " of folder " + std::to_string(folder) + ".txt";
    const std::string content = f % 10 == 0 ? "contents of " + name + "\r\n" : "";
    const std::u16string longName = Ascii(name);
    if (image.AddFile(dir, nk::kit::ShortAlias(longName, f + 1), content, longName) == 0xFFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr,
                 "usage: make_bench_image FILE DIRECTORIES FILES_PER_DIRECTORY [CLUSTER_KB [SUBFOLDERS]]\n");
    return 2;
  }
  const int directories = std::atoi(argv[2]);
  const int files = std::atoi(argv[3]);
  const int clusterKb = argc > 4 ? std::atoi(argv[4]) : 2;
  const int subfolders = argc > 5 ? std::atoi(argv[5]) : 49;
  if (clusterKb != 1 && clusterKb != 2 && clusterKb != 4 && clusterKb != 8 && clusterKb != 16 &&
      clusterKb != 32) {
    std::fprintf(stderr, "make_bench_image: CLUSTER_KB must be 1, 2, 4, 8, 16 or 32\n");
    return 2;
  }
  if (subfolders < 1 || directories < subfolders + 1 || directories % (subfolders + 1) != 0 || files < 0 ||
      files > 500) {
    std::fprintf(stderr, "make_bench_image: DIRECTORIES must be a multiple of SUBFOLDERS + 1\n");
    return 2;
  }
  const int top = directories / (subfolders + 1);
  // Every folder's entries (a long name of up to three slots and its short
  // entry for each file and subfolder), one cluster for one file in ten,
  // and a quarter more.
  const uint64_t entriesPerCluster = uint64_t(clusterKb) * 1024 / 32;
  auto clustersOf = [&](uint64_t entries) { return (entries + entriesPerCluster - 1) / entriesPerCluster; };
  const uint64_t subfolderClusters = clustersOf(uint64_t(files) * 4 + 2);
  const uint64_t projectClusters = clustersOf(uint64_t(files) * 4 + 2 + uint64_t(subfolders) * 4);
  const uint64_t needed = uint64_t(top) * projectClusters + uint64_t(top) * subfolders * subfolderClusters +
                          uint64_t(directories) * ((files + 9) / 10);
  const uint64_t clusters = std::min<uint64_t>(needed + needed / 4 + 4096, 65500);
  if (needed + 16 > clusters) {
    std::fprintf(stderr, "make_bench_image: too many entries for one FAT16 volume\n");
    return 2;
  }
  const auto sectorsPerCluster = static_cast<uint8_t>(clusterKb * 2);
  FatImage image(
      FatParams::Fat16(static_cast<uint32_t>(clusters * uint64_t(clusterKb) + 1024), sectorsPerCluster));
  image.AddVolumeLabel("BENCHMARK");
  int folder = 0;
  for (int t = 0; t < top; ++t) {
    const std::string name = "Project folder " + std::to_string(t);
    const Dir project =
        image.AddDirectory(image.Root(), nk::kit::ShortAlias(Ascii(name), t + 1), Ascii(name));
    if (project.cluster == 0xFFFF || !FillFolder(image, project, folder++, files)) return 1;
    for (int s = 0; s < subfolders; ++s) {
      const std::string subName = "Subfolder " + std::to_string(s) + " of project " +
                                  std::to_string(t);
      const Dir sub =
          image.AddDirectory(project, nk::kit::ShortAlias(Ascii(subName), s + 1), Ascii(subName));
      if (sub.cluster == 0xFFFF || !FillFolder(image, sub, folder++, files)) return 1;
    }
  }
  if (!image.Save(argv[1])) {
    std::fprintf(stderr, "make_bench_image: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d directories, %d files with long names\n", argv[1], folder, folder * files);
  return 0;
}
