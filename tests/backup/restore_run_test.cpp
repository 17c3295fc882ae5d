// SPDX-License-Identifier: GPL-3.0-or-later
// The restore run on images the test knows byte for byte: records looked up,
// new directories written under lock level 3, the reports and counters, the
// summary, the debug log around a rewrite, and every way the run ends.
#include "backup/restore_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/debug_log.h"
#include "fat_tools.h"
#include "lfn_reader.h"
#include "run_fixture.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::FatImage;
using kit::FatParams;
using Lines = std::vector<std::string>;

// The saved group of a file as a backup made before its long name was lost
// would hold it: the slots and the file's short entry of that time.
Entries SavedGroup(const std::string& longName, const std::string& shortName, uint32_t size,
                   uint16_t time = kit::kKitTime, uint16_t date = kit::kKitDate) {
  return Group(longName,
               ShortEntry(shortName, {.attributes = 0x20, .size = size, .date = date, .time = time}));
}

RawEntry Restored(RawEntry saved, const RawEntry& live) {
  saved[11] = live[11];
  saved[26] = live[26];
  saved[27] = live[27];
  return saved;
}

// Long names by directory, as an independent reader finds them on the disk.
std::vector<std::string> NamesIn(const VolumeScan& scan, const std::string& path) {
  std::vector<std::string> names;
  if (const FoundDirectory* dir = FindScanned(scan, path))
    for (const FoundGroup& g : dir->groups) names.push_back(g.shownName);
  return names;
}

// A tree whose long names were lost, and the backup made before:
//   \      ALPHA~1.TXT (2 slots), BETA.DOC (1), GAMMA~1.TXT (3), PLAIN.TXT, SUB
//   \SUB\  twelve plain files, ONE~1.TXT (2), TWO~1.TXT (1), THREE~1.TXT (3):
//          17 live entries in a chain of two 512-byte clusters, 23 after.
struct StrippedTree {
  FatImage image{FatParams::Floppy1440()};
  Dir sub;
  BackupFileWriter backup;

  explicit StrippedTree(int subFiles = 3) {
    image.AddFile(image.Root(), "ALPHA~1.TXT", "alpha");
    image.AddFile(image.Root(), "BETA.DOC", "beta!");
    image.AddFile(image.Root(), "GAMMA~1.TXT", "gamma");
    image.AddFile(image.Root(), "PLAIN.TXT", "plain");
    sub = image.AddDirectory(image.Root(), "SUB");
    for (int i = 0; i < 12; ++i) image.AddFile(sub, "P" + std::to_string(i) + ".TXT", "p");
    const char* subNames[] = {"ONE~1.TXT", "TWO~1.TXT", "THREE~1.TXT"};
    for (int i = 0; i < subFiles; ++i) image.AddFile(sub, subNames[i], "sub");
    backup.Record("\\", Concat({SavedGroup("Alpha has two slots", "ALPHA~1 TXT", 5),
                                SavedGroup("Beta.doc", "BETA    DOC", 5),
                                SavedGroup("Gamma is a file with three slots", "GAMMA~1 TXT", 5)}));
    const Entries subGroups[] = {SavedGroup("One has two slots..", "ONE~1   TXT", 3),
                                 SavedGroup("Two.txt", "TWO~1   TXT", 3),
                                 SavedGroup("Three makes a much longer name", "THREE~1 TXT", 3)};
    backup.Record("\\SUB\\", Concat(std::vector<Entries>(subGroups, subGroups + subFiles)));
  }
};

