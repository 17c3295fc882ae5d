// SPDX-License-Identifier: GPL-3.0-or-later
// The restore writes only to a volume that it has checked whole: a damaged
// volume of any kind ends the run with exit code 96 and one line naming the
// first problem, the image byte for byte as it was. Saved groups that are not
// sound are not written. Two restores of one image at once: the lock keeps
// the second out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "backup_file_writer.h"
#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;
using kit::Dir;
using kit::FatImage;
using kit::FatParams;

// The volume of every case: README.TXT (cluster 2) in the root, SUB
// (cluster 3) holding NOTE.TXT (clusters 4 to 6); with long names for the
// backup, without them for the restore.
struct Volume {
  FatImage image{FatParams::Floppy1440()};
  uint16_t readme = 0, sub = 0, note = 0;
};

Volume MakeVolume(bool longNames) {
  Volume v;
  v.readme = v.image.AddFile(v.image.Root(), "README.TXT", "hello", longNames ? u"Read me please.txt" : u"");
  const Dir sub = v.image.AddDirectory(v.image.Root(), "SUB", longNames ? u"Sub folder" : u"");
  v.sub = sub.cluster;
  v.note = v.image.AddFile(sub, "NOTE.TXT", std::string(1500, 'n'), longNames ? u"A longer note.txt" : u"");
  return v;
}

const char* kAdvice = "); nothing was written. Repair it with fsck.fat\n";

class VolumeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    ASSERT_TRUE(MakeVolume(true).image.Save(image()));
    const CommandResult backup = RunNamekeep({"-i", image(), "C:"}, work());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  }
  std::string work() const { return dir.File("work"); }
  std::string image() const { return dir.File("volume.img"); }
  CommandResult Restore(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-i", image(), "C:", "/r"};
    args.insert(args.end(), more.begin(), more.end());
    return RunNamekeep(args, work());
  }

  TempDir dir;
};

struct DamageCase {
  std::string name;
  std::function<void(Volume&)> damage;
  std::string problem;
  size_t cutTo = 0;  // the image file cut to this many bytes, 0: whole
};

TEST_F(VolumeCheckTest, ADamagedVolumeIsNotWritten) {
  const std::vector<DamageCase> cases = {
      {"FAT copies differ", [](Volume& v) { v.image.SetFatIn(1, 100, 0x0FFF); },
       "the FAT copies differ at cluster 100"},
      {"a directory's chain runs into a file's clusters", [](Volume& v) { v.image.SetFat(v.sub, v.note); },
       "clusters of \\SUB\\ are also used by \\SUB\\NOTE.TXT"},
      {"a chain into a free cluster", [](Volume& v) { v.image.SetFat(v.note + 2, 200); },
       "the chain of \\SUB\\NOTE.TXT runs through free cluster 200"},
      {"a cluster beyond the volume", [](Volume& v) { v.image.SetFat(v.note + 2, 0x0F00); },
       "the chain of \\SUB\\NOTE.TXT leaves the volume at cluster 3840"},
      {"a cycle", [](Volume& v) { v.image.SetFat(v.note + 2, v.note); },
       "the chain of \\SUB\\NOTE.TXT runs in a cycle"},
      {"a bad .. entry",
       [](Volume& v) {
         kit::ShortEntryFields fields = FatImage::DirectoryFields();
         fields.firstCluster = v.note;
         v.image.PutEntry(Dir{v.sub}, 1, kit::MakeShortEntry(kit::MakeShortName(".."), fields));
       },
       "\\SUB\\ does not start with its . and .. entries"},
      {"a missing . entry",
       [](Volume& v) { v.image.PutEntry(Dir{v.sub}, 0, kit::MakeShortEntry(kit::MakeShortName("DOT"))); },
       "\\SUB\\ does not start with its . and .. entries"},
      {"a directory named twice",
       [](Volume& v) {
         kit::ShortEntryFields fields = FatImage::DirectoryFields();
         fields.firstCluster = v.sub;
         v.image.AppendEntry(v.image.Root(), kit::MakeShortEntry(kit::MakeShortName("TWIN"), fields));
       },
       "clusters of \\SUB\\ are also used by \\TWIN\\"},
      {"a lying root-entry count",
       [](Volume& v) {
         v.image.bytes()[17] = 448 & 0xFF;
         v.image.bytes()[18] = 448 >> 8;
       },
       "\\SUB\\ does not start with its . and .. entries"},
      {"a file's chain cut short", [](Volume& v) { v.image.SetFat(v.note + 1, 0x0FFF); },
       "the chain of \\SUB\\NOTE.TXT holds 2 clusters for its 1500 bytes"},
      {"a layout past the image", [](Volume&) {}, "its last sector 2879 lies past the end of the disk",
       1440 * 1024 / 2},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v = MakeVolume(false);
    c.damage(v);
    ASSERT_TRUE(v.image.Save(image()));
    if (c.cutTo != 0) fs::resize_file(image(), c.cutTo);
    const std::string before = ReadHostFile(image());
    const CommandResult run = Restore();
    EXPECT_EQ(run.exitCode, 96) << Describe(run);
    EXPECT_EQ(run.err, "Drive C: is damaged (" + c.problem + kAdvice);
    EXPECT_EQ(ReadHostFile(image()) == before, true) << "the image changed";
  }
}

