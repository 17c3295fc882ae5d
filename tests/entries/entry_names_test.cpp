// SPDX-License-Identifier: GPL-3.0-or-later
// The text forms of entries, the 8.3 name equality, deletion marks and the
// descent of CurrentPath by one level.
#include "entries/entry_names.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_dos.h"
#include "held_image.h"
#include "support/program_values.h"

namespace nk {
namespace {

using namespace nk::test;

// Checks how the bytes of directory entries become text, and how that text extends the program's
// current path. The name tests build an image from raw entries and ask EntryName for one of them,
// since a long name is gathered from the entries that follow its group start. Short names are cut
// at blanks for display, while StoredShortName and SameShortName work on the padded 11 bytes. The
// path tests go through the shared Program() values, which their fixture resets first.
std::string Name(const Entries& entries, uint32_t index = 0) {
  HeldImage held(entries);
  return EntryName(held.image(), held.at(index));
}

// Appends whole units until the text is long enough, then cuts it to the exact length. The unit
// must not be empty, or the loop would not end for a length above 0.
std::string Repeat(const std::string& unit, size_t length) {
  std::string s;
  while (s.size() < length) s += unit;
  s.resize(length);
  return s;
}

struct NameCase {
  const char* what;
  Entries entries;
  std::string expected;
};

// The last case traces the reading order. 43h claims three slots, so reading begins at the third
// entry with "abcdefghijklm". The file entry between is then read as a slot: its bytes at offsets
// 1, 3, 5, 7 and 9 give "IE  B", and the 00h at offset 14 ends the name before "ghi" is reached.
TEST(EntryNameTest, LongNames) {
  const std::string name255 = Repeat("0123456789abcdefghij", 255);
  const std::string name260 = Repeat("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 260);
  const RawEntry f = File("LETTER.TXT");
  const NameCase cases[] = {
      {"short long name", Group("My Letter.txt", f), "My Letter.txt"},
      {"a name of exactly 13 characters has no terminator", Group("Thirteen char", f), "Thirteen char"},
      {"two slots", Group("A somewhat longer name.text", f), "A somewhat longer name.text"},
      {"255 characters in 20 slots", Group(name255, f), name255},
      {"a full 20 slots give their first 255 characters", Group(name260, f), name260.substr(0, 255)},
      {"a group start of no further slots gives the empty name", {SlotSeq(0x40), f}, ""},
      {"slots are not checked for kind or number",
       {Slot(0x43, "ghi"), File("FILE    ABC"), Slot(0x07, "abcdefghijklm")},
       "abcdefghijklmIE  B"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Name(c.entries), c.expected);
  }
}

TEST(EntryNameTest, CharactersAreTheLowBytesAndA00hEndsTheName) {
  const RawEntry f = File("CAFE.TXT");
  EXPECT_EQ(Name(LongNameSlots(std::u16string(u"caf\u00e9.txt"), f)), "caf\xe9.txt");
  // U+4E2D keeps its low byte 2Dh; U+0100 has the low byte 00h and ends the name.
  EXPECT_EQ(Name(LongNameSlots(std::u16string(u"a\u4e2db\u0100rest"), f)), "a-b");
  // SlotText converts exactly the count it is given: neither 0000h nor FFFFh stops it, and 4241h
  // keeps only its low byte 41h. Ending the name is left to its caller.
  EXPECT_EQ(SlotText(reinterpret_cast<const uint8_t*>("A\0\0\0\xFF\xFF\x41\x42"), 4),
            std::string("A\0\xFF\x41", 4));
}

TEST(EntryNameTest, ALongNameStopsAtTheImageEnd) {
  // Three slots claimed, but only the two highest stand inside the image:
  // the name is built from those (the end of the name) and nothing beyond
  // the buffer is read.
  const Entries slots = {Slot(0x43, "0123456789ABC"), Slot(0x02, "nopqrstuvwxyz"),
                         Slot(0x01, "abcdefghijklm")};
  EXPECT_EQ(Name({slots[0], slots[1]}), "nopqrstuvwxyz0123456789ABC");
  EXPECT_EQ(Name({slots[0]}), "0123456789ABC");
  // The start is entry 1 of 2, so the room left is counted from the start's own index and not from
  // the image's first entry.
  EXPECT_EQ(Name({File("A"), slots[0]}, 1), "0123456789ABC");
  // A deleted group start carries the flag too (E5h: 37 slots claimed).
  RawEntry deleted = slots[0];
  deleted[0] = 0xE5;
  // IsGroupStart refuses an entry marked E5h, yet EntryName still gives its long name.
  EXPECT_EQ(Name({deleted}), "0123456789ABC");
}

// A file's name and extension are each cut at their first blank, but a label is one field of 11
// bytes that loses only its trailing blanks. The point depends on the stored extension: " BC" is
// not all blank, so it gives "A." although nothing of it is shown. A 00h does not cut: the slot
// case keeps five bytes before its blank, then the point and three more, nine in all.
TEST(EntryNameTest, ShortNamesAndLabels) {
  const NameCase cases[] = {
      {"name and extension", {ShortEntry("README  TXT")}, "README.TXT"},
      {"no extension", {ShortEntry("COMMAND    ")}, "COMMAND"},
      {"full 8.3", {ShortEntry("ABCDEFGHIJK")}, "ABCDEFGH.IJK"},
      {"inner blank in the name", {ShortEntry("MY FILE TXT")}, "MY.TXT"},
      {"extension beginning with a blank", {ShortEntry("A        BC")}, "A."},
      {"extension with an inner blank", {ShortEntry("NAME    A C")}, "NAME.A"},
      {"dot entry", {Dir(".")}, "."},
      {"dot dot entry", {Dir("..")}, ".."},
      {"subdirectory", {Dir("SUB")}, "SUB"},
      {"deleted entry keeps its first byte", {Deleted("OLD.TXT")}, "\xE5LD.TXT"},
      {"volume label keeps its inner blank", {Label("MY DISK    ")}, "MY DISK"},
      {"volume label with the archive bit", {Label("MY DISK    ", 0x28)}, "MY DISK"},
      {"volume label across name and extension", {Label("BACKUPDISK1")}, "BACKUPDISK1"},
      {"a slot that is no group start reads as a short name",
       {Slot(0x01, "AB CDEFGHIJKL")}, std::string("\x01" "A\0B\0.\0D\0", 9)},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Name(c.entries), c.expected);
  }
}

// The result is 12 characters long here, 8 + 1 + 3, even when the extension is blank.
TEST(StoredShortNameTest, KeepsTheBlanksOfBothFieldsAroundTheSeparator) {
  EXPECT_EQ(StoredShortName(ShortEntry("README.TXT").data(), '.'), "README  .TXT");
  EXPECT_EQ(StoredShortName(ShortEntry("README.TXT").data(), ' '), "README   TXT");
  EXPECT_EQ(StoredShortName(ShortEntry("MAKEFILE").data(), '.'), "MAKEFILE.   ");
}

TEST(SameShortNameTest, ComparesTheElevenNameBytesExactly) {
  const RawEntry a = ShortEntry("README.TXT", {.attributes = 0x20, .size = 1});
  const RawEntry sameOtherFields = ShortEntry("README.TXT", {.attributes = 0x01, .size = 99});
  EXPECT_TRUE(SameShortName(a.data(), sameOtherFields.data()));
  EXPECT_FALSE(SameShortName(a.data(), ShortEntry("README.TXX").data()));
  EXPECT_FALSE(SameShortName(a.data(), ShortEntry("README1.TXT").data()));
  RawEntry lower = a;
  lower[0] = 'r';
  EXPECT_FALSE(SameShortName(a.data(), lower.data()));
  // Both names hold the same letters and differ only in where the blanks stand, so a comparison
  // that skipped blanks would take them for equal.
  EXPECT_FALSE(SameShortName(ShortEntry("MYFILE  TXT").data(), ShortEntry("MY FILE TXT").data()));
}

TEST(MarkDeletedTest, MarksTheRunAndNothingElse) {
  HeldImage held({File("A"), File("B"), File("C"), File("D")});
  // A second copy is needed because MarkDeleted writes into the image's own buffer.
  const Entries before = {File("A"), File("B"), File("C"), File("D")};
  MarkDeleted(held.at(1), held.at(2));
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t b = 0; b < 32; ++b) {
      // Both ends of the run are included, and only byte 0 of an entry changes.
      const uint8_t want = (b == 0 && (i == 1 || i == 2)) ? 0xE5 : before[i][b];
      EXPECT_EQ(held.at(i)[b], want) << i << "/" << b;
    }
  }
  MarkDeleted(held.at(3), held.at(0));  // first after last: only the last
  EXPECT_EQ(held.at(0)[0], 0xE5);
  EXPECT_EQ(held.at(3)[0], 'D');
  MarkDeleted(held.at(3), held.at(3));
  EXPECT_EQ(held.at(3)[0], 0xE5);
}