class RestoreRunTest : public RunFixture {
 protected:
  int Restore(const std::string& start = "C:\\") {
    StartAt(start);
    Program().options.restore = true;
    return RunMode(RunRestore);
  }
  VolumeScan ScanDisk() {
    const std::string path = temp_.File("after.img");
    SaveDisk(path);
    return ScanVolume(path);
  }
  FsckReport FsckDisk() {
    const std::string path = temp_.File("fsck.img");
    SaveDisk(path);
    return FsckFat(path);
  }
  std::vector<std::string> DiskCalls() {
    std::vector<std::string> calls;
    for (const std::string& c : dos().calls)
      if (c.rfind("write C", 0) == 0 || c.rfind("lock", 0) == 0 || c.rfind("unlock", 0) == 0)
        calls.push_back(c.rfind("write C", 0) == 0 ? "write" : c);
    // One "write" stands for a run of sector writes.
    calls.erase(
        std::unique(calls.begin(), calls.end(),
                    [](const std::string& a, const std::string& b) { return a == "write" && b == "write"; }),
        calls.end());
    return calls;
  }

  TempDir temp_;
};

TEST_F(RestoreRunTest, PutsTheNamesBackAndGrowsASubdirectory) {
  StrippedTree tree;
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  StartLog();
  ASSERT_EQ(Restore(), kReturned);

  EXPECT_EQ(OutLines(), (Lines{"Renamed 3 files in \\SUB\\", "Renamed 3 files in \\", "",
                               "Renamed 6 files from 2 directories overall."}));
  EXPECT_EQ(dos().err, "");
  const VolumeScan scan = ScanDisk();
  ASSERT_TRUE(scan.ok) << scan.problem;
  EXPECT_EQ(NamesIn(scan, "\\"),
            (Lines{"Alpha has two slots", "Beta.doc", "Gamma is a file with three slots"}));
  EXPECT_EQ(NamesIn(scan, "\\SUB\\"),
            (Lines{"One has two slots..", "Two.txt", "Three makes a much longer name"}));
  const FoundDirectory* sub = FindScanned(scan, "\\SUB\\");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->usedEntries, 23u);
  EXPECT_EQ(sub->capacity, 32u) << "the chain grew by one cluster";
  const FsckReport fsck = FsckDisk();
  EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);

  const Lines log = LogMessages();
  for (const char* line : {"Directory \\ in cluster 0", "Needs 6 new directory entries for 3 files",
                           "Replacing directory", "Doing subdirectories...", "...done subdirectories of \\"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  EXPECT_NE(
      std::find(log.begin(), log.end(), "Directory \\SUB\\ in cluster " + std::to_string(tree.sub.cluster)),
      log.end());
}

TEST_F(RestoreRunTest, TheRestoredShortEntryIsTheSavedOneWithTheLiveClusterAndAttributes) {
  FatImage image(FatParams::Floppy1440());
  image.AddVolumeLabel("MY DISK");
  kit::ShortEntryFields live;
  live.attributes = 0x21;
  live.writeTime = 0x1111;
  live.writeDate = 0x2222;
  image.AddFile(image.Root(), "README.TXT", "hello", {}, live);
  image.AddFile(image.Root(), "OTHER.TXT", "other");
  Mount(image);
  const Entries group = SavedGroup("Read me please.txt", "README  TXT", 5, 0x3333, 0x4444);
  SetBackupFile(BackupFileWriter().Record("\\", group).bytes());
  const RawEntry label = KitEntry(image, image.Root(), 0);
  const RawEntry readme = KitEntry(image, image.Root(), 1);
  const RawEntry other = KitEntry(image, image.Root(), 2);
  ASSERT_EQ(Restore(), kReturned);

  const size_t root = image.RootSector() * 512;
  const std::vector<uint8_t>& disk = Disk();
  std::vector<RawEntry> expected = {label, group[0], group[1], Restored(group[2], readme), other};
  for (size_t i = 0; i < 224; ++i) {
    RawEntry e;
    std::copy(disk.begin() + static_cast<long>(root + 32 * i),
              disk.begin() + static_cast<long>(root + 32 * i + 32), e.begin());
    EXPECT_EQ(e, i < expected.size() ? expected[i] : RawEntry{}) << "root entry " << i;
  }
  EXPECT_EQ(loadLe16(&disk[root + 4 * 32 - 32 + 22]), 0x3333) << "the backup's times come back";
  EXPECT_EQ(OutLines(), (Lines{"Renamed 1 file in \\", "", "Renamed 1 file from 1 directory overall."}));
}

TEST_F(RestoreRunTest, VerboseListsEveryFileAndTheMemoryUsed) {
  StrippedTree tree;
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  Program().options.verbose = true;
  ASSERT_EQ(Restore(), kReturned);
  const Lines out = OutLines();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "Used " + std::to_string(Program().memoryTally.peakUsed / 1024) + "K for restore.");
  EXPECT_EQ(Lines(out.begin(), out.end() - 1),
            (Lines{"Dir: C:\\", "  ALPHA~1  TXT Alpha has two slots", "  BETA     DOC Beta.doc",
                   "  GAMMA~1  TXT Gamma is a file with three slots", "Dir: C:\\SUB\\",
                   "  ONE~1    TXT One has two slots..", "  TWO~1    TXT Two.txt",
                   "  THREE~1  TXT Three makes a much longer name", "",
                   "Renamed 6 files from 2 directories overall."}));
  EXPECT_EQ(dos().err, "");
}

