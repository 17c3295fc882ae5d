// SPDX-License-Identifier: GPL-3.0-or-later
// The new image of a directory: the saved slots in front of their short
// entries, entry for entry, on sound and on damaged directories and records.
#include "backup/restore_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entries/lfn_walks.h"
#include "run_fixture.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

// Differs from the 0x5A garbage inside the image and from the zeros of unused entries, so either
// of them written past the end shows.
constexpr uint8_t kGuardByte = 0xAB;
// Eight entries of 32 bytes, enough to catch a group of several slots written behind the image.
constexpr int32_t kGuardBytes = 256;

// A restored short entry: the saved one with the live first cluster and
// attributes put in.
RawEntry Restored(RawEntry saved, const RawEntry& live) {
  // Byte 11 holds the attributes, bytes 26 and 27 the low word of the first cluster. These belong
  // to the file as it is now: putting the saved cluster back would point the entry at clusters the
  // file may no longer own. All other bytes, size and times included, stay as saved.
  saved[11] = live[11];
  saved[26] = live[26];
  saved[27] = live[27];
  return saved;
}

// 0xE5 in the first byte marks a deleted entry in a FAT directory. The other 31 bytes stay, so a
// deleted slot still has the slot attributes.
RawEntry Deleted(RawEntry e) {
  e[0] = 0xE5;
  return e;
}

// Each test makes its images, calls BuildNewImage once and compares every entry of the result. The
// tests release their three images themselves; the guard block is freed in TearDown, after the
// body has checked it.
class BuildTest : public RunFixture {
 protected:
  // newImage with `count` entries, full of garbage, and a guard block right
  // behind it in the arena that must stay untouched.
  DirImage* NewImage(uint32_t count) {
    DirImage* image = NewEmptyImage();
    image->count = static_cast<uint16_t>(count);
    image->buffer = AllocBlock(static_cast<int32_t>(count) * 32);
    // Garbage instead of zeros, so that the tests that expect zero entries at the end prove that
    // BuildNewImage cleared them.
    FillBlock(image->buffer, static_cast<int32_t>(count) * 32, 0x5A);
    guard_ = AllocBlock(kGuardBytes);
    // An overrun reaches the guard only if the arena hands out the two blocks back to back, so
    // nothing may be allocated between them.
    EXPECT_EQ(guard_, image->buffer + count * 32) << "the guard must follow the image";
    FillBlock(guard_, kGuardBytes, kGuardByte);
    return image;
  }
  void ExpectGuardIntact() {
    // The assertion leaves only this helper at the first wrong byte: one failure is reported, and
    // the test goes on to release its images.
    for (int32_t i = 0; i < kGuardBytes; ++i) ASSERT_EQ(guard_[i], kGuardByte) << "overrun at byte " << i;
  }
  void TearDown() override {
    // Still null in a test that never called NewImage.
    if (guard_ != nullptr) FreeBlock(guard_, kGuardBytes);
  }

  uint8_t* guard_ = nullptr;
};

const RawEntry kDot = ShortEntry(".          ", {.attributes = 0x10, .cluster = 5});
const RawEntry kDotDot = ShortEntry("..         ", {.attributes = 0x10});
// 0x28 is the volume label bit 0x08 together with the archive bit 0x20.
const RawEntry kLabel = ShortEntry("MY DISK    ", {.attributes = 0x28});

