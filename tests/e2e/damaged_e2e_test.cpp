// SPDX-License-Identifier: GPL-3.0-or-later
// Backups of the layouts that no real tool writes, laid out by the image
// kit: broken long-name groups, a group whose short entry was deleted, N = 0
// group starts, slots running off the end of a directory, and damaged FATs.
// Each test says byte for byte what the backup file must hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"
#include "lfn_reader.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::Entry;
using kit::FatImage;
using kit::FatParams;

std::string Bytes(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out.append(e.begin(), e.end());
  return out;
}

std::string Record(const std::string& path, const std::vector<Entry>& entries) {
  std::string r(1, static_cast<char>(path.size()));
  r += path;
  r.push_back(static_cast<char>(entries.size() & 0xFF));
  r.push_back(static_cast<char>(entries.size() >> 8));
  return r + Bytes(entries);
}

Entry Short(const std::string& name, uint8_t attributes = kit::attr::kArchive) {
  kit::ShortEntryFields fields;
  fields.attributes = attributes;
  return kit::MakeShortEntry(kit::MakeShortName(name), fields);
}

// A directory entry of that name whose first cluster is `cluster`.
Entry DirectoryEntryAt(const std::string& name, uint16_t cluster) {
  kit::ShortEntryFields fields = FatImage::DirectoryFields();
  fields.firstCluster = cluster;
  return kit::MakeShortEntry(kit::MakeShortName(name), fields);
}

Entry Slot(uint8_t sequence, const std::u16string& chars = u"slot") {
  return kit::MakeSlot(sequence, chars, 0x5A);
}

// "F" and 3 -> "F3" (built by appending: GCC 12 warns wrongly about
// a literal added in front of a temporary string at -O3).
std::string Numbered(const char* prefix, int n) {
  std::string s(prefix);
  s.append(std::to_string(n));
  return s;
}

Entry Deleted(Entry e) {
  e[0] = kit::kDeletedMark;
  return e;
}

class DamagedLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(work()); }
  std::string work() const { return dir.File("work"); }
  std::string image() const { return dir.File("damaged.img"); }

  CommandResult Backup(const FatImage& kitImage, const std::vector<std::string>& more = {}) {
    EXPECT_TRUE(kitImage.Save(image()));
    std::vector<std::string> args = {"-i", image(), "C:"};
    args.insert(args.end(), more.begin(), more.end());
    return RunNamekeep(args, work());
  }
  std::string BackupFile() const { return ReadHostFile(work() + "/BACKUP.LFN"); }

  TempDir dir;
};

TEST_F(DamagedLayoutTest, GroupsAreSavedAsTheWalkFindsThem) {
  FatImage image(FatParams::Floppy1440());
  const Dir root = image.Root();
  const Entry a = Short("A.TXT"), b = Short("B.TXT"), c = Short("C.TXT"), d = Short("D.TXT"),
              e = Short("E.TXT");
  const std::vector<Entry> intact = kit::MakeGroup(u"An intact long name", a);
  // Slots 43h and 01h: slot 1 breaks the sequence and is taken as the short
  // entry; B after it belongs to no group.
  const std::vector<Entry> broken = {Slot(0x43), Slot(0x01), b};
  // A group whose short entry an 8.3-only program deleted.
  std::vector<Entry> deletedShort = kit::MakeGroup(u"Deleted since", c);
  deletedShort.back() = Deleted(deletedShort.back());
  // A group start with N = 0 is its own short entry: E after it is alone.
  const std::vector<Entry> empty = {Slot(0x40), e};
  // Slots 43h, 02h, then 42h, 01h, D: one group whose short entry is 42h;
  // 01h and D are passed over.
  const std::vector<Entry> swallowed = {Slot(0x43), Slot(0x02), Slot(0x42), Slot(0x01), d};
  // Deleted slots and a slot without its group start are no group.
  const std::vector<Entry> orphans = {Deleted(Slot(0x42)), Deleted(Slot(0x01)), Slot(0x01),
                                      Short("F.TXT")};
  for (const std::vector<Entry>* run : std::vector<const std::vector<Entry>*>{
           &intact, &broken, &deletedShort, &empty, &swallowed, &orphans}) {
    ASSERT_TRUE(image.AppendEntries(root, *run));
  }
  const CommandResult run = Backup(image);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);

  std::vector<Entry> saved = intact;
  // N + 1 = 4 entries from 43h: 43h, 01h, B and the first slot of the next
  // group, whatever they hold.
  saved.insert(saved.end(), {broken[0], broken[1], b, deletedShort[0]});
  // The walk goes on after the broken group's short entry (01h): B is no
  // group start, the deleted-short group is.
  saved.insert(saved.end(), deletedShort.begin(), deletedShort.end());
  saved.push_back(empty[0]);
  saved.insert(saved.end(), swallowed.begin(), swallowed.begin() + 4);
  EXPECT_EQ(BackupFile(), Record("\\", saved));
  EXPECT_NE(run.out.find("Saved 5 long filename records from 1 directory"), std::string::npos)
      << run.out;

  // The independent reader agrees with the hand-made expectation.
  const VolumeScan scan = ScanVolume(this->image());
  EXPECT_EQ(CompareBackups(Record("\\", saved), ExpectedBackup(scan)), "");
}

