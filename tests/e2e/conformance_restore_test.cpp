// SPDX-License-Identifier: GPL-3.0-or-later
// The restore as a user meets it, on images laid out by the image kit and
// backed up by the real binary: the questions of /p answered through standard
// input, a file whose size changed (with and without /force), where every
// field of a restored short entry comes from (with and without /nt), a
// subdirectory that must grow by one cluster, chains that cannot grow, and
// damaged directories and backup files. Each test says what goes to which
// channel, line for line, and what the directory holds afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "backup_file_writer.h"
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

const std::string kBanner = "NAMEKEEP 1.5 for Linux\n Backs up/restores Win95 long filenames in DOS\n\n";

// The three files of the root in every layout of these tests, in this order:
// short name, content, long name.
struct FileSpec {
  const char* shortName;
  const char* content;
  const char16_t* longName;
};
constexpr FileSpec kRootFiles[] = {
    {"LETTER~1.TXT", "Dear Mum", u"Letter to Mum.txt"},
    {"MEETIN~1.TXT", "Agenda items", u"Meeting notes.txt"},
    {"QUARTE~1.DOC", "Figures", u"Quarterly report.doc"},
};

// Times of the backed-up files and, different, of the live ones.
kit::ShortEntryFields SavedFields() {
  kit::ShortEntryFields f;
  f.writeDate = f.creationDate = f.accessDate = (1996 - 1980) << 9 | 3 << 5 | 7;
  f.writeTime = f.creationTime = 10 << 11 | 20 << 5 | 15;
  f.caseFlags = 0x18;
  f.creationTimeFine = 0x64;
  return f;
}
kit::ShortEntryFields LiveFields() {
  kit::ShortEntryFields f;
  f.writeDate = (2001 - 1980) << 9 | 11 << 5 | 22;
  f.creationDate = (2001 - 1980) << 9 | 11 << 5 | 21;
  f.accessDate = (2001 - 1980) << 9 | 11 << 5 | 23;
  f.writeTime = 18 << 11 | 5 << 5 | 1;
  f.creationTime = 17 << 11 | 4 << 5 | 2;
  return f;
}

std::string Entry32(const uint8_t* p) { return std::string(p, p + 32); }

// Every 32-byte entry of a directory's whole space on the disk, the tail
// after the end marker included.
std::vector<std::string> DirectorySpace(const std::string& image, const std::string& path) {
  const VolumeScan scan = ScanVolume(image);
  const FoundDirectory* dir = FindScanned(scan, path);
  if (dir == nullptr) return {};
  const std::string bytes = ReadHostFile(image);
  const FatGeometry& g = scan.geometry;
  std::string space;
  if (dir->firstCluster == 0) {
    space = bytes.substr(uint64_t{g.rootSector} * g.bytesPerSector, g.rootEntries * 32u);
  } else {
    for (uint16_t c : dir->chain)
      space += bytes.substr((g.firstDataSector + uint64_t{c - 2u} * g.sectorsPerCluster) * g.bytesPerSector,
                            g.clusterBytes());
  }
  std::vector<std::string> entries;
  for (size_t i = 0; i + 32 <= space.size(); i += 32) entries.push_back(space.substr(i, 32));
  return entries;
}

// The long names that a directory shows, one per group, in directory order.
std::vector<std::string> LongNames(const std::string& image, const std::string& path) {
  const VolumeScan scan = ScanVolume(image);
  const FoundDirectory* dir = FindScanned(scan, path);
  std::vector<std::string> names;
  if (dir == nullptr) return names;
  for (const FoundGroup& g : dir->groups) names.push_back(g.shownName);
  return names;
}

class ConformanceRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(work()); }

  std::string work() const { return dir_.File("work"); }
  std::string image() const { return dir_.File("volume.img"); }
  std::string backupFile() const { return work() + "/BACKUP.LFN"; }

  // Backs up `named` with the real binary; then `live` becomes the volume.
  void BackUpThenReplace(const FatImage& named, const FatImage& live) {
    ASSERT_TRUE(named.Save(image()));
    std::filesystem::remove(backupFile());
    const CommandResult backup = RunNamekeep({"-i", image(), "C:"}, work());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    ASSERT_TRUE(live.Save(image()));
    before_ = ReadHostFile(image());
  }
  void UseBackupFile(const BackupFileWriter& writer) { WriteHostFile(backupFile(), writer.AsString()); }
  void UseVolume(const FatImage& live) {
    ASSERT_TRUE(live.Save(image()));
    before_ = ReadHostFile(image());
  }

  CommandResult Restore(const std::vector<std::string>& options, const std::string& input = "") {
    return RunRestore({"-i", image()}, options, input);
  }
  // The volume mounted read-only: any write the run tries ends it with the
  // write error, so a clean end shows that nothing was written at all.
  CommandResult RestoreReadOnly(const std::vector<std::string>& options) {
    return RunRestore({"--drive", "C=" + image() + ",ro"}, options, "");
  }
  CommandResult RunRestore(std::vector<std::string> args, const std::vector<std::string>& options,
                           const std::string& input) {
    args.insert(args.end(), {"C:", "/r"});
    args.insert(args.end(), options.begin(), options.end());
    return RunNamekeep(args, work(), input);
  }

  bool Unchanged() const { return ReadHostFile(image()) == before_; }

 private:
  TempDir dir_;
  std::string before_;
};

// --- questions ------------------------------------------------------------

// The saved root: the three files with their long names. The live root: the
// letter carries another long name, the other two none.
FatImage NamedRoot() {
  FatImage kit(FatParams::Floppy1440());
  for (const FileSpec& f : kRootFiles) kit.AddFile(kit.Root(), f.shortName, f.content, f.longName);
  return kit;
}
FatImage RootWithOtherName() {
  FatImage kit(FatParams::Floppy1440());
  kit.AddFile(kit.Root(), kRootFiles[0].shortName, kRootFiles[0].content, u"Letter to Dad.txt");
  for (int i = 1; i < 3; ++i) kit.AddFile(kit.Root(), kRootFiles[i].shortName, kRootFiles[i].content);
  return kit;
}

struct RestorePromptCase {
  const char* label;
  const char* answers;
  bool removeAsked;  // the letter's present name is given up: its Rename question follows
  int renamed;       // files that get a saved name back
  std::vector<std::string> namesAfter;
};

class RestorePromptTest : public ConformanceRestoreTest,
                          public ::testing::WithParamInterface<RestorePromptCase> {};

TEST_P(RestorePromptTest, EachAnswerDecidesOneFileAndEveryLineGoesToItsChannel) {
  const RestorePromptCase& c = GetParam();
  BackUpThenReplace(NamedRoot(), RootWithOtherName());
  const CommandResult run = Restore({"/p"}, c.answers);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);

  std::string err = "  Remove \"Letter to Dad.txt\" from \"LETTER~1.TXT\"? (y/N)";
  if (c.removeAsked) err += "  Rename \"LETTER~1.TXT\" to \"Letter to Mum.txt\"? (Y/n)";
  err += "  Rename \"MEETIN~1.TXT\" to \"Meeting notes.txt\"? (Y/n)";
  err += "  Rename \"QUARTE~1.DOC\" to \"Quarterly report.doc\"? (Y/n)";
  EXPECT_EQ(run.err, err);

  const std::string files = std::to_string(c.renamed) + (c.renamed == 1 ? " file" : " files");
  const std::string out = kBanner + "Dir: C:\\\n  LETTER~1.TXT already has LFN \"Letter to Dad.txt\"\n" +
                          "Renamed " + files + " in \\\n\nRenamed " + files + " from 1 directory overall.\n";
  EXPECT_EQ(run.out, out);

  EXPECT_EQ(LongNames(image(), "\\"), c.namesAfter);
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestorePromptTest,
    ::testing::Values(
        // Remove yes, then yes to every rename: the saved names, the old slots deleted.
        RestorePromptCase{"AllYes", "y\ny\ny\ny\n", true, 3,
                   {"Letter to Mum.txt", "Meeting notes.txt", "Quarterly report.doc"}},
        // Remove no keeps the present name; the renames answered yes and no.
        RestorePromptCase{"NoYesNo", "n\ny\nn\n", false, 1,
                   {"Letter to Dad.txt", "Meeting notes.txt"}},
        // Empty answers take the defaults: Remove no, Rename yes.
        RestorePromptCase{"EmptyLines", "\n\n\n", false, 2,
                   {"Letter to Dad.txt", "Meeting notes.txt", "Quarterly report.doc"}},
        // No input at all reads as empty answers.
        RestorePromptCase{"EndOfInput", "", false, 2,
                   {"Letter to Dad.txt", "Meeting notes.txt", "Quarterly report.doc"}},
        // Remove yes but the rename declined: the letter ends without a long name.
        RestorePromptCase{"RemoveThenDecline", "Y\nn\nno\nYES\n", true, 1,
                   {"Quarterly report.doc"}}),
    [](const ::testing::TestParamInfo<RestorePromptCase>& info) { return std::string(info.param.label); });

