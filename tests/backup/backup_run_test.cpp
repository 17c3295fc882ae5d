// SPDX-License-Identifier: GPL-3.0-or-later
// The backup run on images whose every byte the test knows (made by the
// image kit) and on images made by mkfs.fat and mtools: the records byte for
// byte, the progress output, the summaries, the options, the question about
// an existing file, every exit code, and the bounded walk over damaged trees.
#include "backup/backup_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/backup_stream.h"
#include "fat_tools.h"
#include "lfn_reader.h"
#include "run_fixture.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/volume.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::FatImage;
using kit::FatParams;
using Lines = std::vector<std::string>;

// Mounts disk images in a simulated DOS environment, runs the backup in-process and compares the
// backup file, the output channels, the log and the program's counters with expected values. Most
// tests build an image first, mount it, set options or failures on the fixture, and then call
// Backup, which runs the mode alone; a few call RunWhole to get the exit code that follows skipped
// directories. Expected records are put together from the image's own directory entries, so a test
// fails on a single differing byte. The last test takes its expected records from a separate
// reader of an image made by mtools.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A small tree on a floppy:
//   \            label MY DISK, README.TXT "Read me please.txt" (2 slots),
//                PLAIN.TXT, SUB "Sub directory" (1 slot)
//   \SUB\        NOTES.TXT "Some notes on it.txt" (2 slots), EMPTY
//   \SUB\EMPTY\  nothing
struct SampleTree {
  FatImage image{FatParams::Floppy1440()};
  Dir sub;
  Dir empty;

  // The order of these calls fixes the entry indexes that ExpectedBackup and several tests use. A
  // long name takes one slot per 13 characters: "Sub directory" has exactly 13 and fits one, "Read
  // me please.txt" has 18 and needs two. The short entry follows its slots.
  SampleTree() {
    image.AddVolumeLabel("MY DISK");                                            // root 0
    image.AddFile(image.Root(), "README.TXT", "hello", u"Read me please.txt");  // root 1-3
    image.AddFile(image.Root(), "PLAIN.TXT", "plain");                          // root 4
    sub = image.AddDirectory(image.Root(), "SUB", u"Sub directory");            // root 5-6
    image.AddFile(sub, "NOTES.TXT", "notes", u"Some notes on it.txt");          // sub 2-4
    empty = image.AddDirectory(sub, "EMPTY");                                   // sub 5
  }

  std::vector<uint8_t> ExpectedBackup() {
    // The index ranges leave out their upper end: 1 to 4 is README.TXT with its two slots, 5 to 7
    // is SUB with its one. The label at 0 and PLAIN.TXT at 4 have no long name and are not saved.
    // EMPTY still gets a record, without entries.
    return BackupFileWriter()
        .Record("\\", Concat({KitEntries(image, image.Root(), 1, 4), KitEntries(image, image.Root(), 5, 7)}))
        .Record("\\SUB\\", KitEntries(image, sub, 2, 5))
        .Record("\\SUB\\EMPTY\\")
        .bytes();
  }
};

class BackupRunTest : public RunFixture {
 protected:
  // Gives kReturned when the mode comes back normally and the exit code when it ends the program.
  // Skipped directories do not change this result; their code 81 shows only through RunWhole.
  int Backup(const std::string& start = "C:\\") {
    StartAt(start);
    return RunMode(RunBackup);
  }
};

TEST_F(BackupRunTest, WritesOneRecordPerDirectoryInPreOrderByteForByte) {
  SampleTree tree;
  Mount(tree.image);
  EXPECT_EQ(Backup(), kReturned);
  EXPECT_EQ(BackupBytes(), tree.ExpectedBackup());
  // The three names are those of README.TXT, SUB and NOTES.TXT; the three directories include the
  // root and the empty one.
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 3 long filename records from 3 directories to BACKUP.LFN."}));
  EXPECT_EQ(dos().err, "");
  EXPECT_EQ(Program().currentPath, "\\")
      << "drive-relative from the mode run on, and as it was after the walk";
  EXPECT_EQ(dos().CallsStartingWith("write C").size(), 0u) << "the backup only reads the disk";
}