TEST_F(RestoreRunTest, PromptAsksForEveryFileAndReportsEachDirectory) {
  StrippedTree tree(1);
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  Program().options.prompt = true;
  dos().inputLines = {"", "n", "y", ""};
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(OutLines(), (Lines{"Dir: C:\\", "Dir: C:\\SUB\\", "Renamed 1 file in \\SUB\\",
                               "Renamed 2 files in \\", "", "Renamed 3 files from 2 directories overall."}));
  EXPECT_EQ(dos().err,
            "  Rename \"ALPHA~1 .TXT\" to \"Alpha has two slots\"? (Y/n)"
            "  Rename \"BETA    .DOC\" to \"Beta.doc\"? (Y/n)"
            "  Rename \"GAMMA~1 .TXT\" to \"Gamma is a file with three slots\"? (Y/n)"
            "  Rename \"ONE~1   .TXT\" to \"One has two slots..\"? (Y/n)");
  const VolumeScan scan = ScanDisk();
  EXPECT_EQ(NamesIn(scan, "\\"), (Lines{"Alpha has two slots", "Gamma is a file with three slots"}));
}

TEST_F(RestoreRunTest, SkippedDirectoriesAndNoRecurseLeaveSubtreesAlone) {
  struct Case {
    const char* label;
    bool recurse;
    const char* skip;
    const char* start;
    int subdirectoryWalks;  // "Doing subdirectories..." lines
    Lines out;
  };
  for (const Case& c : {
           Case{"skip SUB",
                true,
                "\\SUB\\",
                "C:\\",
                1,
                {"Renamed 3 files in \\", "", "Renamed 3 files from 1 directory overall."}},
           Case{"no recursion",
                false,
                "",
                "C:\\",
                0,
                {"Renamed 3 files in \\", "", "Renamed 3 files from 1 directory overall."}},
           Case{"skip the start", true, "\\", "C:\\", 0, {"", "Renamed 0 files from 0 directories overall."}},
           Case{"start below",
                true,
                "",
                "C:\\SUB\\",
                1,
                {"Renamed 3 files in \\SUB\\", "", "Renamed 3 files from 1 directory overall."}},
       }) {
    UseArena(16u << 20);
    StrippedTree tree;
    Mount(tree.image);
    SetBackupFile(tree.backup.bytes());
    Program().options.recurse = c.recurse;
    if (*c.skip != 0) Program().skipList.insert(c.skip);
    StartLog();
    ASSERT_EQ(Restore(c.start), kReturned) << c.label;
    EXPECT_EQ(OutLines(), c.out) << c.label;
    const Lines log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Skipping directory"), *c.skip != 0 ? 1 : 0) << c.label;
    EXPECT_EQ(std::count(log.begin(), log.end(), "Doing subdirectories..."), c.subdirectoryWalks) << c.label;
  }
}