TEST_F(BuildTest, ThreeFilesWithTwoOneAndThreeSlotsGetTheirGroupsInFront) {
  // The live clusters 11 to 13 differ from the saved 99 to 97, and the attributes of the first two
  // files differ as well, so a value taken from the wrong side fails the comparison.
  const RawEntry liveA = ShortEntry("ALPHA~1 TXT", {.attributes = 0x21, .size = 10, .cluster = 11});
  const RawEntry liveB = ShortEntry("BETA    DOC", {.attributes = 0x20, .size = 20, .cluster = 12});
  const RawEntry liveC = ShortEntry("GAMMA~1 ", {.attributes = 0x10, .cluster = 13});
  const RawEntry liveD = ShortEntry("PLAIN   TXT", {.size = 30, .cluster = 14});
  // A deleted slot right before the third file's short entry. It has to stay where it is, with the
  // restored slots going between it and that short entry.
  const RawEntry staleSlot = Deleted(Slot(0x41, "old name"));
  const Entries live = {kDot,  kDotDot, Deleted(ShortEntry("WAS     TXT")), liveA, liveB, staleSlot,
                        liveC, liveD};

  // Saved short entries as the matching leaves them: their own times and
  // bytes, cluster and attributes as at the backup.
  const RawEntry savedA = ShortEntry("ALPHA~1 TXT", {.attributes = 0x20, .size = 10, .cluster = 99});
  const RawEntry savedB = ShortEntry("BETA    DOC", {.attributes = 0x01, .size = 20, .cluster = 98});
  const RawEntry savedC = ShortEntry("GAMMA~1 ", {.attributes = 0x10, .cluster = 97});
  const Entries groupA = Group("Alpha has two slots", savedA);              // 19 characters
  const Entries groupB = Group("Beta.doc", savedB);                         // 8 characters
  const Entries groupC = Group("Gamma is a directory with three", savedC);  // 31 characters
  // Each slot holds 13 characters: 19 need two slots, 8 need one, 31 need three. With the short
  // entry that makes 3, 2 and 4 entries.
  ASSERT_EQ(groupA.size(), 3u);
  ASSERT_EQ(groupB.size(), 2u);
  ASSERT_EQ(groupC.size(), 4u);
  // Record order differs from directory order; the match is by name.
  DirImage* saved = MakeImage(Concat({groupC, groupA, groupB}));
  DirImage* liveImage = MakeImage(live);
  // 8 live entries and 2 + 1 + 3 slots make 14, so the result fills the image exactly and one
  // entry too many would hit the guard.
  DirImage* fresh = NewImage(static_cast<uint32_t>(live.size()) + 6);
  uint16_t restored = 0;

  BuildNewImage(*liveImage, *saved, *fresh, restored);

  Entries expected = {kDot, kDotDot, live[2]};
  // The last entry of a group is its saved short entry; it is left out here because the restored
  // form follows.
  expected.insert(expected.end(), groupA.begin(), groupA.end() - 1);
  expected.push_back(Restored(savedA, liveA));
  expected.insert(expected.end(), groupB.begin(), groupB.end() - 1);
  expected.push_back(Restored(savedB, liveB));
  expected.push_back(staleSlot);
  expected.insert(expected.end(), groupC.begin(), groupC.end() - 1);
  expected.push_back(Restored(savedC, liveC));
  expected.push_back(liveD);
  EXPECT_EQ(ImageEntries(*fresh), expected);
  // Counts files, not the six slots.
  EXPECT_EQ(restored, 3);
  ExpectGuardIntact();
  EXPECT_EQ(dos().out, "");
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

// The two options and the whole console output they should give, line end included.
struct VerboseCase {
  bool verbose;
  bool prompt;
  std::string out;
};

class BuildVerboseTest : public BuildTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(BuildVerboseTest, OneLinePerRestoredFileWithVerboseOnly) {
  Program().options.verbose = GetParam().verbose;
  Program().options.prompt = GetParam().prompt;
  const RawEntry live = ShortEntry("README  TXT", {.cluster = 3});
  DirImage* liveImage = MakeImage({ShortEntry("OTHER   "), live});
  DirImage* saved = MakeImage(FileGroup("readme.txt", "README  TXT"));
  // Two live entries and the one slot that the 10 characters of the long name need.
  DirImage* fresh = NewImage(3);
  uint16_t restored = 0;
  BuildNewImage(*liveImage, *saved, *fresh, restored);
  EXPECT_EQ(dos().out, GetParam().out);
  EXPECT_EQ(restored, 1);
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

// All four combinations: the line appears only with verbose on and prompt off. It shows the short
// name padded to 8 characters, the extension and then the long name.
INSTANTIATE_TEST_SUITE_P(Options, BuildVerboseTest,
                         ::testing::Values(VerboseCase{false, false, ""},
                                           VerboseCase{true, false, "  README   TXT readme.txt\r\n"},
                                           VerboseCase{true, true, ""}, VerboseCase{false, true, ""}));

TEST_F(BuildTest, TwoLiveEntriesOfOneNameShareNoGroupAndNothingOverruns) {
  const RawEntry first = ShortEntry("TWIN    TXT", {.cluster = 20});
  const RawEntry second = ShortEntry("TWIN    TXT", {.cluster = 21});
  const RawEntry last = ShortEntry("LAST    TXT", {.cluster = 22});
  const Entries group = FileGroup("A twin with a long name.txt", "TWIN    TXT");  // 3 slots
  DirImage* liveImage = MakeImage({first, second, last});
  DirImage* saved = MakeImage(group);
  // The 27 characters of the long name take 3 slots, counted once. Giving the group to the second
  // twin too would need 9 entries and run 3 past the end.
  DirImage* fresh = NewImage(3 + 3);
  uint16_t restored = 0;

  BuildNewImage(*liveImage, *saved, *fresh, restored);

  Entries expected(group.begin(), group.end() - 1);
  expected.push_back(Restored(group.back(), first));
  expected.push_back(second);
  expected.push_back(last);
  EXPECT_EQ(ImageEntries(*fresh), expected) << "every live entry is kept, the group goes to the first";
  EXPECT_EQ(restored, 1);
  ExpectGuardIntact();
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

TEST_F(BuildTest, ASecondLiveEntryOfOneNameTakesNoGroupEvenWithRoomForIt) {
  const RawEntry first = ShortEntry("TWIN    TXT", {.cluster = 20});
  const RawEntry second = ShortEntry("TWIN    TXT", {.cluster = 21});
  const Entries group = FileGroup("A twin with a long name.txt", "TWIN    TXT");  // 3 slots
  DirImage* liveImage = MakeImage({first, second});
  DirImage* saved = MakeImage(group);
  // Room for the group twice: only the group's use marks it taken.
  DirImage* fresh = NewImage(2 + 3 + 3);
  uint16_t restored = 0;

  BuildNewImage(*liveImage, *saved, *fresh, restored);

  Entries expected(group.begin(), group.end() - 1);
  expected.push_back(Restored(group.back(), first));
  expected.push_back(second);
  // The room left for a second copy must come back as zeros: a first byte of 0 ends a FAT
  // directory, while garbage there would be read as entries.
  expected.insert(expected.end(), 3, RawEntry{});
  EXPECT_EQ(ImageEntries(*fresh), expected) << "the group goes back once, in front of the first";
  EXPECT_EQ(restored, 1);
  ExpectGuardIntact();
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

TEST_F(BuildTest, ASecondSavedGroupOfOneNameLeavesZeroEntriesAtTheEnd) {
  const RawEntry live = ShortEntry("DOUBLE  TXT", {.cluster = 30});
  const Entries firstGroup = FileGroup("First double", "DOUBLE  TXT");             // 1 slot
  const Entries secondGroup = FileGroup("Second double with two", "DOUBLE  TXT");  // 2 slots
  DirImage* liveImage = MakeImage({live});
  DirImage* saved = MakeImage(Concat({firstGroup, secondGroup}));
  // The count of slots needed covers both groups.
  DirImage* fresh = NewImage(1 + 1 + 2);
  uint16_t restored = 0;

  BuildNewImage(*liveImage, *saved, *fresh, restored);

  const Entries entries = ImageEntries(*fresh);
  // Of two saved groups with the same short name, the one earlier in the record is used.
  EXPECT_EQ(entries[0], firstGroup[0]);
  EXPECT_EQ(entries[1], Restored(firstGroup[1], live));
  EXPECT_EQ(entries[2], RawEntry{}) << "unfilled entries are end markers, not leftovers";
  EXPECT_EQ(entries[3], RawEntry{});
  EXPECT_EQ(restored, 1);
  ExpectGuardIntact();
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

TEST_F(BuildTest, ABrokenSavedGroupGivesNoEntryTheLiveClusterAndAttributes) {
  // Attributes 0x10 and cluster 40 are there to be recognised if they get written into a saved
  // entry.
  const RawEntry live = ShortEntry("BROKEN  TXT", {.attributes = 0x10, .cluster = 40});
  // Slot 1 is missing: the "short entry" of this group is the next slot.
  const Entries broken = {Slot(0x43, "three"), Slot(0x02, "two"), ShortEntry("BROKEN  TXT")};
  DirImage* liveImage = MakeImage({live});
  DirImage* saved = MakeImage(broken);
  DirImage* fresh = NewImage(1 + 3);
  uint16_t restored = 0;

  BuildNewImage(*liveImage, *saved, *fresh, restored);

  const Entries entries = ImageEntries(*fresh);
  EXPECT_EQ(entries[0], live);
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i], RawEntry{}) << i;
  // The live values are put into saved entries, so the saved image is compared as well as the new
  // one.
  EXPECT_EQ(ImageEntries(*saved), broken) << "nothing of a broken group is taken";
  EXPECT_EQ(restored, 0);
  ExpectGuardIntact();
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

TEST_F(BuildTest, ARecordOfZeroBytesCopiesTheLiveDirectoryUnchanged) {
  const Entries live = {kLabel, ShortEntry("ONE     TXT"), ShortEntry("TWO     TXT")};
  DirImage* liveImage = MakeImage(live);
  // A first byte of 0 is the end mark, so the record holds no group at all.
  DirImage* saved = MakeImage(Entries(4, RawEntry{}));
  // Exactly the live count, with no room for slots.
  DirImage* fresh = NewImage(3);
  uint16_t restored = 0;
  BuildNewImage(*liveImage, *saved, *fresh, restored);
  EXPECT_EQ(ImageEntries(*fresh), live);
  EXPECT_EQ(restored, 0);
  ExpectGuardIntact();
  ReleaseImage(fresh);
  ReleaseImage(liveImage);
  ReleaseImage(saved);
}

}  // namespace
}  // namespace nk::test