TEST_F(BackupRunTest, RootWithoutLongNamesGivesItsFourByteRecord) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "PLAIN.TXT", "x");
  Mount(image);
  EXPECT_EQ(Backup(), kReturned);
  // A directory without long names still gets a record, so the file is not empty.
  EXPECT_EQ(BackupBytes(), (std::vector<uint8_t>{0x01, 0x5C, 0x00, 0x00}));
}

TEST_F(BackupRunTest, VerboseShowsDirectoriesFilesAndTheMemoryUsed) {
  SampleTree tree;
  Mount(tree.image);
  Program().options.verbose = true;
  ASSERT_EQ(Backup(), kReturned);
  // The figures depend on the allocations of the run, so the expected line is built from the tally
  // instead of fixed numbers. Both are cut to whole K by the integer division.
  const MemoryTally& tally = Program().memoryTally;
  EXPECT_GT(tally.peakProjected, tally.peakUsed);
  // PLAIN.TXT does not appear, because only entries with a long name are listed.
  EXPECT_EQ(OutLines(),
            (Lines{
                "Dir:  C:\\",
                "  README   TXT Read me please.txt",
                "  SUB          Sub directory",
                "Dir:  C:\\SUB\\",
                "  NOTES    TXT Some notes on it.txt",
                "Dir:  C:\\SUB\\EMPTY\\",
                "",
                "Used " + std::to_string(tally.peakUsed / 1024) + "K; restore will require about " +
                    std::to_string(tally.peakProjected / 1024) + "K in DOS session.",
                "",
                "Saved 3 long filename records from 3 directories to BACKUP.LFN.",
            }));
  EXPECT_EQ(dos().err, "") << "no progress dots with /v";
}

TEST_F(BackupRunTest, LogsEveryStepOfTheWalk) {
  SampleTree tree;
  Mount(tree.image);
  StartLog();
  ASSERT_EQ(Backup(), kReturned);
  // The image kit chooses the clusters, so the expected log takes the numbers from the tree.
  const std::string sub = std::to_string(tree.sub.cluster);
  const std::string empty = std::to_string(tree.empty.cluster);
  // The walk is depth first: a directory saves its own entries before it enters its
  // subdirectories. The three closing lines stand together at the end because EMPTY, SUB and the
  // root finish one after the other. The 5 entries of the root are 3 for README.TXT and 2 for SUB.
  EXPECT_EQ(LogMessages(), (Lines{
                               "Debugging started",
                               "Opening BACKUP.LFN",
                               "Initializing drive C:",
                               "Finding first directory",
                               "Backing up \\ from cluster 0",
                               "Saving 5 directory entries from 2 files",
                               "Saving Read me please.txt",
                               "Saving Sub directory",
                               "Doing subdirectories...",
                               "Backing up \\SUB\\ from cluster " + sub,
                               "Saving 3 directory entries from 1 files",
                               "Saving Some notes on it.txt",
                               "Doing subdirectories...",
                               "Backing up \\SUB\\EMPTY\\ from cluster " + empty,
                               "Saving 0 directory entries from 0 files",
                               "Doing subdirectories...",
                               "...done subdirectories",
                               "...done subdirectories",
                               "...done subdirectories",
                           }));
}

TEST_F(BackupRunTest, NoRecurseSavesTheStartingDirectoryOnly) {
  SampleTree tree;
  Mount(tree.image);
  Program().options.recurse = false;
  StartLog();
  ASSERT_EQ(Backup("C:\\SUB\\"), kReturned);
  // The record carries the full path from the root even though the walk starts lower down.
  EXPECT_EQ(BackupBytes(),
            BackupFileWriter().Record("\\SUB\\", KitEntries(tree.image, tree.sub, 2, 5)).bytes());
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 1 long filename record from 1 directory to BACKUP.LFN."}));
  // Not only must the record of EMPTY be missing, the step into subdirectories must not be logged
  // at all.
  for (const std::string& line : LogMessages())
    EXPECT_EQ(line.find("subdirectories"), std::string::npos) << line;
}

