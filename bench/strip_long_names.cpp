// SPDX-License-Identifier: GPL-3.0-or-later
// Strips the long names of every directory of an image, as an 8.3-only
// program leaves them: strip_long_names FILE [compact|delete|shorten].
#include <cstdio>
#include <string>

#include "lfn_stripper.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: strip_long_names FILE [compact|delete|shorten]\n");
    return 2;
  }
  const std::string how = argc == 3 ? argv[2] : "shorten";
  nk::test::StripMode mode = nk::test::StripMode::CompactAndShorten;
  if (how == "compact") {
    mode = nk::test::StripMode::Compact;
  } else if (how == "delete") {
    mode = nk::test::StripMode::MarkDeleted;
  } else if (how != "shorten") {
    std::fprintf(stderr, "strip_long_names: unknown way %s\n", how.c_str());
    return 2;
  }
  const nk::test::StripResult r = nk::test::StripLongNames(argv[1], mode);
  if (!r.ok) {
    std::fprintf(stderr, "strip_long_names: %s\n", r.problem.c_str());
    return 1;
  }
  std::printf("%s: %u directories %s, %u slots, %u clusters freed\n", argv[1], r.directories,
              nk::test::StripModeName(mode), r.slotsRemoved, r.clustersFreed);
  return 0;
}
