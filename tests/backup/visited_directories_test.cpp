// SPDX-License-Identifier: GPL-3.0-or-later
// The map of the directories a walk has entered: each first cluster is
// taken once, on every page of a volume of 128 GB's worth of clusters and
// at their edges, a cluster beyond the volume is always taken and never
// noted, and clusters that share a page or a word do not see each other.
#include "backup/visited_directories.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nk {
namespace {

constexpr uint32_t kHighest = 33489017;  // a FAT32 volume of 128 GB, 4 KB clusters

TEST(VisitedDirectoriesTest, EachClusterIsEnteredOnce) {
  VisitedDirectories visited(kHighest);
  const uint32_t clusters[] = {0, 1, 2, 63, 64, 65, 32767, 32768, 32769, 65535, 65536, 1000000, kHighest - 1, kHighest};
  for (const uint32_t cluster : clusters) {
    EXPECT_FALSE(visited.Entered(cluster)) << cluster;
    EXPECT_TRUE(visited.Enter(cluster)) << cluster;
    EXPECT_TRUE(visited.Entered(cluster)) << cluster;
  }
  for (const uint32_t cluster : clusters) EXPECT_FALSE(visited.Enter(cluster)) << cluster;
  // Their neighbours were not noted with them.
  const uint32_t untouched[] = {3, 62, 66, 32766, 32770, 65534, 65537, 999999, 1000001, kHighest - 2};
  for (const uint32_t cluster : untouched) EXPECT_FALSE(visited.Entered(cluster)) << cluster;
}

TEST(VisitedDirectoriesTest, AClusterBeyondTheVolumeIsAlwaysTaken) {
  VisitedDirectories visited(kHighest);
  const uint32_t beyond[] = {kHighest + 1, kHighest + 32768, 0x0FFFFFF7, 0xFFFFFFFF};
  for (const uint32_t cluster : beyond) {
    EXPECT_TRUE(visited.Enter(cluster)) << cluster;
    EXPECT_TRUE(visited.Enter(cluster)) << cluster;
    EXPECT_FALSE(visited.Entered(cluster)) << cluster;
  }
}

TEST(VisitedDirectoriesTest, ASmallVolumeHasOnePartialPage) {
  VisitedDirectories visited(4084);  // the most clusters of a FAT12 volume
  EXPECT_TRUE(visited.Enter(4084));
  EXPECT_FALSE(visited.Enter(4084));
  EXPECT_TRUE(visited.Enter(4085));  // beyond
  EXPECT_TRUE(visited.Enter(4085));
  VisitedDirectories empty;
  EXPECT_TRUE(empty.Enter(0));
  EXPECT_TRUE(empty.Enter(0));
}

}  // namespace
}  // namespace nk