TEST_F(RestoreRunTest, ADirectoryWithoutARecordStaysAsItIsAndItsSubtreeIsNotVisited) {
  StrippedTree tree;
  const Dir deep = tree.image.AddDirectory(tree.sub, "DEEP");
  tree.image.AddFile(deep, "LOST~1.TXT", "l");
  Mount(tree.image);
  // A record for \SUB\DEEP\ but none for \SUB\.
  SetBackupFile(BackupFileWriter()
                    .Record("\\", SavedGroup("Beta.doc", "BETA    DOC", 5))
                    .Record("\\SUB\\DEEP\\", SavedGroup("Lost for ever", "LOST~1  TXT", 1))
                    .bytes());
  Program().options.verbose = true;
  ASSERT_EQ(Restore(), kReturned);
  const Lines out = OutLines();
  EXPECT_EQ(Lines(out.begin(), out.end() - 1),
            (Lines{"Dir: C:\\", "  BETA     DOC Beta.doc", "  No LFN record for \\SUB\\", "",
                   "Renamed 1 file from 2 directories overall."}));
  EXPECT_EQ(NamesIn(ScanDisk(), "\\SUB\\DEEP\\"), Lines{});
}

TEST_F(RestoreRunTest, ARecordWhoseGroupsAreAllDroppedWritesNothing) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "now longer");
  Mount(image);
  // The size changed and the answer is no; a second group has no file.
  SetBackupFile(BackupFileWriter()
                    .Record("\\", Concat({SavedGroup("Read me", "README  TXT", 5),
                                          SavedGroup("Gone", "GONE    TXT", 1)}))
                    .bytes());
  dos().inputLines = {"n"};
  StartLog();
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(DiskCalls(), Lines{}) << "no write and no lock change";
  EXPECT_EQ(OutLines(), (Lines{"Warning:  file size for Read me (README  .TXT)",
                               "          has changed from 5 to 10 bytes.", "",
                               "Renamed 0 files from 1 directory overall."}));
  const Lines log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Needs 0 new directory entries for 0 files"), log.end());
}

// With /v the broken group is named as one not restored; nothing else is said.
TEST_F(RestoreRunTest, BrokenOrCutRecordsChangeNothing) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "hello");
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  image.AddFile(sub, "NOTE.TXT", "n");
  const Dir deep = image.AddDirectory(sub, "DEEP");
  image.AddFile(deep, "DEEP.TXT", "d");
  Mount(image);
  const std::vector<uint8_t> before = Disk();
  // The root's group is broken (slot 1 missing); \SUB\'s record is cut
  // short inside its entries, so \SUB\DEEP\'s record is never found.
  const Entries broken = {Slot(0x43, "ccc"), Slot(0x02, "bbb"), ShortEntry("README  TXT", {.size = 5})};
  BackupFileWriter backup;
  backup.Record("\\", broken);
  const size_t cut = backup.bytes().size() + 1 + 5 + 2 + 40;
  backup.Record("\\SUB\\", SavedGroup("A note", "NOTE    TXT", 1))
      .Record("\\SUB\\DEEP\\", SavedGroup("Deep file", "DEEP    TXT", 1));
  SetBackupFile(backup.CutTo(cut));
  Program().options.verbose = true;
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(OutLines(),
            (Lines{"Dir: C:\\", "  Damaged LFN entries for README.TXT not restored", "Dir: C:\\SUB\\",
                   "  No LFN record for \\SUB\\DEEP\\", "",
                   "Renamed 0 files from 3 directories overall.",
                   "Used " + std::to_string(Program().memoryTally.peakUsed / 1024) + "K for restore."}));
  EXPECT_EQ(dos().err, "");
}

TEST_F(RestoreRunTest, DotsMarkEveryTenthDirectoryThatHasARecord) {
  FatImage image(FatParams::Floppy1440());
  BackupFileWriter backup;
  backup.Record("\\");
  for (int i = 1; i < 25; ++i) {
    const std::string name = "D" + std::to_string(i);
    image.AddDirectory(image.Root(), name);
    // The 10th directory has no record: it prints no dot.
    if (i != 9) backup.Record("\\" + name + "\\");
  }
  Mount(image);
  SetBackupFile(backup.bytes());
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(dos().err, ".");
  EXPECT_EQ(OutLines(), (Lines{"", "Renamed 0 files from 25 directories overall."}));
}