// --- a changed size -------------------------------------------------------

FatImage RootWithoutNames(const std::string& meetingContent, const kit::ShortEntryFields& fields) {
  FatImage kit(FatParams::Floppy1440());
  for (int i = 0; i < 3; ++i)
    kit.AddFile(kit.Root(), kRootFiles[i].shortName, i == 1 ? meetingContent : kRootFiles[i].content, {},
                fields);
  return kit;
}

FatImage NamedRootWith(const kit::ShortEntryFields& fields) {
  FatImage kit(FatParams::Floppy1440());
  for (const FileSpec& f : kRootFiles) kit.AddFile(kit.Root(), f.shortName, f.content, f.longName, fields);
  return kit;
}

// The short entry of a file in the root as it stands on the disk.
std::string RootShortEntry(const std::string& image, const std::string& elevenBytes) {
  for (const std::string& e : DirectorySpace(image, "\\")) {
    if (static_cast<uint8_t>(e[11]) != 0x0F && e.compare(0, 11, elevenBytes) == 0) return e;
  }
  return {};
}

struct SizeCase {
  const char* label;
  std::vector<std::string> options;
  const char* answer;
  bool restored;
};

class RestoreChangedSizeTest : public ConformanceRestoreTest,
                               public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RestoreChangedSizeTest, TheWarningAndTheQuestionOrForceDecideAndTheLiveSizeAndTimesStay) {
  const SizeCase& c = GetParam();
  const std::string longer = "Agenda items, minutes and more";
  BackUpThenReplace(NamedRootWith(SavedFields()), RootWithoutNames(longer, LiveFields()));
  const std::string liveEntry = RootShortEntry(image(), "MEETIN~1TXT");
  ASSERT_FALSE(liveEntry.empty());

  std::vector<std::string> options = c.options;
  options.push_back("/nr");
  const CommandResult run = Restore(options, c.answer);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);

  const bool forced = !c.options.empty();
  std::string out = kBanner +
                    "Warning:  file size for Meeting notes.txt (MEETIN~1.TXT)\n"
                    "          has changed from 12 to " +
                    std::to_string(longer.size()) + " bytes.\n";
  if (forced) out += "File renamed anyways (/force).\n";
  const int count = c.restored ? 3 : 2;
  out += "Renamed " + std::to_string(count) + " files in \\\n\nRenamed " + std::to_string(count) +
         " files from 1 directory overall.\n";
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, forced ? "" : "Rename anyways? (y/N)");

  const std::string after = RootShortEntry(image(), "MEETIN~1TXT");
  if (c.restored) {
    EXPECT_EQ(LongNames(image(), "\\"),
              (std::vector<std::string>{"Letter to Mum.txt", "Meeting notes.txt", "Quarterly report.doc"}));
    // The live size and the live times, the saved case flags and fine time.
    std::string expected = liveEntry;
    expected[12] = 0x18;
    expected[13] = 0x64;
    EXPECT_EQ(after, expected);
  } else {
    EXPECT_EQ(LongNames(image(), "\\"),
              (std::vector<std::string>{"Letter to Mum.txt", "Quarterly report.doc"}));
    EXPECT_EQ(after, liveEntry);
  }
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