// A directory whose chain damage has led from its first cluster into a
// file's clusters loses its second cluster, and the file's entry with it:
// the file's data would look like the directory's entries. The clusters
// left behind are lost clusters, and the volume is not written.
TEST_F(VolumeCheckTest, ADirectoryLedIntoAFileWhoseEntryItLostIsNotWritten) {
  FatImage image(FatParams::Floppy1440());
  image.AddFile(image.Root(), "README.TXT", "hello");
  const Dir sub = image.AddDirectory(image.Root(), "SUB");
  for (int i = 0; i < 14; ++i) image.AddFile(sub, "F" + std::to_string(i) + ".TXT", "");
  const uint16_t note = image.AddFile(sub, "NOTE.TXT", std::string(1500, 'n'));
  const std::vector<uint16_t> chain = image.Chain(sub.cluster);
  ASSERT_EQ(chain.size(), 2u);
  image.SetFat(sub.cluster, note);
  ASSERT_TRUE(image.Save(this->image()));
  const std::string before = ReadHostFile(this->image());
  const CommandResult run = Restore();
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err, "Drive C: is damaged (cluster " + std::to_string(chain[1]) +
                         " is in use but belongs to no file (1 such cluster)" + kAdvice);
  EXPECT_TRUE(ReadHostFile(this->image()) == before);
}