TEST_F(RestoreRunTest, EachRewriteRaisesTheLockToThreeAndBackToTwo) {
  StrippedTree tree;
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(DiskCalls(), (Lines{"lock 3 3 0", "write", "unlock 3", "lock 3 3 0", "write", "unlock 3"}));
  EXPECT_EQ(Program().lockLevel, 2);
}

TEST_F(RestoreRunTest, UnderTheExclusiveLockNoLockCallIsNeeded) {
  StrippedTree tree;
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  Program().lockLevel = 0;
  ASSERT_EQ(Restore(), kReturned);
  EXPECT_EQ(DiskCalls(), (Lines{"write"}));
}

TEST_F(RestoreRunTest, AFullRootDirectoryEndsWith96AndWritesNothing) {
  FatImage image(FatParams::Floppy1440());
  for (int i = 0; i < 223; ++i) image.AddFile(image.Root(), "F" + std::to_string(i) + ".TXT", "");
  Mount(image);
  SetBackupFile(
      BackupFileWriter().Record("\\", SavedGroup("Needs two slots here", "F0      TXT", 0)).bytes());
  const std::vector<uint8_t> before = Disk();
  EXPECT_EQ(Restore(), 96);
  EXPECT_EQ(dos().err, "Write error 8004 on \\\r\n");
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(DiskCalls(), (Lines{"lock 3 3 0", "unlock 3", "unlock 3", "unlock 3"}))
      << "every lock level is released before the run ends";
  EXPECT_EQ(Program().lockLevel, -1);
}

TEST_F(RestoreRunTest, AFailedSectorWriteEndsTheRunAtOnce) {
  // Find the transfer that writes the first directory, then let it fail.
  int firstWrite = -1;
  {
    StrippedTree tree;
    Mount(tree.image);
    SetBackupFile(tree.backup.bytes());
    ASSERT_EQ(Restore(), kReturned);
    int index = 0;
    for (const std::string& c : dos().calls) {
      const bool write = c.rfind("write C", 0) == 0;
      if (write && firstWrite < 0) firstWrite = index;
      if (write || c.rfind("read C", 0) == 0) ++index;
    }
  }
  ASSERT_GE(firstWrite, 0);
  UseArena(16u << 20);
  StrippedTree tree;
  Mount(tree.image);
  SetBackupFile(tree.backup.bytes());
  dos().drives['C'].failTransfers = {firstWrite};
  dos().drives['C'].failError = 0x0300;
  EXPECT_EQ(Restore(), 96);
  EXPECT_EQ(dos().err, "Write error 4300 on \\\r\n");
  EXPECT_EQ(dos().out, "") << "nothing more is done or reported";
  const VolumeScan scan = ScanDisk();
  EXPECT_EQ(NamesIn(scan, "\\"), Lines{});
  EXPECT_EQ(NamesIn(scan, "\\SUB\\"), Lines{}) << "the subdirectories come after the root";
}

// Two entries of one 8.3 name in a damaged directory: the path finds the
// file first, and the directory's new image must not be written over it.
TEST_F(RestoreRunTest, ARewriteNeverLandsOnAFileOfTheDirectorysName) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "DATA", std::string(2048, 'd'));
  const Dir data = image.AddDirectory(image.Root(), "DATA");
  image.AddFile(data, "NOTE~1.TXT", "note");
  Mount(image);
  SetBackupFile(BackupFileWriter()
                    .Record("\\")
                    .Record("\\DATA\\", SavedGroup("A note with its name", "NOTE~1  TXT", 4))
                    .bytes());
  const std::vector<uint8_t> before = Disk();
  EXPECT_EQ(Restore(), 96);
  EXPECT_EQ(dos().err, "Write error 8003 on \\DATA\\\r\n");
  EXPECT_EQ(Disk(), before);
  EXPECT_EQ(Program().lockLevel, -1);
}

// --- the run's other ends -----------------------------------------------