INSTANTIATE_TEST_SUITE_P(Answers, RestoreChangedSizeTest,
                         ::testing::Values(SizeCase{"Force", {"/force"}, "", true},
                                           SizeCase{"Yes", {}, "y\n", true},
                                           SizeCase{"EmptyAnswer", {}, "\n", false},
                                           SizeCase{"No", {}, "n\n", false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.label);
                         });

// --- where the fields of a restored short entry come from ----------------

TEST_F(ConformanceRestoreTest, TheRestoredEntryTakesClusterAndAttributesLiveAndTimesSavedUnlessNoTimes) {
  for (const bool noTimes : {false, true}) {
    SCOPED_TRACE(noTimes ? "/nt" : "times restored");
    FatImage named = NamedRootWith(SavedFields());
    // A reserved word that only the backup knows.
    for (uint32_t i = 0; i < named.NextIndex(named.Root()); ++i) {
      uint8_t* e = named.EntryAt(named.Root(), i);
      if (e[11] != 0x0F) kit::Put16(e + 20, 0x1234);
    }
    // The live volume: another file first, so that every first cluster
    // differs from the saved one; other attributes and other times.
    kit::ShortEntryFields live = LiveFields();
    live.attributes = kit::attr::kArchive | kit::attr::kReadOnly | kit::attr::kHidden;
    FatImage bare(FatParams::Floppy1440());
    bare.AddFile(bare.Root(), "FIRST.TXT", "takes cluster 2");
    for (const FileSpec& f : kRootFiles) bare.AddFile(bare.Root(), f.shortName, f.content, {}, live);
    BackUpThenReplace(named, bare);
    const std::string savedEntry = Entry32(named.EntryAt(named.Root(), 2));  // after its 2 slots
    const std::string liveEntry = RootShortEntry(image(), "LETTER~1TXT");
    ASSERT_EQ(savedEntry.compare(0, 11, "LETTER~1TXT"), 0);
    ASSERT_FALSE(liveEntry.empty());

    const CommandResult run = Restore(noTimes ? std::vector<std::string>{"/nt"} : std::vector<std::string>{});
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string after = RootShortEntry(image(), "LETTER~1TXT");

    std::string expected = savedEntry;   // name, case flags, fine time, reserved word, size
    expected[11] = liveEntry[11];        // attributes
    expected.replace(26, 2, liveEntry, 26, 2);  // first cluster
    if (noTimes) {
      expected.replace(14, 6, liveEntry, 14, 6);  // creation time and date, access date
      expected.replace(22, 4, liveEntry, 22, 4);  // write time and date
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(LongNames(image(), "\\"),
              (std::vector<std::string>{"Letter to Mum.txt", "Meeting notes.txt", "Quarterly report.doc"}));
  }
}

// --- growing a subdirectory's chain ---------------------------------------

// A plain-named subdirectory (its root record holds no group) of five files
// whose two-slot names need 17 entries with "." and "..": two clusters of
// 512 bytes. Without the names the directory fits one cluster.
constexpr const char16_t* kProjectNames[] = {u"Design document 1.txt", u"Design document 2.txt",
                                              u"Design document 3.txt", u"Design document 4.txt",
                                              u"Design document 5.txt"};

FatImage ProjectVolume(bool withNames, bool freeAroundDirectory) {
  FatImage kit(FatParams::Floppy1440());
  uint16_t below = 0;
  if (freeAroundDirectory) below = kit.AddFile(kit.Root(), "BELOW.TXT", "below the directory");
  const Dir project = kit.AddDirectory(kit.Root(), "PROJECTS");
  uint16_t above = 0;
  if (freeAroundDirectory) above = kit.AddFile(kit.Root(), "ABOVE.TXT", "above the directory");
  for (int i = 0; i < 5; ++i) {
    const std::string shortName = "DESIGN~" + std::to_string(i + 1) + ".TXT";
    kit.AddFile(project, shortName, "x", withNames ? kProjectNames[i] : u"");
  }
  kit.AddFile(kit.Root(), "LAST.TXT", "keeps the clusters after the files used");
  if (freeAroundDirectory) {
    // Both files deleted: a free cluster below the directory and one right
    // above it, below all the others.
    kit.SetFat(below, 0);
    kit.SetFat(above, 0);
    kit.EntryAt(kit.Root(), 0)[0] = kit::kDeletedMark;
    kit.EntryAt(kit.Root(), 2)[0] = kit::kDeletedMark;
  }
  return kit;
}

TEST_F(ConformanceRestoreTest, ASubdirectoryNeedingOneMoreClusterTakesTheFirstFreeOneAboveAndZeroesItsTail) {
  FatImage bare = ProjectVolume(false, true);
  ASSERT_EQ(bare.Chain(3), (std::vector<uint16_t>{3}));
  ASSERT_EQ(bare.GetFat(2), 0);
  ASSERT_EQ(bare.GetFat(4), 0);
  BackUpThenReplace(ProjectVolume(true, false), bare);

  const CommandResult run = Restore({});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out,
            kBanner + "Renamed 5 files in \\PROJECTS\\\n\nRenamed 5 files from 2 directories overall.\n");
  EXPECT_EQ(run.err, "");

  const VolumeScan scan = ScanVolume(image());
  const FoundDirectory* dir = FindScanned(scan, "\\PROJECTS\\");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->chain, (std::vector<uint32_t>{3, 4}));
  const std::vector<std::string> space = DirectorySpace(image(), "\\PROJECTS\\");
  ASSERT_EQ(space.size(), 32u);
  for (size_t i = 17; i < space.size(); ++i) EXPECT_EQ(space[i], std::string(32, '\0')) << "entry " << i;
  std::string detail;
  EXPECT_TRUE(FatCopiesEqual(image(), 0, &detail)) << detail;
  EXPECT_EQ(LongNames(image(), "\\PROJECTS\\"),
            (std::vector<std::string>{"Design document 1.txt", "Design document 2.txt",
                                      "Design document 3.txt", "Design document 4.txt",
                                      "Design document 5.txt"}));
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