class AppendTest : public ::testing::Test {
 protected:
  // Program() outlives a single test, so the path left by one test must not reach the next. The
  // fake is a member so that the pointer handed over stays valid while the test body runs.
  void SetUp() override { ResetProgramValues(&dos_); }
  FakeDos dos_;
};

TEST_F(AppendTest, AppendsTheNameFormAndABackslash) {
  struct Case {
    std::string before;
    RawEntry entry;
    std::string after;
  };
  const Case cases[] = {
      {"\\", Dir("SUB"), "\\SUB\\"},
      {"\\SUB\\", Dir("DEEP.DIR"), "\\SUB\\DEEP.DIR\\"},
      {"\\", ShortEntry("MY FILE TXT", {.attributes = 0x10}), "\\MY.TXT\\"},
      {"\\", ShortEntry("A        BC", {.attributes = 0x10}), "\\A.\\"},
      {"\\", ShortEntry("NAME    A C", {.attributes = 0x10}), "\\NAME.A\\"},
      {"\\A B\\", Dir("X"), "\\A B\\X\\"},  // what stood before is never cut
  };
  for (const Case& c : cases) {
    // The path is set anew for each case because AppendToCurrentPath adds to what it finds.
    Program().currentPath = c.before;
    AppendToCurrentPath(c.entry.data());
    EXPECT_EQ(Program().currentPath, c.after);
  }
}

TEST_F(AppendTest, CurrentPathStaysAt255Characters) {
  Program().currentPath = "\\" + std::string(248, 'P') + "\\";  // 250
  AppendToCurrentPath(Dir("LONGNAME.EXT").data());
  // 250 characters leave room for 5, so the name is cut to "LONGN" and the closing backslash is
  // dropped as well.
  EXPECT_EQ(Program().currentPath, "\\" + std::string(248, 'P') + "\\LONGN");
  // The path is already full, so a further level must leave its length at 255.
  AppendToCurrentPath(Dir("MORE").data());
  EXPECT_EQ(Program().currentPath.size(), 255u);
}

}  // namespace
}  // namespace nk