TEST_F(RestoreRunTest, ABackupFileThatCannotBeOpenedEndsWith83) {
  Mount(StrippedTree().image);
  EXPECT_EQ(Restore(), 83);
  EXPECT_EQ(dos().err, "Error -2 opening BACKUP.LFN\r\n");
}

TEST_F(RestoreRunTest, ARecordWithoutAPathEndsWith85) {
  Mount(StrippedTree().image);
  SetBackupFile(BackupFileWriter().Record("\\X\\").Bytes({0x00, 0x00, 0x00}).bytes());
  EXPECT_EQ(Restore(), 85);
  EXPECT_EQ(dos().err, "Error 0000,0000 reading backup file\r\n");
}

TEST_F(RestoreRunTest, ADriveThatCannotBeOpenedEndsWith94) {
  SetBackupFile({});
  EXPECT_EQ(Restore(), 94);
  EXPECT_EQ(dos().err, "Error 8002 initializing drive C:\r\n");
}

TEST_F(RestoreRunTest, AMissingStartingDirectoryEndsWith95) {
  Mount(StrippedTree().image);
  SetBackupFile({});
  EXPECT_EQ(Restore("C:\\NOSUCH\\"), 95);
  EXPECT_EQ(dos().err, "Error 0000 finding directory \\NOSUCH\\\r\n");
}

// A disk cut short inside its volume is found by the volume check before
// any directory is read for the walk.
TEST_F(RestoreRunTest, ADiskCutShortInsideItsVolumeIsNotWritten) {
  FatImage image(FatParams::Floppy1440());
  const uint16_t last = image.HighestCluster();
  image.SetFat(last, image.EndOfChain());
  kit::ShortEntryFields fields = FatImage::DirectoryFields();
  fields.firstCluster = last;
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("BAD"), fields)));
  Mount(image);
  Disk().resize(static_cast<size_t>(image.ClusterOffset(last)));
  SetBackupFile(BackupFileWriter().Record("\\").bytes());
  EXPECT_EQ(Restore(), 96);
  EXPECT_EQ(dos().err,
            "Drive C: is damaged (its last sector 2879 lies past the end of the disk); nothing was written. "
            "Repair it with fsck.fat\r\n");
}

// A directory whose read fails ends the run as the walk's own read would,
// whether the volume check or the walk reads it first.
TEST_F(RestoreRunTest, AnUnreadableDirectoryEndsWith97) {
  FatImage image(FatParams::Floppy1440());
  const Dir bad = image.AddDirectory(image.Root(), "BAD");
  image.AddFile(bad, "F.TXT", "f");
  Mount(image);
  SetBackupFile(BackupFileWriter().Record("\\").bytes());
  // A first run finds the transfer that reads \BAD\'s first cluster; the
  // fake numbers transfers over its whole life, so the second run's reads
  // continue the count.
  ASSERT_EQ(Restore(), kReturned);
  const std::string badRead = "read C " + std::to_string(image.ClusterOffset(bad.cluster) / 512) + " ";
  int transfers = 0, failing = -1;
  for (const std::string& call : dos().calls) {
    if (call.rfind("read ", 0) != 0 && call.rfind("write ", 0) != 0) continue;
    if (failing < 0 && call.rfind(badRead, 0) == 0) failing = transfers;
    ++transfers;
  }
  ASSERT_GE(failing, 0);
  dos().drives['C'].failTransfers = {transfers + failing};
  dos().err.clear();
  Program().counters = {};
  EXPECT_EQ(Restore(), 97);
  EXPECT_EQ(dos().err, "Error 4408 reading directory \\BAD\\\r\n");
}

TEST_F(RestoreRunTest, ALiveDirectoryTooLargeForMemoryEndsWith97) {
  UseArena(48 * 1024);
  FatImage image(FatParams::Floppy1440());
  const Dir big = image.AddDirectory(image.Root(), "BIG");
  std::vector<kit::Entry> many;
  for (int i = 0; i < 2000; ++i)
    many.push_back(kit::MakeShortEntry(kit::MakeShortName("F" + std::to_string(i))));
  ASSERT_TRUE(image.AppendEntries(big, many));
  Mount(image);
  SetBackupFile(BackupFileWriter().Record("\\").bytes());
  EXPECT_EQ(Restore(), 97);
  EXPECT_EQ(dos().err, "Error 8006 reading directory \\BIG\\\r\n");
}