// A directory's old entries after its end marker (a compacting 8.3-only
// tool leaves them) are not damage.
TEST_F(VolumeCheckTest, OldEntriesAfterTheEndMarkerAreNotDamage) {
  Volume v = MakeVolume(false);
  v.image.PutEntry(Dir{v.sub}, 5, kit::MakeShortEntry(kit::MakeShortName("OLD.TXT"), [] {
                     kit::ShortEntryFields fields;
                     fields.firstCluster = 0x0F00;
                     return fields;
                   }()));
  ASSERT_TRUE(v.image.Save(image()));
  const CommandResult run = Restore();
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

// Boot sectors that lie in ways the check cannot see: a root-entry count
// larger than the root area was made with, on a volume without
// subdirectories (there are no "." and ".." entries to find shifted); a
// cluster size larger than the one formatted, where the only subdirectory
// starts at cluster 2 (whose first sector the lie leaves in place) and no
// file is longer than a cluster. The end of the claimed root, or of the
// claimed cluster 2, is then file data. A rewrite ends with the sector that
// takes its end marker, so the files are kept: with the true field put back,
// the image is the one backed up. Where a file is longer than a cluster, its
// chain gives the cluster size's lie away.
TEST(LyingBootSectorTest, ALieTheCheckCannotSeeCostsNoFileData) {
  struct LieCase {
    std::string name;
    bool subdirectory;
    size_t field;  // the boot-sector byte that lies
    uint8_t lie;
    size_t fileBytes;
    std::string problem;  // empty: the restore goes ahead
  };
  const LieCase cases[] = {
      {"root-entry count 224 claimed as 448", false, 18, 448 >> 8, 4096, ""},
      {"1 sector per cluster claimed as 2", true, 13, 2, 300, ""},
      {"1 sector per cluster claimed as 2, files of 8 sectors", true, 13, 2, 4096,
       "the chain of \\SUB\\FILE1.DAT holds 8 clusters for its 4096 bytes"},
  };
  for (const LieCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string work = dir.File("work");
    const std::string img = dir.File("volume.img");
    fs::create_directories(work);
    auto makeVolume = [&c](bool longNames) {
      FatImage image(FatParams::Floppy1440());
      const Dir sub = c.subdirectory ? image.AddDirectory(image.Root(), "SUB", longNames ? u"A sub folder" : u"")
                                     : image.Root();
      for (int i = 0; i < 4; ++i) {
        const std::string name = "FILE" + std::to_string(i) + ".DAT";
        const std::u16string longName = u"A file with a long name " + std::u16string(1, u'0' + i) + u".dat";
        image.AddFile(i % 2 == 0 ? image.Root() : sub, name, std::string(c.fileBytes, static_cast<char>('a' + i)),
                      longNames ? longName : u"");
      }
      return image;
    };
    const FatImage named = makeVolume(true);
    ASSERT_TRUE(named.Save(img));
    const std::string original = ReadHostFile(img);
    const CommandResult backup = RunNamekeep({"-i", img, "C:"}, work);
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);

    FatImage stripped = makeVolume(false);
    if (c.subdirectory) {
      ASSERT_EQ(stripped.Chain(2).size(), 1u) << "SUB starts at cluster 2";
    }
    stripped.bytes()[c.field] = c.lie;
    ASSERT_TRUE(stripped.Save(img));
    const std::string before = ReadHostFile(img);
    const CommandResult run = RunNamekeep({"-i", img, "C:", "/r", "/force"}, work);
    if (!c.problem.empty()) {
      EXPECT_EQ(run.exitCode, 96) << Describe(run);
      EXPECT_EQ(run.err, "Drive C: is damaged (" + c.problem + kAdvice);
      EXPECT_TRUE(ReadHostFile(img) == before) << "the image changed";
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << Describe(run);
    const std::string renamed = c.subdirectory ? "Renamed 5 files from 2 directories overall."
                                               : "Renamed 4 files from 1 directory overall.";
    EXPECT_NE(run.out.find(renamed), std::string::npos) << run.out;

    std::string restored = ReadHostFile(img);
    ASSERT_EQ(restored.size(), original.size());
    restored[c.field] = original[c.field];
    // The files' clusters: after SUB's one cluster, or from cluster 2.
    const size_t files = (size_t{stripped.RootSector() + stripped.RootSectors()} + (c.subdirectory ? 1 : 0)) * 512;
    EXPECT_TRUE(restored.compare(files, std::string::npos, original, files, std::string::npos) == 0)
        << "file data changed";
    EXPECT_TRUE(restored == original) << "the directories differ from the ones backed up";
  }
}

// The FAT copies are the same before any growth: a cluster free in copy 1
// but taken in copy 2 is never handed to a growing directory, because the
// check refuses the volume first.
TEST_F(VolumeCheckTest, GrowthNeverTakesAClusterTakenInAnotherCopy) {
  Volume v = MakeVolume(false);
  const uint16_t next = static_cast<uint16_t>(v.note + 3);
  ASSERT_EQ(v.image.GetFat(next, 0), 0);
  v.image.SetFatIn(1, next, 0x0FFF);
  ASSERT_TRUE(v.image.Save(image()));
  const std::string before = ReadHostFile(image());
  const CommandResult run = Restore();
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err,
            "Drive C: is damaged (the FAT copies differ at cluster " + std::to_string(next) + kAdvice);
  EXPECT_TRUE(ReadHostFile(image()) == before);
}

