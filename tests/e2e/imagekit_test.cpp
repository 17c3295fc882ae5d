// SPDX-License-Identifier: GPL-3.0-or-later
// The image kit and the independent reader, checked against the real tools:
// fsck.fat must accept what the kit lays out, mdir must list its long names,
// the kit's slots must be the bytes mtools writes, and the reader must find
// in an mtools image what mdir shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"
#include "lfn_reader.h"
#include "sample_image.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::FatImage;
using kit::FatParams;

// The kit takes long names as 16-bit units, the form in which a slot stores them.
std::u16string U(const std::string& utf8) { return kit::Utf8ToUcs2(utf8); }

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Long names of 1 to 20 slots, with blanks, dots, mixed case, a character
// beyond ASCII, and names that share their first eight characters.
const std::vector<std::string> kNames = {
    "+",                                   // one character, not valid in 8.3
    "Mixed Case Name.Text",
    "exactly13char",                       // one full slot, no terminator
    "exactly 26 characters long",          // two full slots
    "  leading blanks and..dots...txt",
    "Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.doc",  // U+00E9
    "Sharedprefix one.txt",
    "Sharedprefix two.txt",
    Repeat("0123456789", 12) + ".long",    // 10 slots
    Repeat("abcdefghij", 25) + ".txt",     // 254 characters: 20 slots
};

// A sound FAT16 volume the kit lays out, with what it holds.
struct KitVolume {
  // A file is keyed by its long name if it has one and by its 8.3 name otherwise, as the tree
  // copied out by mtools names it.
  std::map<std::string, std::string> files;  // mtools path -> contents
};

// Fills an empty image and returns what a reader must find in it. Each directory is added before
// its files, since AddFile needs the Dir that AddDirectory returns. The kit reports failure as
// 0xFFFF; the checks here are EXPECTs, because ASSERT can't be used in a function that returns a
// value.
KitVolume BuildSoundVolume(FatImage& image) {
  KitVolume v;
  EXPECT_TRUE(image.AddVolumeLabel("KIT VOLUME"));
  EXPECT_NE(image.AddFile(image.Root(), "PLAIN.TXT", "no long name"), 0xFFFF);
  v.files["/PLAIN.TXT"] = "no long name";
  const Dir docs = image.AddDirectory(image.Root(), "MYDOCU~1", U("My Documents"));
  EXPECT_NE(docs.cluster, 0xFFFF);
  int n = 0;
  for (const auto& name : kNames) {
    // The alias comes from a running number and not from the long name, so it is unique in the
    // directory even for the two names that begin with \"Sharedprefix\".
    const std::string shortName = "NAME~" + std::to_string(++n) + ".TXT";
    const std::string content = "contents of " + name;
    EXPECT_NE(image.AddFile(docs, shortName, content, U(name)), 0xFFFF) << name;
    v.files["/My Documents/" + name] = content;
  }
  const Dir deeper = image.AddDirectory(docs, "DEEPER~1", U("Deeper still"));
  // Enough entries for several clusters of the subdirectory.
  for (int i = 0; i < 40; ++i) {
    // These names have 33 or 34 characters, which take three slots of 13. With its short entry
    // each file needs four directory entries, 160 for the 40 files.
    const std::string name = "File number " + std::to_string(i) + " in a long list.data";
    // Sizes run from 0 to 39 * 300 = 11,700 bytes, so the empty file and files of many lengths are
    // covered. Files 26 apart share a letter but differ in length.
    const std::string content(static_cast<size_t>(i) * 300, static_cast<char>('A' + i % 26));
    EXPECT_NE(image.AddFile(deeper, "FILE~" + std::to_string(i) + ".DAT", content, U(name)),
              0xFFFF);
    v.files["/My Documents/Deeper still/" + name] = content;
  }
  return v;
}

class ImageKitTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so no test sees the images of another.
  TempDir dir;
};