// A chain that cannot grow ends the run with the write error before anything
// reaches the disk.
TEST_F(ConformanceRestoreTest, AChainThatCannotGrowEndsWithWriteError8005AndChangesNothing) {
  for (const char* damage : {"bad cluster", "too few free clusters"}) {
    SCOPED_TRACE(damage);
    FatImage bare = ProjectVolume(false, false);
    if (damage[0] == 'b') {
      bare.SetFat(2, bare.BadCluster());
    } else {
      // Every free cluster taken by a file (a chain that no entry named would
      // be lost clusters, which the volume check refuses first).
      const std::string filler(bare.FreeClusters() * bare.ClusterBytes(), 'f');
      ASSERT_NE(bare.AddFile(bare.Root(), "FILLER.BIN", filler), 0xFFFF);
      ASSERT_EQ(bare.FreeClusters(), 0u);
    }
    BackUpThenReplace(ProjectVolume(true, false), bare);

    const CommandResult run = Restore({});
    EXPECT_EQ(run.exitCode, 96) << Describe(run);
    EXPECT_EQ(run.out, kBanner);
    // A bad cluster inside a chain is damage that the volume check finds
    // before the write is tried.
    EXPECT_EQ(run.err, damage[0] == 'b' ? "Drive C: is damaged (the chain of \\PROJECTS\\ runs through bad cluster 2); "
                                          "nothing was written. Repair it with fsck.fat\n"
                                        : "Write error 8005 on \\PROJECTS\\\n");
    EXPECT_TRUE(Unchanged()) << "a chain that could not grow changed the image";
  }
}