// fsck.fat's repair of a cross-linked volume gives one that the check
// passes, and the restore then leaves it clean.
TEST_F(VolumeCheckTest, ACrossLinkedVolumeRepairedByFsckRestoresCleanly) {
  Volume v = MakeVolume(false);
  v.image.SetFat(v.readme, v.note + 1);  // README.TXT runs into NOTE.TXT's second cluster
  ASSERT_TRUE(v.image.Save(image()));
  const CommandResult refused = Restore();
  ASSERT_EQ(refused.exitCode, 96) << Describe(refused);
  EXPECT_EQ(refused.err, "Drive C: is damaged (clusters of \\README.TXT are also used by \\SUB\\NOTE.TXT" +
                             std::string(kAdvice));
  const CommandResult repair = RunCommand({"fsck.fat", "-a", "-w", image()});
  ASSERT_TRUE(repair.exitCode == 0 || repair.exitCode == 1) << Describe(repair);
  ASSERT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
  // The repair cut NOTE.TXT short: /force renames it whatever its size now.
  const CommandResult run = Restore({"/force"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.out.find("Renamed 3 files from 2 directories overall."), std::string::npos) << run.out;
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
}

// --- saved groups that are not sound ------------------------------------

struct GroupCase {
  std::string name;
  std::function<void(Entries&)> damage;  // the slots of README.TXT's group, then its short entry
  std::string shown = "README.TXT";      // the name the /v line gives; empty: no group is found at all
};

TEST_F(VolumeCheckTest, SavedGroupsThatAreNotSoundAreNotWritten) {
  const RawEntry readme = ShortEntry("README  TXT", {.size = 5});
  const std::vector<GroupCase> cases = {
      {"a wrong checksum", [](Entries& g) { g[1][13] ^= 0x01; }},
      {"a cluster field", [](Entries& g) { g[0][26] = 0x05; }},
      {"a slot type", [](Entries& g) { g[1][12] = 0x01; }},
      {"no last-slot bit on the first", [](Entries& g) { g[0][0] &= 0x3F; }, ""},
      {"the last-slot bit on a later slot", [](Entries& g) { g[1][0] |= 0x40; }},
      {"a reserved sequence bit", [](Entries& g) { g[0][0] |= 0x80; }},
      {"slots out of order", [](Entries& g) { std::swap(g[0][0], g[1][0]); }},
      {"a group start without slots", [](Entries& g) { g = {g.back()}, g[0][0] = 0x40, g[0][11] = 0x0F; },
       "(no short entry)"},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeVolume(false).image.Save(image()));
    Entries group = Group("Read me please.txt", readme);
    ASSERT_EQ(group.size(), 3u);
    c.damage(group);
    WriteHostFile(work() + "/BACKUP.LFN", [&] {
      const std::vector<uint8_t> bytes = BackupFileWriter().Record("\\", group).bytes();
      return std::string(bytes.begin(), bytes.end());
    }());
    const std::string before = ReadHostFile(image());
    const CommandResult run = Restore({"/v"});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::string line = "  Damaged LFN entries for " + c.shown + " not restored\n";
    EXPECT_EQ(run.out.find(line) != std::string::npos, !c.shown.empty()) << run.out;
    EXPECT_NE(run.out.find("Renamed 0 files from 2 directories overall."), std::string::npos) << run.out;
    EXPECT_TRUE(ReadHostFile(image()) == before) << "nothing written";
    EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
  }
}

// --- two restores at once ----------------------------------------------

// The first restore holds the image while it waits for an answer; the
// second is refused by the lock and writes nothing; the first then ends
// with the image right.
TEST_F(VolumeCheckTest, OfTwoRestoresAtOnceTheLockRefusesOne) {
  ASSERT_TRUE(MakeVolume(false).image.Save(image()));
  const std::string fifo = dir.File("answers");
  const std::string script =
      "set -u; mkfifo '" + fifo + "'; cd '" + work() + "'; '" + NAMEKEEP_BINARY + "' -i '" + image() +
      "' C: /r /p <'" + fifo + "' >first.out 2>first.err & first=$!; exec 3>'" + fifo +
      "'; for i in $(seq 200); do grep -q Rename first.err first.out 2>/dev/null && break; sleep 0.05; done; "
      "'" +
      NAMEKEEP_BINARY + "' -i '" + image() + "' C: /r >second.out 2>second.err; echo second=$?; " +
      "printf 'y\\ny\\ny\\ny\\ny\\ny\\n' >&3; exec 3>&-; wait $first; echo first=$?";
  const CommandResult run = RunCommand({"bash", "-c", script});
  EXPECT_NE(run.out.find("first=0"), std::string::npos)
      << Describe(run) << ReadHostFile(work() + "/first.err");
  EXPECT_NE(run.out.find("second=96"), std::string::npos) << Describe(run);
  const std::string second = ReadHostFile(work() + "/second.err");
  EXPECT_NE(second.find("Warning:  unable to lock drive C:"), std::string::npos) << second;
  EXPECT_NE(second.find("Write error "), std::string::npos) << second;
  EXPECT_TRUE(FsckFat(image()).clean()) << Describe(FsckFat(image()).run);
  const CommandResult names = RunNamekeep({"-i", image(), "C:", "/f", "CHECK.LFN"}, work());
  ASSERT_EQ(names.exitCode, 0) << Describe(names);
  EXPECT_EQ(ReadHostFile(work() + "/CHECK.LFN"), ReadHostFile(work() + "/BACKUP.LFN"))
      << "every long name back, once";
}

}  // namespace
}  // namespace nk::test