TEST_F(ImageKitTest, SoundVolumesPassFsckAndMdirShowsEveryLongName) {
  // The label names the case in failure messages and also its output directory.
  struct Case {
    const char* label;
    FatParams params;
  };
  const Case cases[] = {
      {"floppy", FatParams::Floppy1440()},
      {"fat16 2K clusters", FatParams::Fat16(32 * 1024, 4)},
      {"fat16 512-byte clusters", FatParams::Fat16(4 * 1024, 1, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FatImage image(c.params);
    const KitVolume v = BuildSoundVolume(image);
    const std::string path = dir.File("kit.img");
    ASSERT_TRUE(image.Save(path));
    const FsckReport fsck = FsckFat(path);
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    std::set<std::string> listed;
    for (const auto& d : ParseMdir(MdirAll(path))) {
      for (const auto& e : d.entries) {
        // The root's path is already \"/\", so it is replaced by nothing; otherwise its entries
        // would become \"//My Documents\" and never match the keys of KitVolume.
        if (!e.longName.empty()) listed.insert((d.path == "/" ? "" : d.path) + "/" + e.longName);
      }
    }
    for (const auto& [file, content] : v.files) {
      // PLAIN.TXT has no slots, so mdir shows no long name for it. Its contents are still compared
      // below.
      if (file != "/PLAIN.TXT") {
        EXPECT_EQ(listed.count(file), 1u) << file;
      }
    }
    EXPECT_EQ(listed.count("/My Documents"), 1u);
    EXPECT_EQ(listed.count("/My Documents/Deeper still"), 1u);
    // The image path is reused by every case, but each case copies out to its own directory, so a
    // file left by an earlier case can't stand in for a missing one.
    const std::string out = dir.File(std::string("out-") + c.label);
    ASSERT_TRUE(CopyTreeOut(path, out));
    for (const auto& [file, content] : v.files) {
      EXPECT_EQ(ReadHostFile(out + file), content) << file;
    }
    std::string detail;
    EXPECT_TRUE(FatCopiesEqual(path, 0, &detail)) << detail;
  }
}

TEST_F(ImageKitTest, DeeperDirectoryRunsThroughSeveralClusters) {
  FatImage image(FatParams::Fat16(4 * 1024, 1, 128));
  BuildSoundVolume(image);
  const std::string path = dir.File("kit.img");
  ASSERT_TRUE(image.Save(path));
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok) << scan.problem;
  // The reader's paths are built from the 8.3 aliases, not from the long names.
  const FoundDirectory* deeper = FindScanned(scan, "\\MYDOCU~1\\DEEPER~1\\");
  ASSERT_NE(deeper, nullptr);
  // A 512-byte cluster holds 16 entries of 32 bytes. The 40 files alone need 160 entries, or ten
  // full clusters.
  EXPECT_GT(deeper->capacity, 16u * 4);  // more than four clusters of 16 entries
  // Capacity counts whole clusters, so the chain must have exactly capacity / 16 links: none lost
  // and none visited twice.
  EXPECT_EQ(ReadChain(path, scan.geometry, deeper->firstCluster).size(), deeper->capacity / 16);
  // One group per file; the entries without slots add none.
  EXPECT_EQ(deeper->groups.size(), 40u);
}

// mtools writes each name, the reader takes its group out as raw bytes, and the kit builds the
// group again from the name. Equal bytes show that the kit's slot numbers, checksum, terminator
// and fill are those of a real tool.
TEST_F(ImageKitTest, SlotsAreTheBytesMtoolsWrites) {
  const std::string path = dir.File("mtools.img");
  ASSERT_TRUE(MakeFat16(path, 16 * 1024, 4));
  for (const auto& name : kNames) ASSERT_TRUE(PutFile(path, dir.path(), "/" + name, "x")) << name;
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok) << scan.problem;
  const auto& groups = scan.directories.at(0).groups;
  // Every name in kNames must need slots, or its file would form no group and the indexes below
  // would no longer pair groups with names.
  ASSERT_EQ(groups.size(), kNames.size());
  for (size_t i = 0; i < kNames.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    const FoundGroup& g = groups[i];
    EXPECT_TRUE(g.intact);
    EXPECT_TRUE(g.checksumOk);
    EXPECT_EQ(g.longNameUtf8, kNames[i]);
    EXPECT_EQ(g.shownName, LowBytesOfUtf8(kNames[i]));
    kit::Entry shortEntry;
    // A group's raw bytes end with its short entry. Reusing the one mtools wrote gives the kit the
    // same alias, and so the same checksum, and the same times; only the slots are really put to
    // the test.
    std::copy_n(g.raw.end() - 32, 32, shortEntry.begin());
    const auto made = kit::MakeGroup(U(kNames[i]), shortEntry);
    std::string bytes;
    for (const auto& e : made) bytes.append(e.begin(), e.end());
    EXPECT_EQ(bytes, g.raw);
  }
}