TEST_F(BackupRunTest, SkippedDirectoriesLeaveOutTheirWholeSubtree) {
  SampleTree tree;
  Mount(tree.image);
  // The entry has the form of the walk's current path: no drive letter, with a backslash at both
  // ends.
  Program().skipList.insert("\\SUB\\");
  StartLog();
  ASSERT_EQ(Backup(), kReturned);
  // The root's entries 5 and 6 stay in the backup: skipping SUB drops what lies inside it, not its
  // own long name, which is stored in the parent. That makes 2 names from 1 directory.
  EXPECT_EQ(BackupBytes(), BackupFileWriter()
                               .Record("\\", Concat({KitEntries(tree.image, tree.image.Root(), 1, 4),
                                                     KitEntries(tree.image, tree.image.Root(), 5, 7)}))
                               .bytes());
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 2 long filename records from 1 directory to BACKUP.LFN."}));
  const Lines log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Skipping directory"), log.end());
}

TEST_F(BackupRunTest, ASkippedStartingDirectoryGivesAnEmptyFile) {
  SampleTree tree;
  Mount(tree.image);
  Program().skipList.insert("\\");
  ASSERT_EQ(Backup(), kReturned);
  // The file is created before the walk begins, so skipping the root leaves it present with no
  // bytes.
  EXPECT_TRUE(HasBackupFile());
  EXPECT_TRUE(BackupBytes().empty());
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 0 long filename records from 0 directories to BACKUP.LFN."}));
}

TEST_F(BackupRunTest, TheSummaryTakesTheSingularOnlyForOne) {
  struct Case {
    int files;
    int subdirectories;
    std::string line;
  };
  // The root counts as a directory, so the second number is the subdirectories plus one: 2
  // subdirectories give 3. The cases vary both numbers so that each noun is seen in the singular
  // beside a plural of the other.
  for (const Case& c : {Case{1, 0, "Saved 1 long filename record from 1 directory to BACKUP.LFN."},
                        Case{0, 1, "Saved 0 long filename records from 2 directories to BACKUP.LFN."},
                        Case{2, 0, "Saved 2 long filename records from 1 directory to BACKUP.LFN."},
                        Case{1, 2, "Saved 1 long filename record from 3 directories to BACKUP.LFN."}}) {
    UseArena(16u << 20);
    FatImage image(FatParams::Floppy1440());
    for (int i = 0; i < c.files; ++i)
      image.AddFile(image.Root(), "F" + std::to_string(i) + ".TXT", "x", u"A long file name");
    for (int i = 0; i < c.subdirectories; ++i) image.AddDirectory(image.Root(), "D" + std::to_string(i));
    Mount(image);
    ASSERT_EQ(Backup(), kReturned);
    // The whole output is compared, so nothing printed by the pass before may remain.
    EXPECT_EQ(OutLines(), (Lines{"", c.line}));
  }
}

TEST_F(BackupRunTest, DotsMarkEveryTenthDirectoryWithoutVerbose) {
  FatImage image(FatParams::Floppy1440());
  // With the root these make 25 directories, enough for two dots and five short of a third.
  for (int i = 0; i < 24; ++i) image.AddDirectory(image.Root(), "D" + std::to_string(i));
  Mount(image);
  ASSERT_EQ(Backup(), kReturned);
  EXPECT_EQ(dos().err, "..") << "the 10th and the 20th of 25 directories";
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 0 long filename records from 25 directories to BACKUP.LFN."}));
}

// --- damaged groups are saved as the group walk finds them ---------------

