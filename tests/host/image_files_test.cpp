// SPDX-License-Identifier: GPL-3.0-or-later
// The file view of image drives: lookups, canonical and short forms of
// paths with the long names mtools wrote, reading files stored in the image,
// and damaged directories and chains.
#include <gtest/gtest.h>

#include "image_drive_helpers.h"
#include "host/charset/code_page.h"
#include "host/image/image_files.h"
#include "support/le.h"

namespace nk::test {
namespace {

using host::Components;
using host::EntryKind;

// DOS error numbers as the file view returns them: 2 when only the last component is missing, 3
// when a component before it is missing or is no folder, 5 for writing, creating or opening a
// folder as a file.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;

// The term i / 251 keeps the clusters of a file apart. Without it the bytes would repeat every
// 256, so any two 512-byte clusters would be equal and reading the wrong one would pass. With seed
// 2, byte 0 is 2 and byte 512 is (3584 + 2 + 2) & 0xFF = 4.
std::string Pattern(size_t bytes, int seed) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
  return s;
}

// A FAT16 volume of 512-byte clusters with long-named folders and files.
class ImageFiles : public ::testing::Test {
 protected:
  // The order of the steps matters: "Program Files" is made before "Program Data", which is why
  // the tests find them as PROGRA~1 and PROGRA~2. A failed ASSERT here keeps the test body from
  // running, so the tests may use drive without a null check.
  void SetUp() override {
    image = dir.File("fat16.img");
    ASSERT_TRUE(MakeFat16(image, 8192, 1));
    ASSERT_TRUE(Mlabel(image, "MYDISK"));
    ASSERT_TRUE(Mmd(image, "/Program Files"));
    ASSERT_TRUE(Mmd(image, "/Program Files/Common Files"));
    ASSERT_TRUE(Mmd(image, "/Program Data"));
    ASSERT_TRUE(Mmd(image, "/DOS"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/Program Files/Common Files/readme.txt", "read me"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/DOS/COMMAND.COM", Pattern(3000, 1)));
    ASSERT_TRUE(PutFile(image, dir.path(), "/Café au lait.txt", "coffee"));
    ASSERT_TRUE(PutFile(image, dir.path(), "/HIDDEN.SYS", "h"));
    // Together with the archive bit this gives the attribute byte 0x27 that the lookup test
    // expects: 0x01 read-only, 0x02 hidden, 0x04 system and 0x20 archive.
    ASSERT_EQ(Mtools("mattrib", image, {"+h", "+r", "+s", "::/HIDDEN.SYS"}).exitCode, 0);
    // A backup file of three clusters and a bit.
    backup = Pattern(1600, 2);
    ASSERT_TRUE(PutFile(image, dir.path(), "/BACKUP.LFN", backup));
    // Mounted after the files are in place. Some tests change the image later, with mtools or by
    // raw writes, and expect this same drive to show the change.
    drive = MountImage(image);
    ASSERT_TRUE(drive);
  }

  // The short name mtools chose for a long name in the root, in code page
  // 437 and in the form "NAME.EXT".
  std::string ShortNameOf(const std::string& longUtf8) {
    for (const MdirDirectory& d : ParseMdir(MdirAll(image))) {
      if (d.path != "/") continue;
      for (const MdirEntry& e : d.entries) {
        if (e.longName != longUtf8) continue;
        // Converted before it is cut, because the positions below count characters of one byte
        // each. In UTF-8 an accented letter takes two bytes and would shift the extension.
        const std::string shortName = host::OpenCodePage437()->FromUtf8(e.shortName);
        // The text has the name padded to eight characters, a separator at position 8 and the
        // extension from position 9. "README   TXT" gives "README" and "TXT" once the padding is
        // gone.
        std::string name = shortName.substr(0, 8), ext = shortName.substr(9);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        return ext.empty() ? name : name + "." + ext;
      }
    }
    ADD_FAILURE() << "mdir shows no " << longUtf8;
    return "";
  }

  // Reads from the file's current position, not from its start, in pieces of at most chunk bytes.
  // A successful read of zero bytes ends the loop; the bound on the turns ends it too if a damaged
  // chain should keep delivering data.
  std::string ReadAll(host::HostFile& file, uint16_t chunk) {
    std::string data;
    std::vector<uint8_t> buffer(chunk);
    // A file of the image is far shorter than this bound.
    for (int turn = 0; turn < 100000; ++turn) {
      uint16_t done = 0, error = 0;
      EXPECT_TRUE(file.Read(buffer.data(), chunk, done, error));
      if (done == 0) break;
      data.append(buffer.begin(), buffer.begin() + done);
    }
    return data;
  }