TEST_F(ImageKitTest, ReaderFindsTheDirectoriesMdirShows) {
  const std::string path = dir.File("tree.img");
  ASSERT_TRUE(MakeFloppy(path));
  ASSERT_TRUE(Mmd(path, "/Long Directory Name"));
  ASSERT_TRUE(Mmd(path, "/Long Directory Name/sub"));
  ASSERT_TRUE(Mmd(path, "/Long Directory Name/sub/Another Long One"));
  ASSERT_TRUE(Mmd(path, "/SHORT"));
  ASSERT_TRUE(Mmd(path, "/lower.ext"));
  ASSERT_TRUE(PutFile(path, dir.path(), "/Long Directory Name/sub/A file.txt", "x"));
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok) << scan.problem;
  std::vector<std::string> fromReader, fromMdir;
  for (const auto& d : scan.directories) fromReader.push_back(d.mtoolsPath);
  for (const auto& d : ParseMdir(MdirAll(path))) fromMdir.push_back(d.path);
  // Both lists are sorted because only the set of directories has to agree with mdir; the reader's
  // own order is checked below.
  std::sort(fromReader.begin(), fromReader.end());
  std::sort(fromMdir.begin(), fromMdir.end());
  EXPECT_EQ(fromReader, fromMdir);
  std::vector<std::string> paths;
  // These paths are left unsorted, so the comparison also fixes the order of the walk: a
  // directory's whole subtree comes before its next sibling. \"sub\" and \"lower.ext\" appear in
  // capitals because their 8.3 names are stored that way.
  for (const auto& d : scan.directories) paths.push_back(d.path);
  const std::vector<std::string> expected = {"\\", "\\LONGDI~1\\", "\\LONGDI~1\\SUB\\",
                                             "\\LONGDI~1\\SUB\\ANOTHE~1\\", "\\SHORT\\",
                                             "\\LOWER.EXT\\"};
  EXPECT_EQ(paths, expected);
}

TEST_F(ImageKitTest, RecordOfADirectoryWithoutLongNamesIsItsPathAndACountOfZero) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "x");
  const std::string path = dir.File("plain.img");
  ASSERT_TRUE(image.Save(path));
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok);
  // The length 4 has to be given: without it the string would end at the first zero byte and lose
  // the count.
  EXPECT_EQ(ExpectedBackup(scan), std::string("\x01\\\x00\x00", 4));
}

TEST_F(ImageKitTest, PartitionedDiskIsReadByMtoolsAndTheReaderAtItsOffset) {
  FatParams params = FatParams::Fat16(16 * 1024, 4);
  // Set before the image is built, to the same sector at which SavePartitioned places the volume.
  params.hiddenSectors = 63;
  FatImage image(params);
  image.AddFile(image.Root(), "INSIDE~1.TXT", "in the partition", U("Inside the partition.txt"));
  const std::string path = dir.File("disk.img");
  // The disk is 100 sectors longer than the partition needs, so the end of the volume is not the
  // end of the file.
  ASSERT_TRUE(image.SavePartitioned(path, 63, 63 + params.totalSectors + 100, 0x06));
  // mtools and the reader both take the offset in bytes: 63 * 512 = 32256.
  const std::string volume = path + "@@" + std::to_string(63 * 512);
  EXPECT_NE(MdirAll(volume).find("Inside the partition.txt"), std::string::npos);
  const VolumeScan scan = ScanVolume(path, 63 * 512);
  ASSERT_TRUE(scan.ok) << scan.problem;
  ASSERT_EQ(scan.directories.at(0).groups.size(), 1u);
  EXPECT_EQ(scan.directories[0].groups[0].longNameUtf8, "Inside the partition.txt");
}