TEST_F(BackupRunTest, SavesDeletedShortEntriesLoneStartsAndCutRunsAsTheWalkFindsThem) {
  FatImage image(FatParams::Floppy1440());
  const kit::Entry deletedShort = [] {
    kit::Entry e = kit::MakeShortEntry(kit::MakeShortName("GONE.TXT"));
    // E5h in the first byte marks a directory entry as deleted; the rest of the entry stays as it
    // was.
    e[0] = 0xE5;
    return e;
  }();
  // The checksum is taken from the name before its first byte was overwritten, as it would be on a
  // disk where only the short entry was deleted.
  const uint8_t sum = kit::ShortNameChecksum(kit::MakeShortName("GONE.TXT"));
  std::vector<kit::Entry> gone = kit::MakeLfnSlots(u"Gone but named", sum);  // 2 slots
  gone.push_back(deletedShort);
  const kit::Entry lone = kit::MakeLfnSlots(u"x", 0)[0];  // becomes a start of N = 0
  kit::Entry loneStart = lone;
  // 40h is the flag of a group's first slot, here with the sequence number 0. The run of N + 1
  // entries is then this entry alone.
  loneStart[0] = 0x40;
  std::vector<kit::Entry> broken = kit::MakeLfnSlots(u"Three slots are in this name", 0);  // 43h 02h 01h
  // The slots are stored from the highest number down, so the last element is slot 1. What remains
  // is 43h, 02h and then the short entry.
  broken.erase(broken.end() - 1);                                                          // slot 1 missing
  broken.push_back(kit::MakeShortEntry(kit::MakeShortName("CUT.TXT")));  // the last entry in use
  // The root then holds the deleted group at 0 to 2, OTHER.TXT at 3, the lone start at 4 and the
  // broken group at 5 to 7. OTHER.TXT has no slots and is the one entry left out.
  ASSERT_TRUE(image.AppendEntries(image.Root(), gone));
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("OTHER.TXT"))));
  ASSERT_TRUE(image.AppendEntry(image.Root(), loneStart));
  ASSERT_TRUE(image.AppendEntries(image.Root(), broken));
  Mount(image);
  ASSERT_EQ(Backup(), kReturned);
  // The broken group's run of N + 1 = 4 entries would reach past the last
  // entry in use; it is cut there.
  const Entries expected =
      Concat({KitEntries(image, image.Root(), 0, 3), KitEntries(image, image.Root(), 4, 5),
              KitEntries(image, image.Root(), 5, 8)});
  EXPECT_EQ(BackupBytes(), BackupFileWriter().Record("\\", expected).bytes());
  // Each damaged group counts as one record, the lone start included.
  EXPECT_EQ(OutLines(), (Lines{"", "Saved 3 long filename records from 1 directory to BACKUP.LFN."}));
}

TEST_F(BackupRunTest, HiddenSystemAndClusterZeroSubdirectoriesAreWalked) {
  FatImage image(FatParams::Floppy1440());
  kit::ShortEntryFields hidden = FatImage::DirectoryFields();
  // 16h is directory (10h) with system (04h) and hidden (02h).
  hidden.attributes = 0x16;
  image.AddDirectory(image.Root(), "HIDDEN", {}, hidden);
  Mount(image);
  Program().options.verbose = true;
  ASSERT_EQ(Backup(), kReturned);
  EXPECT_EQ(OutLines()[1], "Dir:  C:\\HIDDEN\\");
}

// --- the existing backup file ---------------------------------------------

struct OverwriteCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  bool force;
  // Lines waiting at the console; with force there is none, since no question is asked.
  std::vector<std::string> input;
  int code;
  // Compared whole. The line end after the question appears only when the answer was yes.
  std::string err;
};

