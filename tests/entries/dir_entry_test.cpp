// SPDX-License-Identifier: GPL-3.0-or-later
// The entry views read and write the named fields at their offsets, little
// endian, and the state tests classify entries by first and attribute byte.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "backup_file_writer.h"
#include "entries/dir_entry.h"

namespace nk {
namespace {

using test::RawEntry;

// Tests the byte-level reading of 32-byte directory entries from arrays built in memory, with no
// image or disk involved. The views ConstDirEntry, DirEntry and LfnSlot are laid over raw bytes
// that the test still owns, so what a setter writes shows up in the array itself. The state
// predicates take the bare entry pointer and look at bytes 0 and 11. Their answers are checked
// together, because one entry can satisfy several of them at once.
TEST(DirEntryTest, ReadsEveryNamedFieldAtItsOffset) {
  RawEntry raw{};
  // Byte i holds i + 1, so a wrong offset or byte order changes the value read. The creation time
  // at offset 14 covers the bytes 0Fh and 10h and must read 100Fh.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
  const ConstDirEntry e(raw.data());
  EXPECT_EQ(0, std::memcmp(e.name(), raw.data(), 8));
  EXPECT_EQ(0, std::memcmp(e.extension(), raw.data() + 8, 3));
  EXPECT_EQ(e.firstByte(), 0x01);
  EXPECT_EQ(e.attributes(), 0x0C);
  EXPECT_EQ(e.caseFlags(), 0x0D);
  EXPECT_EQ(e.creationTime(), 0x100F);
  EXPECT_EQ(e.creationDate(), 0x1211);
  EXPECT_EQ(e.accessDate(), 0x1413);
  EXPECT_EQ(e.writeTime(), 0x1817);
  EXPECT_EQ(e.writeDate(), 0x1A19);
  EXPECT_EQ(e.firstCluster(), 0x1C1B);
  EXPECT_EQ(e.fileSize(), 0x201F1E1Du);
}

TEST(DirEntryTest, SettersChangeOnlyTheirOwnBytes) {
  RawEntry raw{};
  // AAh occurs in none of the values set, so a byte still AAh was not written. Offsets 0 to 10,
  // 12, 13, 20 and 21 must stay that way.
  raw.fill(0xAA);
  const DirEntry e(raw.data());
  e.setAttributes(0x21);
  e.setCreationTime(0x0102);
  e.setCreationDate(0x0304);
  e.setAccessDate(0x0506);
  e.setWriteTime(0x0708);
  e.setWriteDate(0x090A);
  e.setFirstCluster(0x0B0C);
  e.setFileSize(0x0D0E0F10u);
  const RawEntry expected = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                             0x21, 0xAA, 0xAA, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0xAA, 0xAA,
                             0x08, 0x07, 0x0A, 0x09, 0x0C, 0x0B, 0x10, 0x0F, 0x0E, 0x0D};
  EXPECT_EQ(raw, expected);
}

TEST(LfnSlotTest, ReadsSequenceChecksumAndCharacterRuns) {
  test::RawEntry shortEntry = test::ShortEntry("LETTER.TXT");
  // Sixteen characters need two slots, and the highest comes first: slots[0] holds characters 14
  // to 16, slots[1] the first 13.
  const test::Entries slots = test::LongNameSlots(std::string("ABCDEFGHIJKLMNOP"), shortEntry);
  ASSERT_EQ(slots.size(), 2u);
  const LfnSlot first(slots[0].data());
  // 42h is the flag 40h plus the slot number 2.
  EXPECT_EQ(first.sequence(), 0x42);
  EXPECT_EQ(first.number(), 2);
  EXPECT_TRUE(first.isLast());
  EXPECT_EQ(first.attributes(), 0x0F);
  EXPECT_EQ(first.checksum(), test::ShortNameChecksum(shortEntry));
  // The character runs are byte pointers, two bytes to a character, so index 4 is the low byte of
  // the third character.
  EXPECT_EQ(first.chars1()[0], 'N');
  EXPECT_EQ(first.chars1()[4], 'P');
  EXPECT_EQ(first.chars1()[6], 0);     // the terminator 0000h after "NOP" ...
  EXPECT_EQ(first.chars2()[0], 0xFF);  // ... and the fill
  const LfnSlot second(slots[1].data());
  EXPECT_EQ(second.number(), 1);
  EXPECT_FALSE(second.isLast());
  EXPECT_EQ(second.chars3()[2], 'M');
}

struct StateCase {
  const char* what;
  uint8_t first;
  uint8_t attributes;
  bool end, deleted, slot, label, live, subdirectory, groupStart;
};

// An end marker with attribute 0Fh still counts as a slot, but E5h is never a group start although
// it has the bit 40h set.
TEST(EntryStateTest, ClassifiesByFirstAndAttributeByte) {
  const StateCase cases[] = {
      {"end marker", 0x00, 0x20, true, false, false, false, false, false, false},
      {"end marker with slot attributes", 0x00, 0x0F, true, false, true, false, false, false, false},
      {"deleted file", 0xE5, 0x20, false, true, false, false, false, false, false},
      {"deleted group start", 0xE5, 0x0F, false, true, true, false, false, false, false},
      {"file", 'A', 0x20, false, false, false, false, true, false, false},
      {"subdirectory", 'S', 0x10, false, false, false, false, true, true, false},
      {"dot entry", '.', 0x10, false, false, false, false, true, false, false},
      {"volume label", 'L', 0x08, false, false, false, true, false, false, false},
      {"label with archive bit", 'L', 0x28, false, false, false, true, false, false, false},
      {"label with other bits is no label", 'L', 0x09, false, false, false, false, false, false, false},
      {"group start", 0x42, 0x0F, false, false, true, false, false, false, true},
      {"group start of no further slots", 0x40, 0x0F, false, false, true, false, false, false, true},
      {"middle slot", 0x02, 0x0F, false, false, true, false, false, false, false},
      {"flagged entry that is no slot", 0x41, 0x20, false, false, false, false, true, false, false},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The other 30 bytes stay zero, so only the two bytes set here can decide the result.
    RawEntry e{};
    e[0] = c.first;
    e[11] = c.attributes;
    EXPECT_EQ(IsEndMarker(e.data()), c.end);
    EXPECT_EQ(IsDeletedEntry(e.data()), c.deleted);
    EXPECT_EQ(IsSlot(e.data()), c.slot);
    EXPECT_EQ(IsVolumeLabel(e.data()), c.label);
    EXPECT_EQ(IsLiveShortEntry(e.data()), c.live);
    EXPECT_EQ(IsSubdirectoryEntry(e.data()), c.subdirectory);
    EXPECT_EQ(IsGroupStart(e.data()), c.groupStart);
  }
}

}  // namespace
}  // namespace nk