// --- low memory: the directory stays as it is, the run goes on -------------

TEST_F(RestoreRunTest, SavedEntriesTooLargeForMemoryAreReportedAndTheSubdirectoriesStillRestored) {
  UseArena(48 * 1024);
  StrippedTree tree;
  Mount(tree.image);
  // The root's record holds 2000 entries, more than memory can hold.
  Entries many = SavedGroup("Beta.doc", "BETA    DOC", 5);
  many.resize(2000, RawEntry{});
  BackupFileWriter backup;
  backup.Record("\\", many).Record("\\SUB\\", SavedGroup("Two.txt", "TWO~1   TXT", 3));
  SetBackupFile(backup.bytes());
  const std::vector<uint8_t> before = Disk();
  dos().directories.insert("C:\\");
  EXPECT_EQ(RunWhole("C:\\ /r"), 81);
  EXPECT_EQ(ErrLines(),
            (Lines{"Low memory!  Unable to process \\", "Skipped 1 directory because of low memory!"}));
  const Lines out = OutLines();
  EXPECT_EQ(Lines(out.end() - 3, out.end()),
            (Lines{"Renamed 1 file in \\SUB\\", "", "Renamed 1 file from 2 directories overall."}));
  const VolumeScan scan = ScanDisk();
  EXPECT_EQ(NamesIn(scan, "\\"), Lines{});
  EXPECT_EQ(NamesIn(scan, "\\SUB\\"), Lines{"Two.txt"});
}

TEST_F(RestoreRunTest, ANewImageBeyondSixtyFiveThousandEntriesIsNotMade) {
  // FAT16 by its cluster count; the directory fills 4095 clusters of 512
  // bytes to the last entry: 65520 entries, no end marker.
  FatImage image(FatParams::Fat16(8 * 1024, 1));
  const uint16_t first = image.AllocateChain(4095);
  const std::vector<uint16_t> chain = image.Chain(first);
  ASSERT_EQ(chain.size(), 4095u);
  kit::ShortEntryFields fields = FatImage::DirectoryFields();
  fields.firstCluster = first;
  for (uint32_t i = 0; i < 65520; ++i) {
    const kit::Entry e = i == 0   ? kit::MakeShortEntry(kit::MakeShortName("."), fields)
                         : i == 1 ? kit::MakeShortEntry(kit::MakeShortName(".."), FatImage::DirectoryFields())
                                  : kit::MakeShortEntry(kit::MakeShortName("F" + std::to_string(i)));
    std::copy(e.begin(), e.end(),
              image.bytes().begin() + static_cast<long>(image.ClusterOffset(chain[i / 16]) + (i % 16) * 32));
  }
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("BIG"), fields)));
  Mount(image);
  // One saved group of 20 slots (a name of 250 characters, the most slots a
  // long name may have) for a live file: 65520 + 20 entries.
  const RawEntry saved = ShortEntry("F7", {});
  Entries group = LongNameSlots(std::string(250, 'L'), saved);
  ASSERT_EQ(group.size(), 20u);
  group.push_back(saved);
  SetBackupFile(BackupFileWriter().Record("\\").Record("\\BIG\\", group).bytes());
  const std::vector<uint8_t> before = Disk();
  EXPECT_EQ(Restore(), kReturned);
  EXPECT_EQ(dos().err, "Low memory!  Unable to process \\BIG\\\r\n");
  EXPECT_EQ(Program().counters.skipped, 1);
  EXPECT_EQ(Disk(), before);
}

// --- the debug log around a rewrite ----------------------------------------