  // Declared first, so it is destroyed last: the drive is gone before the directory that holds its
  // image.
  TempDir dir;
  std::string image;
  std::string backup;
  std::unique_ptr<host::ImageDrive> drive;
};

TEST_F(ImageFiles, LookupFindsShortNamesOnly) {
  struct Case {
    Components path;
    EntryKind kind;
    uint16_t attributes;
  };
  // Missing means that the folder exists but the last name does not; PathMissing means that the
  // way to it breaks earlier, also when a file such as COMMAND.COM stands where a folder is
  // needed. The empty path is the root, which has no entry of its own and still answers 0x10.
  const Case cases[] = {
      {{}, EntryKind::Directory, 0x10},
      {{"PROGRA~1"}, EntryKind::Directory, 0x10},
      {{"PROGRA~1", "COMMON~1", "README.TXT"}, EntryKind::File, 0x20},
      {{"dos", "command.com"}, EntryKind::File, 0x20},
      {{"HIDDEN.SYS"}, EntryKind::File, 0x27},
      {{"BACKUP.LFN"}, EntryKind::File, 0x20},
      // Long names are for the short-path service alone.
      {{"PROGRAM FILES"}, EntryKind::Missing, 0},
      {{"NOTHERE.TXT"}, EntryKind::Missing, 0},
      {{"PROGRA~1", "NOPE", "X"}, EntryKind::PathMissing, 0},
      {{"DOS", "COMMAND.COM", "X"}, EntryKind::PathMissing, 0},
      {{"NOPE", "X"}, EntryKind::PathMissing, 0},
      // The volume label names no file.
      {{"MYDISK"}, EntryKind::Missing, 0},
      {{"DOS", "NUL"}, EntryKind::Missing, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a lookup that finds the entry but leaves the
    // attributes unset fails.
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(drive->Lookup(c.path, attributes), c.kind) << ::testing::PrintToString(c.path);
    if (c.kind == EntryKind::File || c.kind == EntryKind::Directory) {
      EXPECT_EQ(attributes, c.attributes) << ::testing::PrintToString(c.path);
    }
  }
}

TEST_F(ImageFiles, CanonicalComponentsAreTheStoredNames) {
  EXPECT_EQ(drive->CanonicalComponents({"progra~1", "common~1", "readme.txt"}),
            (Components{"PROGRA~1", "COMMON~1", "README.TXT"}));
  // A last component that does not exist is still put in upper case, so the path of a file yet to
  // be made has a canonical form. The next line shows the same for a path with no existing part.
  EXPECT_EQ(drive->CanonicalComponents({"dos", "new.txt"}), (Components{"DOS", "NEW.TXT"}));
  EXPECT_EQ(drive->CanonicalComponents({"gone", "sub"}), (Components{"GONE", "SUB"}));
  EXPECT_EQ(drive->CanonicalComponents({}), Components{});
}

TEST_F(ImageFiles, ShortFormsOfLongPaths) {
  // The name with a capital accented E, which code page 437 has. The table below also tries the
  // result of Upper on the small letters, where the accent is lost, and both spellings must lead
  // to the same short name.
  const std::string cafe = host::OpenCodePage437()->FromUtf8("CAFÉ AU LAIT.TXT");
  struct Case {
    Components path;
    Components shortForm;
  };
  // Long and short components may be mixed in one path, since each is looked up in the folder
  // reached so far. README.TXT is its own short form and comes back in upper case.
  const Case cases[] = {
      {{"PROGRAM FILES"}, {"PROGRA~1"}},
      {{"Program Files"}, {"PROGRA~1"}},
      {{"PROGRAM DATA"}, {"PROGRA~2"}},
      {{"PROGRAM FILES", "COMMON FILES", "README.TXT"}, {"PROGRA~1", "COMMON~1", "README.TXT"}},
      {{"PROGRA~1", "common files"}, {"PROGRA~1", "COMMON~1"}},
      {{cafe}, {ShortNameOf("Café au lait.txt")}},
      {{host::OpenCodePage437()->Upper(host::OpenCodePage437()->FromUtf8("café au lait.txt"))}, {ShortNameOf("Café au lait.txt")}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Components shortForm;
    uint16_t error = 0;
    EXPECT_TRUE(drive->ShortComponents(c.path, shortForm, error))
        << ::testing::PrintToString(c.path) << " error " << error;
    EXPECT_EQ(shortForm, c.shortForm) << ::testing::PrintToString(c.path);
  }
  struct Failing {
    Components path;
    uint16_t error;
  };
  // Unlike CanonicalComponents, this call needs every component to exist. "PROGRAM FILE" shows
  // that the beginning of a long name is no match.
  const Failing failing[] = {
      {{"PROGRAM FILES", "MISSING"}, kFileNotFound},
      {{"MISSING", "COMMON FILES"}, kPathNotFound},
      {{"PROGRAM FILE"}, kFileNotFound},
      {{"DOS", "COMMAND.COM", "X"}, kPathNotFound},
  };
  for (const Failing& f : failing) {
    Components shortForm;
    uint16_t error = 0;
    EXPECT_FALSE(drive->ShortComponents(f.path, shortForm, error))
        << ::testing::PrintToString(f.path);
    EXPECT_EQ(error, f.error) << ::testing::PrintToString(f.path);
  }
}

TEST_F(ImageFiles, FilesOfTheImageAreRead) {
  uint16_t error = 0;
  auto file = drive->Open({"BACKUP.LFN"}, OpenMode::Read, error);
  ASSERT_TRUE(file);
  // 100 does not divide the cluster size of 512, so single reads cross from one cluster to the
  // next: the sixth covers bytes 500 to 599.
  EXPECT_EQ(ReadAll(*file, 100), backup);
  uint32_t position = 0;
  // Ten bytes before the end of 1600 is 1590. The read that follows asks for far more and must
  // stop at the file size, not at the end of the last cluster.
  ASSERT_TRUE(file->Seek(SeekOrigin::End, -10, position, error));
  EXPECT_EQ(position, 1590u);
  EXPECT_EQ(ReadAll(*file, 4096), backup.substr(1590));
  ASSERT_TRUE(file->Seek(SeekOrigin::Start, 510, position, error));
  // 510 + 1 puts the position on the last byte of the first cluster, so the two bytes read next
  // are 511 and 512, from different clusters.
  ASSERT_TRUE(file->Seek(SeekOrigin::Current, 1, position, error));
  EXPECT_EQ(position, 511u);
  std::vector<uint8_t> two(2);
  uint16_t done = 0;
  ASSERT_TRUE(file->Read(two.data(), 2, done, error));  // across a cluster boundary
  EXPECT_EQ(done, 2);
  EXPECT_EQ(std::string(two.begin(), two.end()), backup.substr(511, 2));
  // The position is 513 after the read, so the target would be -487. A seek before the start is
  // refused.
  EXPECT_FALSE(file->Seek(SeekOrigin::Current, -1000, position, error));
  EXPECT_EQ(error, 0x19);
  // Past the end nothing is read.
  ASSERT_TRUE(file->Seek(SeekOrigin::Start, 5000, position, error));
  // The seek to 5000 succeeded although the file has 1600 bytes. Reading there is a success with a
  // count of zero, not an error.
  ASSERT_TRUE(file->Read(two.data(), 2, done, error));
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(file->Write(two.data(), 2, done, error));
  EXPECT_EQ(error, kAccessDenied);
  EXPECT_TRUE(file->Close(error));

  auto command = drive->Open({"DOS", "COMMAND.COM"}, OpenMode::Read, error);
  ASSERT_TRUE(command);
  // 3000 bytes take six clusters (5 * 512 + 440), and a single request of 32768 bytes has to walk
  // through all of them.
  EXPECT_EQ(ReadAll(*command, 32768), Pattern(3000, 1));
}

TEST_F(ImageFiles, NothingIsCreatedOrWritten) {
  struct Case {
    Components path;
    OpenMode mode;
    uint16_t error;
  };
  // An existing file is refused for its mode, a folder and the root even for reading. With missing
  // names the error tells whether the file or its folder is absent.
  const Case cases[] = {
      {{"BACKUP.LFN"}, OpenMode::Write, kAccessDenied},
      {{"BACKUP.LFN"}, OpenMode::ReadWrite, kAccessDenied},
      {{"DOS"}, OpenMode::Read, kAccessDenied},
      {{}, OpenMode::Read, kAccessDenied},
      {{"NEW.TXT"}, OpenMode::Read, kFileNotFound},
      {{"NOPE", "NEW.TXT"}, OpenMode::Read, kPathNotFound},
  };
  for (const Case& c : cases) {
    uint16_t error = 0;
    EXPECT_FALSE(drive->Open(c.path, c.mode, error)) << ::testing::PrintToString(c.path);
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.path);
  }
  // The whole image is compared, so a refused call that had already touched a FAT or directory
  // sector would be noticed.
  const auto before = ReadHostFile(image);
  uint16_t error = 0;
  EXPECT_FALSE(drive->Create({"NEW.TXT"}, 0x20, error));
  EXPECT_EQ(error, kAccessDenied);
  EXPECT_FALSE(drive->Create({"BACKUP.LFN"}, 0x20, error));
  EXPECT_EQ(ReadHostFile(image), before);
}

// A file whose clusters are not in one run.
TEST_F(ImageFiles, FragmentedFile) {
  ASSERT_TRUE(PutFile(image, dir.path(), "/A.BIN", Pattern(512, 3)));
  ASSERT_TRUE(PutFile(image, dir.path(), "/B.BIN", Pattern(512, 4)));
  ASSERT_TRUE(PutFile(image, dir.path(), "/C.BIN", Pattern(512, 5)));
  // Leaves a hole of one cluster between A and C. D needs four clusters for its 2000 bytes, so it
  // cannot fit there in one piece.
  ASSERT_EQ(Mtools("mdel", image, {"::/B.BIN"}).exitCode, 0);
  const std::string content = Pattern(2000, 6);
  ASSERT_TRUE(PutFile(image, dir.path(), "/D.BIN", content));
  uint16_t error = 0;
  auto file = drive->Open({"D.BIN"}, OpenMode::Read, error);
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(*file, 700), content);
}

// Where a FAT entry of the image is.
uint64_t FatEntryOffset(const host::FatLayout& layout, uint16_t cluster) {
  // Two bytes for each entry, so this holds for FAT16 only, and it points into the first copy of
  // the FAT. With one reserved sector of 512 bytes, cluster 5 is at 512 + 10 = 522.
  return uint64_t{layout.reservedSectors} * layout.bytesPerSector + cluster * 2u;
}

// The first cluster of the short entry `name` among `sectors` sectors from
// `first`.
uint16_t FirstClusterOf(host::Drive& drive, uint32_t first, uint16_t sectors,
                        const std::string& name) {
  // The buffer counts 512 bytes to a sector, as the fixture's volume has. Directory entries are 32
  // bytes long, so the 32 sectors read for the root hold 512 of them.
  std::vector<uint8_t> bytes(sectors * 512u);
  uint16_t error = 0;
  EXPECT_TRUE(drive.Read(Transfer(first, sectors, bytes.data()), error));
  for (size_t at = 0; at < bytes.size(); at += 32) {
    // Bytes 26 and 27 of a short entry hold its first cluster, low byte first.
    if (host::ShortEntryText(bytes.data() + at) == name) return loadLe16(bytes.data() + at + 26);
  }
  ADD_FAILURE() << "no entry " << name;
  // Data clusters begin at 2, so the callers' check for at least 2 also catches this value.
  return 0;
}

TEST_F(ImageFiles, ChainsThatLoopEnd) {
  const host::FatLayout& layout = drive->layout();
  const uint16_t dos = FirstClusterOf(*drive, layout.firstRootSector, 32, "DOS");
  ASSERT_GE(dos, 2);
  const uint16_t command = FirstClusterOf(*drive, layout.ClusterSector(dos), 1, "COMMAND.COM");
  ASSERT_GE(command, 2);
  // The folder's one cluster points back at itself; COMMAND.COM's chain of
  // six clusters goes back to its start after the second.
  std::vector<uint8_t> self(2), back(2);
  storeLe16(self.data(), dos);
  storeLe16(back.data(), command);
  WriteImageBytes(image, FatEntryOffset(layout, dos), self);
  // This takes the file's second cluster to be the one right after its first.
  WriteImageBytes(image, FatEntryOffset(layout, static_cast<uint16_t>(command + 1)), back);

  uint16_t attributes = 0;
  // A missing name gives the search no match to stop at, so it must end by itself in a folder
  // whose chain has no end.
  EXPECT_EQ(drive->Lookup({"DOS", "NOTHERE.TXT"}, attributes), EntryKind::Missing);
  EXPECT_EQ(drive->Lookup({"DOS", "COMMAND.COM"}, attributes), EntryKind::File);
  uint16_t error = 0;
  auto file = drive->Open({"DOS", "COMMAND.COM"}, OpenMode::Read, error);
  ASSERT_TRUE(file);
  // The chain ends before it would meet its first cluster again.
  EXPECT_EQ(ReadAll(*file, 32768), Pattern(3000, 1).substr(0, 1024));
}

// A long name whose slot no longer matches its short entry is not one.
TEST_F(ImageFiles, SlotWithWrongChecksumGivesNoLongName) {
  const host::FatLayout& layout = drive->layout();
  const uint64_t rootStart = uint64_t{layout.firstRootSector} * layout.bytesPerSector;
  std::vector<uint8_t> root = ReadImageBytes(image, rootStart, layout.rootSectors * 512);
  size_t shortAt = 0;
  // Starts at the second entry, so that 0 can stand for "not found" and the slot 32 bytes before
  // the match is inside the buffer.
  for (size_t at = 32; at < root.size(); at += 32) {
    if (host::ShortEntryText(root.data() + at) == "PROGRA~2") shortAt = at;
  }
  ASSERT_GT(shortAt, 0u);
  ASSERT_EQ(root[shortAt - 32 + 11], 0x0F);  // "Program Data" takes one slot
  // The slot lies directly before its short entry and keeps the checksum of the short name in byte
  // 13, which is shortAt - 32 + 13 = shortAt - 19. Flipping one bit makes it wrong for certain,
  // whatever it was.
  WriteImageBytes(image, rootStart + shortAt - 32 + 13, {static_cast<uint8_t>(root[shortAt - 19] ^ 1)});
  Components shortForm;
  uint16_t error = 0;
  EXPECT_FALSE(drive->ShortComponents({"PROGRAM DATA"}, shortForm, error));
  EXPECT_EQ(error, kFileNotFound);
  // Only the long name is lost: the folder still answers to its short name, and the neighbour with
  // an intact slot keeps both.
  EXPECT_TRUE(drive->ShortComponents({"PROGRA~2"}, shortForm, error));
  EXPECT_TRUE(drive->ShortComponents({"PROGRAM FILES"}, shortForm, error));
}

TEST(ImageNames, ShortNameForms) {
  struct Case {
    const char* entry;  // 11 bytes
    const char* text;
  };
  // A first byte of 0x05 stands for 0xE5, because 0xE5 there marks a deleted entry. The literals
  // are split since a hex escape would otherwise take in the letters A, B and C as further digits.
  const Case cases[] = {{"README  TXT", "README.TXT"},
                        {"COMMAND    ", "COMMAND"},
                        {"\x05" "ABC    TXT", "\xE5" "ABC.TXT"},
                        {"A       B  ", "A.B"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> entry(32, 0);
    std::copy(c.entry, c.entry + 11, entry.begin());
    EXPECT_EQ(host::ShortEntryText(entry.data()), c.text) << c.entry;
  }
  struct Match {
    const char* component;
    const char* entry;
    bool matches;
  };
  // Names are compared whole: "LONGERNAME.TXT" is not cut to eight characters to fit, a second dot
  // rules out a match, and an empty component does not match a blank entry. A dot at the end
  // counts as no extension.
  const Match matches[] = {
      {"README.TXT", "README  TXT", true},   {"readme.txt", "README  TXT", true},
      {"README", "README     ", true},       {"README.", "README     ", true},
      {"README", "README  TXT", false},      {"README.TX", "README  TXT", false},
      {"LONGERNAME.TXT", "LONGERNATXT", false}, {"A.B.C", "A       B.C", false},
      {"", "           ", false},            {"\xE5" "ABC.TXT", "\x05" "ABC    TXT", true},
      // Upper case as DOS makes it for code page 437: a small e with acute
      // becomes a plain E, a capital E with acute stays.
      {"\x82T\x82", "ETE        ", true},       {"\x90T\x90", "\x90T\x90        ", true},
  };
  for (const Match& m : matches) {
    std::vector<uint8_t> entry(32, 0);
    std::copy(m.entry, m.entry + 11, entry.begin());
    EXPECT_EQ(host::MatchesShortName(m.component, entry.data(), *host::OpenCodePage437()), m.matches) << m.component;
  }
  struct Long {
    std::string component;
    std::u16string name;
    bool matches;
  };
  // The component is in code page 437 and the stored name in UTF-16. Byte 0x90 is the capital
  // accented E and 0x82 the small one, and each matches the other case. The question marks must
  // not match characters that the code page lacks.
  const Long longs[] = {
      {"PROGRAM FILES", u"Program Files", true},
      {"program files", u"Program Files", true},
      {"PROGRAM FILE", u"Program Files", false},
      {"PROGRAM FILESX", u"Program Files", false},
      {"CAF\x90", u"Caf\u00e9", true},
      {"CAF\x82", u"CAF\u00c9", true},
      // DOS folds the small letters with accents onto plain capitals, so the
      // name typed as "caf\x82" reaches the program as "CAFE".
      {"CAFE", u"Caf\u00e9", true},
      {"ARBOL", u"\u00e1rbol", true},
      {"CAFF", u"Caf\u00e9", false},
      {"??", u"\u65e5\u672c", false},
  };
  for (const Long& l : longs) {
    EXPECT_EQ(host::MatchesLongName(l.component, l.name, *host::OpenCodePage437()), l.matches) << l.component;
  }
}

}  // namespace
}  // namespace nk::test
