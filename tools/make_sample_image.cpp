// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the project's sample FAT16 image: make_sample_image FILE.
#include <cstdio>

#include "sample_image.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_image FILE\n");
    return 2;
  }
  if (!nk::kit::MakeSampleImage().Save(argv[1])) {
    std::fprintf(stderr, "make_sample_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
