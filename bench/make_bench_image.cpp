// Writes the benchmark's FAT16 image: make_bench_image FILE DIRECTORIES
// FILES_PER_DIRECTORY. The directories (a multiple of 50) stand in two
// levels: DIRECTORIES / 50 folders in the root, each holding 49 subfolders;
// every folder holds FILES_PER_DIRECTORY files. Every folder and file has a
// long name of two or three slots; one file in ten has contents. The
// volume is FAT16 with 2 KB clusters, sized to what it holds.
#include <cstdio>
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
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bench_image FILE DIRECTORIES FILES_PER_DIRECTORY\n");
    return 2;
  }
  const int directories = std::atoi(argv[2]);
  const int files = std::atoi(argv[3]);
  if (directories < 50 || directories % 50 != 0 || files < 0 || files > 500) {
    std::fprintf(stderr, "make_bench_image: DIRECTORIES must be a multiple of 50\n");
    return 2;
  }
  const int top = directories / 50;
  // 2 KB clusters (64 entries): every folder's entries (a long name of up to
  // three slots and its short entry for each file and subfolder), one
  // cluster for one file in ten, and a quarter more.
  auto clustersOf = [](uint64_t entries) { return (entries + 63) / 64; };
  const uint64_t subfolderClusters = clustersOf(uint64_t(files) * 4 + 2);
  const uint64_t projectClusters = clustersOf(uint64_t(files) * 4 + 2 + 49 * 4);
  const uint64_t needed = uint64_t(top) * projectClusters + uint64_t(top) * 49 * subfolderClusters +
                          uint64_t(directories) * ((files + 9) / 10);
  const uint64_t clusters = needed + needed / 4 + 4096;
  if (clusters > 65000) {
    std::fprintf(stderr, "make_bench_image: too many entries for one FAT16 volume\n");
    return 2;
  }
  FatImage image(FatParams::Fat16(static_cast<uint32_t>(clusters * 2 + 1024), 4));
  image.AddVolumeLabel("BENCHMARK");
  int folder = 0;
  for (int t = 0; t < top; ++t) {
    const std::string name = "Project folder " + std::to_string(t);
    const Dir project =
        image.AddDirectory(image.Root(), nk::kit::ShortAlias(Ascii(name), t + 1), Ascii(name));
    if (project.cluster == 0xFFFF || !FillFolder(image, project, folder++, files)) return 1;
    for (int s = 0; s < 49; ++s) {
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