TEST_F(RestoreRunTest, TheLogIsClosedWhileADirectoryOnItsWayIsRewritten) {
  StrippedTree tree;
  const Dir other = tree.image.AddDirectory(tree.image.Root(), "OTHER");
  tree.image.AddFile(other, "X.TXT", "x");
  Mount(tree.image);
  tree.backup.Record("\\OTHER\\", SavedGroup("Other x", "X       TXT", 1));
  SetBackupFile(tree.backup.bytes());
  // The log lies in \SUB\ of the drive being restored.
  dos().directories.insert("C:\\SUB");
  OpenDebugLog("C:\\SUB\\RUN.LOG");
  ASSERT_EQ(Restore(), kReturned);
  const auto& data = dos().files["C:\\SUB\\RUN.LOG"].data;
  Lines log;
  for (const std::string& line : SplitLines(std::string(data.begin(), data.end())))
    log.push_back(line.substr(16));
  const auto at = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) - log.begin();
  };
  // Root and \SUB\: suspended from their first step to their rewrite's end,
  // so their "Needs" lines never reach the log; \OTHER\ is logged whole.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Temp close of debug file..."), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "...debug file reopened."), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Needs 1 new directory entries for 1 files"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Needs 6 new directory entries for 3 files"), 0);
  EXPECT_LT(at("Directory \\ in cluster 0"), at("Temp close of debug file..."));
  EXPECT_LT(at("...debug file reopened."), at("Doing subdirectories..."));
  EXPECT_EQ(OutLines().back(), "Renamed 7 files from 3 directories overall.");
}

}  // namespace
}  // namespace nk::test

namespace nk::test {
namespace {

// With any amount of memory, from none to enough, a restore either ends
// before it writes (the backup file or the drive not opened, the volume not
// checked, a directory not read) or restores what it can hold; it never ends
// on a half-written disk, and the volume check's shortage has its own line.
TEST_F(RestoreRunTest, EveryAmountOfMemoryEndsInAnOrderlyWay) {
  StrippedTree tree;
  Mount(tree.image);
  const std::vector<uint8_t> before = Disk();
  std::vector<std::pair<uint8_t*, int32_t>> held;
  for (int32_t size = 1 << 24; size >= 16; size /= 2)
    while (uint8_t* p = AllocBlock(size)) held.emplace_back(p, size);
  bool sawCheckShort = false, sawWhole = false;
  while (!held.empty()) {
    Disk() = before;
    dos().err.clear();
    dos().out.clear();
    SetBackupFile(tree.backup.bytes());
    Program().counters = {};
    const int code = Restore();
    if (code == 97 && dos().err == "Error 8006 checking drive C:\r\n") sawCheckShort = true;
    if (code == 83 || code == 94 || code == 97) {
      EXPECT_EQ(Disk(), before) << "exit " << code << ": " << dos().err;
    } else {
      EXPECT_EQ(code, kReturned) << dos().err;
      if (Program().counters.skipped == 0) sawWhole = true;
    }
    FreeBlock(held.back().first, held.back().second);
    held.pop_back();
  }
  EXPECT_TRUE(sawCheckShort);
  EXPECT_TRUE(sawWhole);
}

}  // namespace
}  // namespace nk::test

namespace nk::test {
namespace {

// The volume check comes after the backup file is opened, the drive opened
// and the starting directory found: on a damaged volume those errors keep
// their codes; only then does the check refuse the volume.
TEST_F(RestoreRunTest, TheVolumeCheckComesAfterTheStartingDirectoryIsFound) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "hello");
  image.SetFatIn(1, 100, 0x0FFF);
  Mount(image);
  EXPECT_EQ(Restore(), 83) << "no backup file yet";
  SetBackupFile(BackupFileWriter().Record("\\").bytes());
  dos().err.clear();
  EXPECT_EQ(Restore("C:\\NOSUCH\\"), 95);
  EXPECT_EQ(dos().err, "Error 0000 finding directory \\NOSUCH\\\r\n");
  dos().err.clear();
  EXPECT_EQ(Restore(), 96);
  EXPECT_EQ(dos().err,
            "Drive C: is damaged (the FAT copies differ at cluster 100); nothing was written. "
            "Repair it with fsck.fat\r\n");
}

}  // namespace
}  // namespace nk::test