// --- damaged directories and backup files ---------------------------------

// Where every entry of a rewritten directory came from: the live directory
// (as it was, or with its first byte E5h), the saved record (a short entry
// with the fields that the restore puts in), or zero bytes.
void ExpectNothingUndefined(const std::vector<std::string>& before, const std::vector<std::string>& after,
                            const kit::Entry* saved, size_t savedCount) {
  std::set<std::string> live(before.begin(), before.end());
  std::set<std::string> liveTails;
  for (const std::string& e : before) liveTails.insert(e.substr(1));
  std::set<std::string> savedKeys;
  std::set<std::string> savedWhole;
  for (size_t i = 0; i < savedCount; ++i) {
    const std::string e = Entry32(saved[i].data());
    savedWhole.insert(e);
    savedKeys.insert(e.substr(0, 11) + e.substr(12, 2) + e.substr(20, 2));
  }
  for (size_t i = 0; i < after.size(); ++i) {
    const std::string& e = after[i];
    const bool known = e == std::string(32, '\0') || live.count(e) || savedWhole.count(e) ||
                       (static_cast<uint8_t>(e[0]) == 0xE5 && liveTails.count(e.substr(1))) ||
                       savedKeys.count(e.substr(0, 11) + e.substr(12, 2) + e.substr(20, 2));
    EXPECT_TRUE(known) << "entry " << i << " holds bytes from nowhere";
  }
}