TEST_F(DamagedLayoutTest, SlotsRunningOffTheEndOfADirectoryAreNotSaved) {
  FatImage image(FatParams::Floppy1440());  // 16 entries a cluster
  const Dir full = image.AddDirectory(image.Root(), "FULL");
  const Dir near = image.AddDirectory(image.Root(), "NEAR");
  const Dir root = image.Root();
  // FULL: ".", "..", 12 files, then slots 42h and 01h fill its only
  // cluster: no entry is left for their short entry.
  for (int i = 0; i < 12; ++i) image.AppendEntry(full, Short(Numbered("F", i)));
  image.AppendEntries(full, {Slot(0x42), Slot(0x01)});
  // NEAR: a broken group (45h, then a short entry) three entries before the
  // end: its run of N + 1 entries is cut at the directory's end.
  for (int i = 0; i < 11; ++i) image.AppendEntry(near, Short(Numbered("N", i)));
  const Entry x = Short("X.TXT"), y = Short("Y.TXT");
  image.AppendEntries(near, {Slot(0x45), x, y});
  // The root: filled to its last entry, which is a group start.
  const uint32_t last = image.Capacity(root) - 1;
  for (uint32_t i = image.NextIndex(root); i < last; ++i) {
    image.AppendEntry(root, Short(Numbered("R", i)));
  }
  ASSERT_TRUE(image.PutEntry(root, last, Slot(0x41)));
  ASSERT_EQ(image.Capacity(full), 16u);
  ASSERT_EQ(image.Capacity(near), 16u);

  const CommandResult run = Backup(image);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  const std::string expected =
      Record("\\", {}) + Record("\\FULL\\", {}) + Record("\\NEAR\\", {Slot(0x45), x, y});
  EXPECT_EQ(CompareBackups(expected, BackupFile()), "");
}

TEST_F(DamagedLayoutTest, SubdirectoryChainThroughAFreeClusterIsReadToItsEnd) {
  FatImage image(FatParams::Floppy1440());
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  // The chain leads into a cluster the FAT calls free; its entries are read
  // like any others.
  const uint16_t free = 100;
  ASSERT_EQ(image.GetFat(free), 0);
  image.SetFat(sub.cluster, free);
  const Entry f = Short("F.TXT");
  const std::vector<Entry> group = kit::MakeGroup(u"Beyond the link", f);
  for (int i = 0; i < 14; ++i) image.AppendEntry(sub, Short(Numbered("S", i)));
  ASSERT_TRUE(image.AppendEntries(sub, group));
  ASSERT_EQ(image.Chain(sub.cluster), (std::vector<uint16_t>{sub.cluster, free}));
  const CommandResult run = Backup(image);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(CompareBackups(Record("\\", {}) + Record("\\SUB\\", group), BackupFile()), "");
}

TEST_F(DamagedLayoutTest, DirectoryWhoseChainIsACycleIsSkippedAndReported) {
  FatImage image(FatParams::Floppy1440());
  const Dir loop = image.AddDirectory(image.Root(), "LOOP");
  const Dir after = image.AddDirectory(image.Root(), "AFTER");
  const Entry f = Short("F.TXT");
  const std::vector<Entry> group = kit::MakeGroup(u"Still saved", f);
  image.AppendEntries(after, group);
  for (int i = 0; i < 20; ++i) image.AppendEntry(loop, Short(Numbered("L", i)));
  const std::vector<uint16_t> chain = image.Chain(loop.cluster);
  ASSERT_EQ(chain.size(), 2u);
  image.SetFat(chain[1], chain[0]);
  const CommandResult run = Backup(image);
  // The directory that cannot be held is left out like one for which memory
  // ran short; the walk goes on with its sibling.
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  EXPECT_NE(run.err.find("Low memory!  Unable to process \\LOOP\\"), std::string::npos) << run.err;
  EXPECT_EQ(CompareBackups(Record("\\", {}) + Record("\\AFTER\\", group), BackupFile()), "");
}