class OverwriteTest : public BackupRunTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, AsksUnlessForced) {
  const OverwriteCase& c = GetParam();
  // The volume is empty, so a backup that goes ahead writes the root's bare record, easy to tell
  // from the old contents.
  FatImage image(FatParams::Floppy1440());
  Mount(image);
  SetBackupFile(Bytes("old contents"));
  Program().options.force = c.force;
  for (const auto& line : c.input) dos().inputLines.push_back(line);
  EXPECT_EQ(Backup(), c.code);
  EXPECT_EQ(dos().err, c.err);
  // A refusal has to come before the file is opened for writing: the old bytes are still there and
  // no summary is printed.
  if (c.code == 87) {
    EXPECT_EQ(BackupBytes(), Bytes("old contents"));
    EXPECT_EQ(dos().out, "");
  } else {
    EXPECT_EQ(BackupBytes(), (std::vector<uint8_t>{0x01, 0x5C, 0x00, 0x00}));
  }
}

// Every answer here but "y" keeps the file, an empty line included, which fits the capital N in
// the prompt.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"Force",
                      true,
                      {},
                      kReturned,
                      "Backup file BACKUP.LFN already exists. Will overwrite it (/force).\r\n"},
        OverwriteCase{
            "Yes", false, {"y"}, kReturned, "Backup file BACKUP.LFN already exists. Overwrite? (y/N)\r\n"},
        OverwriteCase{"No", false, {"n"}, 87, "Backup file BACKUP.LFN already exists. Overwrite? (y/N)"},
        OverwriteCase{"Empty", false, {""}, 87, "Backup file BACKUP.LFN already exists. Overwrite? (y/N)"},
        OverwriteCase{
            "YesWithBlank", false, {"yes "}, 87, "Backup file BACKUP.LFN already exists. Overwrite? (y/N)"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- the ends of the run ---------------------------------------------------

TEST_F(BackupRunTest, AFileThatCannotBeCreatedEndsWith83) {
  Mount(FatImage(FatParams::Floppy1440()));
  // The simulated disk knows files by their full path; the plain name BACKUP.LFN leads to drive
  // H:.
  dos().uncreatableFiles.insert("H:\\BACKUP.LFN");
  EXPECT_EQ(Backup(), 83);
  EXPECT_EQ(dos().err, "Unable to open BACKUP.LFN for backup\r\n");
}

TEST_F(BackupRunTest, ADriveThatCannotBeOpenedEndsWith98) {
  // No image is mounted before this run, so the drive itself fails, before any directory is looked
  // for.
  EXPECT_EQ(Backup(), 98);
  EXPECT_EQ(dos().err, "Error 8002 initializing drive C:\r\n");
}

TEST_F(BackupRunTest, AMissingStartingDirectoryEndsWith95) {
  Mount(SampleTree().image);
  EXPECT_EQ(Backup("C:\\NOSUCH\\"), 95);
  EXPECT_EQ(dos().err, "Error 0000 finding directory \\NOSUCH\\\r\n");
}

TEST_F(BackupRunTest, AnUnreadableDirectoryEndsWith97) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "hello", u"Read me please.txt");
  // A subdirectory in the volume's last cluster, which the drive cannot read.
  const uint16_t last = image.HighestCluster();
  // The chain ends in its own first cluster, so the directory is well formed and only the read of
  // its data can fail.
  image.SetFat(last, image.EndOfChain());
  kit::ShortEntryFields fields = FatImage::DirectoryFields();
  fields.firstCluster = last;
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("BAD"), fields)));
  Mount(image);
  // Cuts the mounted disk off where the last cluster begins. The FAT, the root and every lower
  // cluster stay readable, so the run gets as far as BAD. It has to follow Mount, because it
  // shortens the mounted bytes.
  Disk().resize(static_cast<size_t>(image.ClusterOffset(last)));
  EXPECT_EQ(Backup(), 97);
  EXPECT_EQ(dos().err, "Error 4408 reading directory \\BAD\\\r\n");
}

