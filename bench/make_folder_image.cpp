// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a FAT16 image whose one folder holds a given number of directory
// entries: make_folder_image FILE ENTRIES [CLUSTER_KB]. The folder "Big
// folder" of the root holds "." and "..", then (ENTRIES - 2) / 2 empty
// files, each with a long name of one slot ("Doc 00001.txt") in front of
// its short entry; so the folder is ENTRIES entries long (rounded down to
// an even number), at most 65,536. Clusters of CLUSTER_KB (2 unless given).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fat_image.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: make_folder_image FILE ENTRIES [CLUSTER_KB]\n");
    return 2;
  }
  const long entries = std::atol(argv[2]);
  const int clusterKb = argc > 3 ? std::atoi(argv[3]) : 2;
  if (entries < 4 || entries > 65536) {
    std::fprintf(stderr, "make_folder_image: ENTRIES must lie between 4 and 65,536\n");
    return 2;
  }
  if (clusterKb != 1 && clusterKb != 2 && clusterKb != 4 && clusterKb != 8 && clusterKb != 16 &&
      clusterKb != 32) {
    std::fprintf(stderr, "make_folder_image: CLUSTER_KB must be 1, 2, 4, 8, 16 or 32\n");
    return 2;
  }
  const long files = (entries - 2) / 2;
  // The folder's clusters and as many again, and room for FAT16's least
  // count of clusters.
  const long folderClusters = (entries * 32 + clusterKb * 1024 - 1) / (clusterKb * 1024);
  const long clusters = std::max(2 * folderClusters + 64, 4200L);
  nk::kit::FatImage image(nk::kit::FatParams::Fat16(static_cast<uint32_t>(clusters * clusterKb + 1024),
                                                    static_cast<uint8_t>(clusterKb * 2)));
  image.AddVolumeLabel("BENCHMARK");
  const nk::kit::Dir folder = image.AddDirectory(image.Root(), "BIGFOL~1", u"Big folder");
  if (folder.cluster == 0xFFFF) return 1;
  for (long f = 1; f <= files; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "Doc %05ld.txt", f);
    const std::u16string longName = nk::kit::BytesToUcs2(name);
    if (image.AddFile(folder, nk::kit::ShortAlias(longName, static_cast<int>(f)), "", longName) == 0xFFFF) {
      std::fprintf(stderr, "make_folder_image: the volume is full\n");
      return 1;
    }
  }
  if (!image.Save(argv[1])) {
    std::fprintf(stderr, "make_folder_image: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: one folder of %ld entries, %ld files with long names\n", argv[1], files * 2 + 2, files);
  return 0;
}