// The damaged layouts: the kit writes them, the real checker sees them.
TEST_F(ImageKitTest, DamagedLayoutsAreWrittenAsAsked) {
  FatImage image(FatParams::Floppy1440());
  const Dir root = image.Root();
  const kit::Entry a = kit::MakeShortEntry(kit::MakeShortName("A.TXT"));
  auto slots = kit::MakeLfnSlots(U("A long name that needs two slots"), 0x5A);
  // 32 characters at 13 to a slot make three slots, stored last part first: slots[0] is number 3
  // and slots[2] is number 1.
  ASSERT_EQ(slots.size(), 3u);
  // A broken group: slot 2 is missing.
  image.AppendEntries(root, {slots[0], slots[2], a});
  // A group whose short entry was deleted by an 8.3-only program.
  kit::Entry deleted = kit::MakeShortEntry(kit::MakeShortName("B.TXT"));
  auto group = kit::MakeGroup(U("Deleted file"), deleted);
  // The mark is set after MakeGroup, so the slot keeps the checksum of the name from before the
  // deletion.
  group.back()[0] = kit::kDeletedMark;
  image.AppendEntries(root, group);
  // An N = 0 group start.
  image.AppendEntry(root, kit::MakeSlot(0x40, u"", 0));
  // Slots at the very end of the root, with no entry after them.
  const uint32_t last = image.Capacity(root) - 1;
  // PutEntry writes at a given index, which leaves the zero entries in between untouched. The
  // first of them is the end marker.
  ASSERT_TRUE(image.PutEntry(root, last - 1, kit::MakeSlot(0x42, u"tail", 0x11)));
  ASSERT_TRUE(image.PutEntry(root, last, kit::MakeSlot(0x01, u"tail", 0x11)));
  // The root of a floppy has a fixed size and can't grow, so an index past its end is refused.
  EXPECT_FALSE(image.PutEntry(root, last + 1, a));
  const std::string path = dir.File("damaged.img");
  ASSERT_TRUE(image.Save(path));
  const FsckReport fsck = FsckFat(path);
  EXPECT_TRUE(fsck.orphans()) << Describe(fsck.run);

  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok);
  const FoundDirectory& r = scan.directories.at(0);
  // The end marker comes right after the N = 0 start, so the slots at the
  // end of the root are not in use.
  EXPECT_EQ(r.usedEntries, 6u);
  ASSERT_EQ(r.groups.size(), 3u);
  EXPECT_FALSE(r.groups[0].intact);
  // After slot 3 the reader expects slot 2, but index 1 holds slot 1, and there the group is given
  // up.
  EXPECT_EQ(r.groups[0].shortIndex, 1u);  // slot 1 broke the sequence
  // The saved run is as long as the first slot announces, three slots and a short entry, even
  // though the group is broken. It covers indexes 0 to 3, so its last entry is also the first one
  // of the next group: runs may overlap.
  EXPECT_EQ(r.groups[0].raw.size(), 4u * 32);
  EXPECT_TRUE(r.groups[1].intact);
  // Byte 32 is the first byte of the second entry, the short one. A deleted short entry doesn't
  // make the group broken, since its slots are in sequence.
  EXPECT_EQ(static_cast<uint8_t>(r.groups[1].raw[32]), 0xE5);
  // With N = 0 the run is the start entry alone: 0 + 1 entries of 32 bytes.
  EXPECT_EQ(r.groups[2].raw.size(), 32u);
  EXPECT_EQ(r.groups[2].shownName, "");
}