TEST_F(BackupRunTest, AWriteFailureDuringTheWalkEndsWith84) {
  FatImage image(FatParams::Floppy1440());
  // Each file takes 2 slots and a short entry, so the record holds 30 * 3 * 32 = 2880 bytes of
  // entries, enough for writing to begin before the walk is over.
  for (int i = 0; i < 30; ++i)
    image.AddFile(image.Root(), "F" + std::to_string(i) + ".TXT", "", u"A name of two slots");
  Mount(image);
  dos().diskFullAfter = 100;
  EXPECT_EQ(Backup(), 84);
  EXPECT_EQ(dos().err, "Error FFFC,0000 writing BACKUP.LFN\r\n");
}

TEST_F(BackupRunTest, AWriteFailureAtTheCloseEndsWith82) {
  Mount(SampleTree().image);
  // The sample tree gives only 8 entries, 256 bytes, beside its three record headers. So little is
  // held back until the close, and the failure shows there with its own exit code.
  dos().diskFullAfter = 2;
  EXPECT_EQ(Backup(), 82);
  EXPECT_EQ(dos().err, "Error closing BACKUP.LFN\r\n");
  EXPECT_NE(dos().out.find(""), std::string::npos);
  EXPECT_EQ(dos().out.find("Saved"), std::string::npos) << "no summary after a failed close";
}

// --- low memory and damaged trees, through the whole program --------------

TEST_F(BackupRunTest, ADirectoryTooLargeForMemoryIsSkippedAndTheRunEndsWith81) {
  UseArena(48 * 1024);
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "hello", u"Read me please.txt");
  const Dir big = image.AddDirectory(image.Root(), "BIG");
  std::vector<kit::Entry> many;
  // With its two dot entries BIG has 2002 entries of 32 bytes, 64064 bytes, more than the whole
  // arena of 49152.
  for (int i = 0; i < 2000; ++i)
    many.push_back(kit::MakeShortEntry(kit::MakeShortName("F" + std::to_string(i) + ".TXT")));
  ASSERT_TRUE(image.AppendEntries(big, many));
  // Comes after BIG in the root, so its record proves that the walk goes on past a skipped
  // directory.
  image.AddDirectory(image.Root(), "AFTER");
  Mount(image);
  dos().directories.insert("C:\\");
  // The whole program is run because the skip total and code 81 come after the mode has returned.
  EXPECT_EQ(RunWhole("C:\\"), 81);
  EXPECT_EQ(ErrLines(),
            (Lines{"Low memory!  Unable to process \\BIG\\", "Skipped 1 directory because of low memory!"}));
  const Lines out = OutLines();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "");
  EXPECT_EQ(out.back(), "Saved 1 long filename record from 3 directories to BACKUP.LFN.")
      << "the skipped directory counts among the directories";
  // This image has no label, so README.TXT begins at entry 0. BIG has no record of its own, not
  // even an empty one.
  EXPECT_EQ(
      BackupBytes(),
      BackupFileWriter().Record("\\", KitEntries(image, image.Root(), 0, 3)).Record("\\AFTER\\").bytes());
}