TEST_F(ConformanceRestoreTest, TwoLiveEntriesOfOneShortNameShareOneSavedGroup) {
  FatImage named(FatParams::Floppy1440());
  named.AddFile(named.Root(), "DUPLIC~1.TXT", "first", u"Duplicate name.txt");
  FatImage bare(FatParams::Floppy1440());
  bare.AddFile(bare.Root(), "DUPLIC~1.TXT", "first");
  bare.AddFile(bare.Root(), "DUPLIC~1.TXT", "second");
  bare.AddFile(bare.Root(), "OTHER.TXT", "third");
  BackUpThenReplace(named, bare);
  const std::vector<std::string> before = DirectorySpace(image(), "\\");

  const CommandResult run = Restore({"/force"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out, kBanner + "Renamed 1 file in \\\n\nRenamed 1 file from 1 directory overall.\n");

  // The group once, in front of the first entry; the second entry and the
  // third file follow unchanged; then zeros.
  const std::vector<std::string> after = DirectorySpace(image(), "\\");
  const std::vector<Entry> group = kit::MakeGroup(u"Duplicate name.txt", kit::Entry{});
  const size_t slots = group.size() - 1;
  for (size_t i = 0; i < slots; ++i) EXPECT_EQ(static_cast<uint8_t>(after[i][11]), 0x0F) << i;
  EXPECT_EQ(after[slots].substr(0, 11), "DUPLIC~1TXT");
  EXPECT_EQ(after[slots + 1], before[1]);
  EXPECT_EQ(after[slots + 2], before[2]);
  for (size_t i = slots + 3; i < after.size(); ++i) EXPECT_EQ(after[i], std::string(32, '\0')) << i;
  EXPECT_EQ(LongNames(image(), "\\"), (std::vector<std::string>{"Duplicate name.txt"}));
}

TEST_F(ConformanceRestoreTest, ARecordWithTwoGroupsOfOneShortNameLeavesZerosNotUndefinedEntries) {
  FatImage bare(FatParams::Floppy1440());
  bare.AddFile(bare.Root(), "TWICE.TXT", "only one file");
  bare.AddFile(bare.Root(), "AFTER.TXT", "after it");
  // Old bytes after the end marker, which the program reads with the
  // directory and gives back to its memory when it trims the image. They
  // lie in the root's first sector, the one its rewrite ends in.
  for (uint32_t i = 3; i < 16; ++i) std::fill_n(bare.EntryAt(bare.Root(), i), 32, uint8_t{'G'});
  UseVolume(bare);
  const std::vector<std::string> before = DirectorySpace(image(), "\\");
  // Both groups carry the live file's short entry.
  Entry shortEntry;
  std::copy(before[0].begin(), before[0].end(), shortEntry.begin());
  const std::vector<Entry> first = kit::MakeGroup(u"First saved name.txt", shortEntry);
  const std::vector<Entry> second =
      kit::MakeGroup(u"Second saved name, longer than the first.txt", shortEntry);
  std::vector<Entry> saved = first;
  saved.insert(saved.end(), second.begin(), second.end());
  UseBackupFile(BackupFileWriter().Record("\\", saved));

  const CommandResult run = Restore({"/force"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out, kBanner + "Renamed 1 file in \\\n\nRenamed 1 file from 1 directory overall.\n");

  const std::vector<std::string> after = DirectorySpace(image(), "\\");
  ExpectNothingUndefined(before, after, saved.data(), saved.size());
  // The first group, the file, the other file; the room counted for the
  // second group is zero: end markers.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(after[i], Entry32(first[i].data())) << i;
  EXPECT_EQ(after[first.size()], before[1]);
  for (size_t i = first.size() + 1; i < after.size(); ++i) EXPECT_EQ(after[i], std::string(32, '\0')) << i;
  EXPECT_EQ(LongNames(image(), "\\"), (std::vector<std::string>{"First saved name.txt"}));
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

// Records that give nothing to put back leave the volume as it is and say
// nothing but the summary.
TEST_F(ConformanceRestoreTest, BrokenCutOrEmptyRecordsChangeNothing) {
  FatImage bare(FatParams::Floppy1440());
  const Dir sub = bare.AddDirectory(bare.Root(), "SUB");
  bare.AddFile(bare.Root(), "BROKEN.TXT", "a file");
  bare.AddFile(sub, "INNER.TXT", "inside");
  UseVolume(bare);
  Entry shortEntry;
  const std::vector<std::string> root = DirectorySpace(image(), "\\");
  std::copy(root[1].begin(), root[1].end(), shortEntry.begin());
  Entry inner;
  const std::vector<std::string> subEntries = DirectorySpace(image(), "\\SUB\\");
  std::copy(subEntries[2].begin(), subEntries[2].end(), inner.begin());

  std::vector<Entry> brokenGroup = kit::MakeGroup(u"A name of three slots, one of them lost", shortEntry);
  ASSERT_EQ(brokenGroup.size(), 4u);
  brokenGroup.erase(brokenGroup.begin() + 2);  // slots 43h, 02h, then the short entry
  Entry deletedShort = shortEntry;
  deletedShort[0] = kit::kDeletedMark;
  const BackupFileWriter withSub =
      BackupFileWriter().Record("\\", {}).Record("\\SUB\\", kit::MakeGroup(u"Inner file.txt", inner));

  struct Damage {
    const char* label;
    std::string file;
  };
  const Damage damages[] = {
      {"broken group", BackupFileWriter().Record("\\", brokenGroup).AsString()},
      {"group of a deleted entry",
       BackupFileWriter().Record("\\", kit::MakeGroup(u"Gone.txt", deletedShort)).AsString()},
      {"empty record", BackupFileWriter().Record("\\", {}).AsString()},
      // The subdirectory's record ends inside its entries: they read as zeros.
      {"record cut short", std::string(withSub.AsString(), 0, withSub.bytes().size() - 5)},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.label);
    WriteHostFile(backupFile(), d.file);
    const CommandResult run = RestoreReadOnly({"/force"});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    // The root's record leads to SUB, which counts with or without one.
    EXPECT_EQ(run.out, kBanner + "\nRenamed 0 files from 2 directories overall.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Unchanged());
  }
}

}  // namespace
}  // namespace nk::test