// A subdirectory entry that leads back to the root, or to its own parent,
// names a directory that the walk has entered already: it is passed over
// as a directory that cannot be held, so the backup ends after one turn and
// its file stays small.
TEST_F(DamagedLayoutTest, SubdirectoryLeadingBackToTheRootEndsInAnOrderlyWay) {
  FatImage image(FatParams::Floppy1440());
  const Entry a = Short("A.TXT");
  const std::vector<Entry> group = kit::MakeGroup(u"A long name in the root", a);
  image.AppendEntries(image.Root(), group);
  image.AppendEntry(image.Root(), Short("SUB", kit::attr::kDirectory));  // first cluster 0
  const CommandResult run = Backup(image);
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  EXPECT_EQ(CompareBackups(Record("\\", group), BackupFile()), "");
  EXPECT_EQ(run.err, "Low memory!  Unable to process \\SUB\\\nSkipped 1 directory because of low memory!\n");
}

TEST_F(DamagedLayoutTest, SubdirectoryLeadingBackToItsParentEndsInAnOrderlyWay) {
  FatImage image(FatParams::Floppy1440());
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  const Entry b = Short("B.TXT");
  const std::vector<Entry> group = kit::MakeGroup(u"A long name in SUB", b);
  image.AppendEntries(sub, group);
  image.AppendEntry(sub, DirectoryEntryAt("LOOP", sub.cluster));
  const CommandResult run = Backup(image);
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  EXPECT_EQ(CompareBackups(Record("\\", {}) + Record("\\SUB\\", group), BackupFile()), "");
  EXPECT_EQ(run.err,
            "Low memory!  Unable to process \\SUB\\LOOP\\\nSkipped 1 directory because of low memory!\n");
}

// Two entries that name one directory: the walk enters it once, through the
// first, and passes over the second.
TEST_F(DamagedLayoutTest, ADirectoryNamedTwiceIsBackedUpOnce) {
  FatImage image(FatParams::Floppy1440());
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  const Entry b = Short("B.TXT");
  const std::vector<Entry> group = kit::MakeGroup(u"A long name in SUB", b);
  image.AppendEntries(sub, group);
  image.AppendEntry(image.Root(), DirectoryEntryAt("TWIN", sub.cluster));
  const CommandResult run = Backup(image);
  EXPECT_EQ(run.exitCode, 81) << Describe(run);
  EXPECT_EQ(CompareBackups(Record("\\", {}) + Record("\\SUB\\", group), BackupFile()), "");
  EXPECT_EQ(run.err, "Low memory!  Unable to process \\TWIN\\\nSkipped 1 directory because of low memory!\n");
}

TEST_F(DamagedLayoutTest, SubdirectoryBeyondTheVolumeEndsTheBackupWithAReadError) {
  FatImage image(FatParams::Floppy1440());
  // The floppy's clusters end at 0B21h.
  image.AppendEntry(image.Root(), DirectoryEntryAt("BAD", 0x0F00));
  const CommandResult run = Backup(image);
  EXPECT_EQ(run.exitCode, 97) << Describe(run);
  EXPECT_NE(run.err.find(" reading directory \\BAD\\"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Error 4408 reading directory \\BAD\\"), std::string::npos) << run.err;
  // A fatal end does not close the backup file: the root's record was still
  // in the stream's buffer and never reached the file.
  EXPECT_EQ(BackupFile(), "");
}

// The listing of such a backup shows the group with its deleted short
// entry as it was saved: the name bytes begin with E5h.
TEST_F(DamagedLayoutTest, ListingShowsAGroupWhoseShortEntryWasDeleted) {
  FatImage image(FatParams::Floppy1440());
  std::vector<Entry> deletedShort = kit::MakeGroup(u"Deleted since", Short("C.TXT"));
  deletedShort.back() = Deleted(deletedShort.back());
  image.AppendEntries(image.Root(), deletedShort);
  ASSERT_EQ(Backup(image).exitCode, 0);
  const CommandResult list = RunNamekeep({"/l"}, work());
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  const std::string line = std::string("\xE5") + ".TXT" + std::string(10, ' ') +
                           "          0  09-09-01  1:46a Deleted since\n";
  EXPECT_NE(list.out.find("Dir: \\\n" + line), std::string::npos) << list.out;
}

}  // namespace
}  // namespace nk::test