TEST_F(ImageKitTest, SlotsRunningOffTheEndAreNotSaved) {
  FatImage image(FatParams::Floppy1440());
  const Dir root = image.Root();
  // Fills indexes 0 to 221 of the 224, leaving exactly two for the slots. No zero entry remains,
  // so the directory has no end marker.
  for (uint32_t i = 0; i + 2 < image.Capacity(root); ++i) {
    image.AppendEntry(root, kit::MakeShortEntry(kit::MakeShortName("F" + std::to_string(i))));
  }
  const uint32_t last = image.Capacity(root) - 1;
  ASSERT_TRUE(image.PutEntry(root, last - 1, kit::MakeSlot(0x42, u"tail end", 0x11)));
  ASSERT_TRUE(image.PutEntry(root, last, kit::MakeSlot(0x01, u"tail", 0x11)));
  const std::string path = dir.File("tail.img");
  ASSERT_TRUE(image.Save(path));
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok);
  // All entries are in use, yet the two slots would need a third entry after them to make a group,
  // and the directory ends first.
  EXPECT_EQ(scan.directories.at(0).usedEntries, 224u);
  EXPECT_TRUE(scan.directories[0].groups.empty());
}

TEST_F(ImageKitTest, DamagedFatsAreWrittenAsAsked) {
  FatImage image(FatParams::Fat16(16 * 1024, 4));
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  // Clusters are 2048 bytes here, so the file takes three, laid out one after another: file, file
  // + 1 and file + 2.
  const uint16_t file = image.AddFile(image.Root(), "FILE.BIN", std::string(2048 * 3, 'x'));
  const std::string path = dir.File("fat.img");

  // A cycle: the file's last cluster leads back to its first.
  image.SetFat(static_cast<uint16_t>(file + 2), file);
  ASSERT_TRUE(image.Save(path));
  // The geometry is read once and stays good for the later saves, because they change FAT entries
  // and not the layout.
  auto g = ReadGeometry(path);
  ASSERT_TRUE(g);
  // Both walks must stop when they come back to a cluster they have seen; otherwise a cycle would
  // never end.
  EXPECT_EQ(ReadChain(path, *g, file).size(), 3u);
  EXPECT_EQ(image.Chain(file).size(), 3u);

  // A chain through a free cluster.
  image.SetFat(file, 0x0100);
  // The target must really be free, or the chain would run on into other data.
  EXPECT_EQ(image.GetFat(0x0100), 0u);
  ASSERT_TRUE(image.Save(path));
  // The free cluster is still listed, since the entry before it names it; the walk ends there
  // because its own FAT entry is 0.
  EXPECT_EQ(ReadChain(path, *g, file), (std::vector<uint32_t>{file, 0x0100}));

  // FAT copies that differ.
  image.SetFatIn(1, 0x0200, 0xFFFF);
  ASSERT_TRUE(image.Save(path));
  std::string detail;
  // Copies are numbered from 0 in SetFatIn but from 1 in the message, so index 1 is reported as
  // copy 2.
  EXPECT_FALSE(FatCopiesEqual(path, 0, &detail));
  EXPECT_NE(detail.find("FAT copy 2"), std::string::npos) << detail;

  // A subdirectory whose entry names its ancestor: the reader stops at its
  // depth bound.
  image.AppendEntry(sub, kit::MakeShortEntry(kit::MakeShortName("LOOP"), FatImage::DirectoryFields()));
  ASSERT_TRUE(image.Save(path));
  // LOOP leads back to the root, which holds SUB again, so the tree has no bottom. Only the depth
  // bound of 5 ends the walk.
  const VolumeScan scan = ScanVolume(path, 0, 5);
  ASSERT_TRUE(scan.ok);
  EXPECT_TRUE(scan.depthLimitHit);
  // Five names deep: the bound counts the levels below the root.
  EXPECT_EQ(scan.directories.back().path, "\\SUB\\LOOP\\SUB\\LOOP\\SUB\\");
}