// Memory so short that not even the record of a directory image can be had:
// the directory is skipped for low memory like one whose entries do not fit,
// never reported as a read error of a directory that reads well.
TEST_F(BackupRunTest, NoRoomEvenForTheImageRecordIsALowMemorySkip) {
  SampleTree tree;
  Mount(tree.image);
  StartAt("C:\\");
  // The volume and the stream are opened while memory is still free, so that the shortage first
  // meets the walk itself.
  Volume* volume = OpenVolume('C');
  ASSERT_NE(volume, nullptr);
  BackupStream stream;
  stream.CreateForWriting("BACKUP.LFN");
  ASSERT_EQ(stream.status, StreamOk);
  std::vector<std::pair<uint8_t*, int32_t>> held;
  // Takes every size until it is refused and then halves it, from 16 MB down to a single byte,
  // which leaves no gap. The sizes are kept because FreeBlock needs them.
  for (int32_t size = 1 << 24; size > 0; size /= 2)
    while (uint8_t* p = AllocBlock(size)) held.emplace_back(p, size);
  ASSERT_EQ(Dos().Memory().LargestFree(), 0u);

  // RunBackup is not used here, so the path it would have set is set by hand; it also appears in
  // the message below.
  Program().currentPath = "\\";
  BackupWalk walk{*volume, stream, StartWalkLimits(*volume)};
  // Cluster 0 stands for the root. RunMode turns a program exit inside the walk into a code the
  // test can compare.
  EXPECT_EQ(RunMode([&] { BackupDirectory(walk, 0); }), kReturned);
  EXPECT_EQ(dos().err, "Low memory!  Unable to process \\\r\n");
  EXPECT_EQ(Program().counters.skipped, 1);
  // A skipped directory counts both as skipped and as a directory.
  EXPECT_EQ(Program().counters.directories, 1);

  // The blocks go back before the volume and the stream are closed, and the stream is closed
  // before its file is read.
  for (const auto& [p, size] : held) FreeBlock(p, size);
  CloseVolume(volume);
  stream.Close();
  EXPECT_EQ(BackupBytes(), std::vector<uint8_t>{}) << "no record for the directory that was not read";
}

// A subdirectory entry whose first cluster is 0 leads back to the root,
// which the walk has entered already: it is passed over as a directory that
// cannot be held, and the backup holds the root's record alone.
TEST_F(BackupRunTest, ALoopBackToTheRootIsNotWalkedAgain) {
  for (const std::string name : {"LOOP", "A"}) {
    UseArena(16u << 20);
    FatImage image(FatParams::Floppy1440());
    image.AddFile(image.Root(), "README.TXT", "hello", u"Read me please.txt");
    kit::ShortEntryFields fields = FatImage::DirectoryFields();
    fields.firstCluster = 0;
    ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName(name), fields)));
    Mount(image);
    EXPECT_EQ(RunWhole("C:\\"), 81) << name;
    EXPECT_EQ(dos().err, "Low memory!  Unable to process \\" + name +
                             "\\\r\nSkipped 1 directory because of low memory!\r\n");
    // The entry that was passed over is counted too, which makes 2 directories, while README.TXT
    // gives the only long name and is saved once.
    EXPECT_EQ(OutLines().back(), "Saved 1 long filename record from 2 directories to BACKUP.LFN.");
  }
}

// A path cut to 255 characters can end exactly at its parent's path, which
// must not be taken for the parent.
TEST_F(BackupRunTest, ALevelWhoseNameDoesNotFitIsNotSavedUnderItsParentsPath) {
  FatImage image(FatParams::Floppy1440());
  // 84 levels of "AB\" give a path of 253 characters; one more of "C\"
  // fills 255; a subdirectory below that adds nothing that fits.
  Dir dir = image.Root();
  std::string path = "\\";
  for (int i = 0; i < 84; ++i) {
    dir = image.AddDirectory(dir, "AB");
    path += "AB\\";
  }
  dir = image.AddDirectory(dir, "C");
  path += "C\\";
  ASSERT_EQ(path.size(), 255u);
  // The path is already full here, so DEEPER adds no character and its path equals that of its
  // parent. The long name inside it must not be saved under that path.
  const Dir deepest = image.AddDirectory(dir, "DEEPER");
  image.AddFile(deepest, "X.TXT", "x", u"A long name down here");
  Mount(image);
  ASSERT_EQ(Backup(), kReturned);
  EXPECT_EQ(Program().counters.skipped, 1);
  // The directories are the root, 84 named AB, C and DEEPER: 87, so dots for the 10th up to the
  // 80th, 8 in all. The message shows the parent's path because nothing of DEEPER fitted.
  EXPECT_EQ(dos().err, std::string(8, '.') + "Low memory!  Unable to process " + path + "\r\n");
  // The last record is that of the 255-character path, with no entries.
  const std::vector<uint8_t> bytes = BackupBytes();
  const std::vector<uint8_t> tail = BackupFileWriter().Record(path).bytes();
  // Without this check a shorter backup would put the start of the comparison before the beginning
  // of the bytes.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size())));
  EXPECT_EQ(OutLines().back(), "Saved 0 long filename records from 87 directories to BACKUP.LFN.");
}

TEST_F(BackupRunTest, TwoLoopsInOneDirectoryStillEnd) {
  FatImage image(FatParams::Floppy1440());
  kit::ShortEntryFields fields = FatImage::DirectoryFields();
  fields.firstCluster = 0;
  // Two entries that lead back to the root would double the work at each level if they were
  // followed. The limit on the path alone would not help: 255 characters leave room for 127 levels
  // of two characters, so up to 2^127 paths.
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("A"), fields)));
  ASSERT_TRUE(image.AppendEntry(image.Root(), kit::MakeShortEntry(kit::MakeShortName("B"), fields)));
  Mount(image);
  EXPECT_EQ(RunWhole("C:\\"), 81);
  // The exact count is left open; what matters is that the walk ends and reports that it passed
  // something over.
  EXPECT_GT(Program().counters.skipped, 0);
  // Every directory except the root owns a cluster: no sound tree on this
  // volume has more directories than its highest cluster number.
  EXPECT_LE(Program().counters.directories - Program().counters.skipped, image.HighestCluster());
}

// --- images made by the real tools -----------------------------------------

TEST_F(BackupRunTest, SavesWhatAnIndependentReaderFindsOnAnMtoolsImage) {
  TempDir temp;
  const std::string img = temp.File("tools.img");
  ASSERT_TRUE(MakeFloppy(img));
  ASSERT_TRUE(Mmd(img, "/Program Files"));
  ASSERT_TRUE(Mmd(img, "/Program Files/Accessories"));
  ASSERT_TRUE(Mmd(img, "/GAMES"));
  ASSERT_TRUE(PutFile(img, temp.path(), "/Read Me First.txt", "hello"));
  // Its name differs from a short name only in case. It has no long name group on the image and is
  // not among the 6 counted below.
  ASSERT_TRUE(PutFile(img, temp.path(), "/readme.txt", "case only"));
  ASSERT_TRUE(PutFile(img, temp.path(), "/Program Files/Accessories/Wordpad document.doc", "doc"));
  ASSERT_TRUE(PutFile(img, temp.path(), "/GAMES/Solitaire scores.dat", "1"));
  ASSERT_TRUE(PutFile(img, temp.path(), "/GAMES/Caf\xc3\xa9 menu.txt", "2"));
  // The scan reads the image file by itself and has to follow the last change to it, since its
  // result is the expected backup.
  const VolumeScan scan = ScanVolume(img);
  ASSERT_TRUE(scan.ok) << scan.problem;

  MountFile(img);
  ASSERT_EQ(Backup(), kReturned);

  BackupFileWriter expected;
  size_t groups = 0;
  // The scan has to list the directories in the order of the walk, because the records are
  // compared as one run of bytes.
  for (const FoundDirectory& dir : scan.directories) {
    std::string raw;
    // The groups of a directory are joined without gaps, each with its slots and its short entry,
    // and then cut into entries of 32 bytes.
    for (const FoundGroup& g : dir.groups) raw += g.raw;
    groups += dir.groups.size();
    Entries entries(raw.size() / 32);
    for (size_t i = 0; i < entries.size(); ++i)
      std::copy(raw.begin() + 32 * i, raw.begin() + 32 * i + 32, entries[i].begin());
    expected.Record(dir.path, entries);
  }
  EXPECT_EQ(BackupBytes(), expected.bytes());
  // Guards the comparison above: two readers that both found nothing would agree as well. The 6
  // are Program Files, Accessories and the four files with long names; GAMES fits a short name.
  EXPECT_EQ(groups, 6u);
  EXPECT_EQ(OutLines().back(), "Saved 6 long filename records from 4 directories to BACKUP.LFN.");
}

}  // namespace
}  // namespace nk::test