// Two 12-bit entries share three bytes, and entry n starts at byte n * 3 / 2, so entries 2 and 3
// fill bytes 3 to 5. With ABCh and 123h, byte 3 is the low BCh, byte 4 joins the low digit 3 of
// the second entry to the high digit A of the first, and byte 5 is 12h.
TEST_F(ImageKitTest, Fat12EntriesPackTwoToThreeBytes) {
  FatImage image(FatParams::Floppy1440());
  image.SetFat(2, 0x0ABC);
  image.SetFat(3, 0x0123);
  // The first FAT follows the single boot sector.
  const uint8_t* fat = image.bytes().data() + 512;
  EXPECT_EQ(fat[3], 0xBC);
  EXPECT_EQ(fat[4], 0x3A);
  EXPECT_EQ(fat[5], 0x12);
  EXPECT_EQ(image.GetFat(2), 0x0ABC);
  EXPECT_EQ(image.GetFat(3), 0x0123);
  EXPECT_EQ(image.GetFat(0), 0x0FF0);  // the media byte F0h
  // Of 2880 sectors, 1 is the boot sector, 18 hold the two FATs and 14 the root (224 * 32 / 512).
  // The other 2847 are clusters of one sector.
  EXPECT_EQ(image.ClusterCount(), 2847u);
}

TEST_F(ImageKitTest, SampleImageIsSoundAndHoldsEveryKindOfName) {
  const std::string path = dir.File("sample.img");
  ASSERT_TRUE(kit::MakeSampleImage().Save(path));
  const FsckReport fsck = FsckFat(path);
  EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
  const VolumeScan scan = ScanVolume(path);
  ASSERT_TRUE(scan.ok) << scan.problem;
  size_t groups = 0, maxSlots = 0, maxClusters = 0;
  bool accented = false;
  for (const auto& d : scan.directories) {
    groups += d.groups.size();
    maxClusters = std::max<size_t>(maxClusters, d.capacity * 32 / scan.geometry.clusterBytes());
    for (const auto& g : d.groups) {
      EXPECT_TRUE(g.intact && g.checksumOk) << g.longNameUtf8;
      // The short entry at the end of the group is not a slot, hence the minus one.
      maxSlots = std::max(maxSlots, g.raw.size() / 32 - 1);
      if (g.longName.find(u'\u00e9') != std::u16string::npos) accented = true;
    }
  }
  EXPECT_GE(scan.directories.size(), 10u);
  EXPECT_GE(groups, 80u);
  // The longest long name, 255 characters, takes 20 slots, so the sample has to reach the limit
  // but can't pass it.
  EXPECT_EQ(maxSlots, 20u);
  EXPECT_GE(maxClusters, 2u);
  EXPECT_TRUE(accented);
  // mdir sees the same long names as the reader, directory by directory.
  std::map<std::string, std::multiset<std::string>> fromMdir, fromReader;
  for (const auto& d : ParseMdir(MdirAll(path))) {
    for (const auto& e : d.entries) {
      if (!e.longName.empty()) fromMdir[d.path].insert(e.longName);
    }
  }
  for (const auto& d : scan.directories) {
    for (const auto& g : d.groups) fromReader[d.mtoolsPath].insert(g.longNameUtf8);
  }
  EXPECT_EQ(fromMdir, fromReader);
}

TEST(KitEntriesTest, AliasesOfLongNames) {
  struct Case {
    const char* longName;
    int number;
    const char* alias;
  };
  // Blanks and all dots but the last are dropped, and a character that 8.3 doesn't allow becomes
  // an underscore. The stem is cut so that it fits in eight characters with its number: six remain
  // before ~1, but five before ~12. A leading dot starts no extension.
  const Case cases[] = {{"My Letters from 1996.doc", 1, "MYLETT~1.DOC"},
                        {"My Letters from 1997.doc", 2, "MYLETT~2.DOC"},
                        {"read.me.too.txt", 1, "README~1.TXT"},
                        {"+", 1, "_~1"},
                        {"Budget (final).xls", 12, "BUDGE~12.XLS"},
                        {"Caf\xc3\xa9.doc", 1, "CAF_~1.DOC"},
                        {".profile", 1, "PROFIL~1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kit::ShortAlias(U(c.longName), c.number), c.alias) << c.longName;
  }
}

TEST(KitEntriesTest, ShortNamesAndChecksums) {
  struct Case {
    const char* text;
    const char* eleven;
  };
  // Stem and extension are padded with blanks to 8 and 3, or simply cut, without a ~1 tail. The
  // dot entries are kept whole and not split at the dot.
  const Case cases[] = {{"README.TXT", "README  TXT"}, {"COMMAND", "COMMAND    "},
                        {".", ".          "},          {"..", "..         "},
                        {"LONGERNAME.TEXT", "LONGERNATEX"}};
  for (const auto& c : cases) {
    const kit::ShortName n = kit::MakeShortName(c.text);
    EXPECT_EQ(std::string(n.begin(), n.end()), c.eleven) << c.text;
  }
  // The checksum of "README  TXT": the rotate-and-add sum worked by hand.
  uint8_t sum = 0;
  for (char ch : std::string("README  TXT")) {
    // The sum is rotated right by one bit, its lowest bit moving to the top, and the next
    // character is added; the cast drops the carry. 'R' gives 52h; rotated that is 29h, and adding
    // 'E' (45h) gives 6Eh.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(ch));
  }
  EXPECT_EQ(kit::ShortNameChecksum(kit::MakeShortName("README.TXT")), sum);
}

TEST(KitEntriesTest, SlotLayout) {
  // Fourteen characters: a to m fill one slot, and N alone goes into a second, which leaves room
  // to see the terminator and the fill.
  const auto slots = kit::MakeLfnSlots(u"abcdefghijklmN", 0x77);
  ASSERT_EQ(slots.size(), 2u);
  const kit::Entry& last = slots[0];
  // The slot number 2 plus 40h, the flag of the last part, which is stored first.
  EXPECT_EQ(last[0], 0x42);
  EXPECT_EQ(last[11], 0x0F);
  EXPECT_EQ(last[13], 0x77);
  EXPECT_EQ(kit::Get16(&last[1]), u'N');
  EXPECT_EQ(kit::Get16(&last[3]), 0x0000u);  // the terminator
  EXPECT_EQ(kit::Get16(&last[5]), 0xFFFFu);  // then fill
  EXPECT_EQ(kit::Get16(&last[30]), 0xFFFFu);
  // Bytes 26 and 27 are the cluster field, which is 0 in a slot and never holds characters.
  EXPECT_EQ(kit::Get16(&last[26]), 0u);
  const kit::Entry& first = slots[1];
  EXPECT_EQ(first[0], 0x01);
  EXPECT_EQ(kit::Get16(&first[1]), u'a');
  // The 13 characters are split around the fixed fields: five from byte 1, six from byte 14 and
  // two from byte 28. So f, the sixth, is at 14, and l, the twelfth, at 28.
  EXPECT_EQ(kit::Get16(&first[14]), u'f');
  EXPECT_EQ(kit::Get16(&first[28]), u'l');
  EXPECT_EQ(kit::Get16(&first[30]), u'm');
  // An empty name gives no slots at all, which is why the N = 0 start above is made with MakeSlot.
  EXPECT_TRUE(kit::MakeLfnSlots(u"", 0).empty());
  // The euro sign takes three bytes in UTF-8 but a single 16-bit unit, so both directions are
  // tried with one-, two- and three-byte characters.
  EXPECT_EQ(kit::Utf8ToUcs2("Caf\xc3\xa9 \xe2\x82\xac"), u"Caf\u00e9 \u20ac");
  EXPECT_EQ(kit::Ucs2ToUtf8(u"Caf\u00e9 \u20ac"), "Caf\xc3\xa9 \xe2\x82\xac");
}

}  // namespace
}  // namespace nk::test
