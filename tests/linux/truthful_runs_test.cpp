// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux subcommands end to end where a run could say more than it did:
// damaged backup files, backups of other volumes and folders, files edited
// after the strip, directories that cannot grow, interrupted runs, images
// cut short, images the user may only read. Every image is made by mkfs.fat
// and mtools, every result checked with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

// Drives the namekeep binary and compares its exit code, stdout, stderr and the image bytes with
// exact expected values. A typical test builds a volume, takes a backup while the long names are
// still there, strips them, damages or limits something, and then runs a subcommand against what
// is left. That order matters: the backup needs the long names, and mtools can reach a file by its
// long path only until the strip. The stripped image's bytes are often kept in a string, so that a
// refused or interrupted run can be shown to have written nothing. Helpers further down fill
// directories, switch to a second user or run the binary under strace.
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// UTF-8 text as characters (none of the tests' text is wide).
std::u32string CharsOf(const std::string& text) {
  // Only the length of the result means anything: for each character the lead byte is stored, not
  // the code point. É is C3 89; C3 is kept, 89 matches the continuation pattern 10xxxxxx and is
  // skipped, so two bytes count as one.
  std::u32string chars;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) chars.push_back(byte);
  }
  return chars;
}

// Four directories, eight long names.
class TruthfulRuns : public ::testing::Test {
 protected:
  // The counts in the tests come from this tree. The root holds four long names (two folders, two
  // files), My Documents two (Letters and a file), Letters one and Sub folder 1 one: 8 names in 4
  // directories. Adding a file here changes most expected messages below.
  void SetUp() override {
    image_ = dir_.File("disk.img");
    ASSERT_TRUE(MakeFat16(image_, 16384));
    // Parents stand before their children, since Letters can be made only once My Documents
    // exists.
    for (const char* folder : {"/My Documents", "/My Documents/Letters", "/Sub folder 1"}) ASSERT_TRUE(Mmd(image_, folder));
    for (const char* path : {"/Straße nach Köln.doc", "/Ελληνικά.txt", "/My Documents/日本語.txt",
                             "/My Documents/Letters/Letter to the bank.txt", "/Sub folder 1/Notes for today.txt"})
      ASSERT_TRUE(PutFile(image_, dir_.path(), path, std::string("content of ") + path));
  }

  // The temporary directory is the working directory, so a bare name such as bad.lfn and the
  // default BACKUP.LFN are both found there, where File() looks for them too.
  CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunNamekeep(args, dir_.path(), input, kUtf8);
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Strips through the library call, not through the binary, so a test of restore or verify does
  // not depend on another run of the program.
  void Strip() { ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok); }

  // gtest builds a new fixture for each test, so no test sees the images or backup files of
  // another.
  TempDir dir_;
  std::string image_;
};

// --- damaged backup files -----------------------------------------------------

TEST_F(TruthfulRuns, ADamagedBackupFileIsRefusedBeforeAnythingIsWritten) {
  // The backup must come before Strip(), while the image still has names to save.
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const std::string good = ReadHostFile(File("BACKUP.LFN"));
  ASSERT_GT(good.size(), 200u);
  // The detour through uint8_t matters where char is signed: a byte of 0x80 or more would
  // otherwise turn into a huge size_t.
  const auto byteAt = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(good[at])); };
  // Size of the first record: one length byte, the path, a two-byte count with the low byte first,
  // then 32 bytes for each counted entry. With a path of length 1 and a count of 5 this gives 3 +
  // 1 + 160 = 164.
  const size_t firstRecord = 3 + byteAt(0) + 32 * (byteAt(1 + byteAt(0)) | byteAt(2 + byteAt(0)) << 8);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(17);
  std::string noise(5000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  // Byte 0 is the path's length, so the seven bytes after it are what is read as the path.
  noise[0] = 7;  // a path that does not begin with a backslash
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Four directories make four records. Without the last byte three are whole; two bytes past the
  // first record leave one whole; two bytes in all leave none. The \AB case is complete by the
  // arithmetic above (3 + 3 + 0 = 6 bytes) and must still be refused, as must a good file with
  // four zero bytes after its last record.
  const Case cases[] = {
      {good.substr(0, good.size() - 1), "bad.lfn is cut short after 3 records"},
      {good.substr(0, firstRecord + 2), "bad.lfn is cut short after 1 record"},
      {good.substr(0, 2), "bad.lfn is cut short after 0 records"},
      {noise, "bad.lfn is not a namekeep backup file"},
      {std::string("\x03\\AB\x00\x00", 6), "bad.lfn is not a namekeep backup file"},
      {good + std::string(4, '\0'), "bad.lfn is not a namekeep backup file"},
  };
  for (const Case& c : cases) {
    WriteHostFile(File("bad.lfn"), c.bytes);
    // The first list spells out its type so that the loop's element type can be deduced; the bare
    // lists after it convert to that type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", image_, "-y", "-f", "bad.lfn"},
          {"restore", image_, "-y", "--dry-run", "-f", "bad.lfn"},
          {"verify", image_, "-f", "bad.lfn"},
          {"list", "bad.lfn"}}) {
      const CommandResult r = Run(args);
      // Exit code 3 stands for a backup file that cannot be used, the same for reading and writing
      // subcommands.
      EXPECT_EQ(r.exitCode, 3) << args[0] << " " << c.message << Describe(r);
      EXPECT_EQ(r.err, "namekeep: " + c.message + "\n") << args[0];
      EXPECT_EQ(r.out, "") << args[0];
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images in full on a failure.
    EXPECT_TRUE(ReadHostFile(image_) == stripped) << c.message;
  }
  // A whole file and an empty one are backup files.
  WriteHostFile(File("empty.lfn"), "");
  // An empty file has zero records and nothing cut off, so it is accepted where two stray bytes
  // are not.
  EXPECT_EQ(Run({"list", "empty.lfn"}).exitCode, 0);
  // This restore reads the default BACKUP.LFN and works on an image that the refusals above left
  // stripped.
  EXPECT_EQ(Run({"restore", image_, "-y"}).exitCode, 0);
}

// --- what the backup found --------------------------------------------------------

TEST_F(TruthfulRuns, RestoreAndVerifySayHowManySavedNamesFoundNoFile) {
  // A floppy's backup over this hard disk: none of its names is here.
  const std::string floppy = File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  for (const char* name : {"/Floppy letter one.txt", "/Floppy letter two.txt", "/Floppy letter three.txt"})
    ASSERT_TRUE(PutFile(floppy, dir_.path(), name, "floppy"));
  // The floppy gets its own backup name, because BACKUP.LFN is needed for the hard disk's backup
  // further down.
  ASSERT_EQ(Run({"backup", floppy, "-o", "floppy.lfn"}).exitCode, 0);
  const CommandResult other = Run({"verify", image_, "-f", "floppy.lfn"});
  // Exit code 0 although no name was found: verify returns 1 when a restore would put something
  // back, and here there is nothing to put back.
  EXPECT_EQ(other.exitCode, 0) << Describe(other);
  EXPECT_NE(other.err.find("namekeep: 3 of 3 saved long names found no file\n"), std::string::npos) << other.err;
  // Its own backup, with one file gone and a folder removed since.
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  // Both deletions go before Strip(), as mtools finds these entries by their long names.
  ASSERT_EQ(Mtools("mdel", image_, {"::/Ελληνικά.txt"}).exitCode, 0);
  ASSERT_EQ(Mtools("mdeltree", image_, {"::/Sub folder 1"}).exitCode, 0);
  Strip();
  const CommandResult verify = Run({"verify", image_});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  // Three are missing: the deleted file, the removed folder's own name in the root, and the file
  // that was inside that folder.
  EXPECT_NE(verify.err.find("namekeep: 3 of 8 saved long names found no file\n"), std::string::npos) << verify.err;
  const CommandResult restore = Run({"restore", image_, "-y"});
  EXPECT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(restore.err, "namekeep: 3 of 8 saved long names found no file\n");
  // Five of the eight are left: two in the root, two in My Documents and one in Letters, hence
  // three directories.
  EXPECT_EQ(restore.out, "restored 5 long names in 3 directories\n");
  // With -q the count of missing names is silenced too, even though the same three are still
  // missing.
  EXPECT_EQ(Run({"restore", image_, "-y", "-q"}).err, "");
  // A backup that matches the volume: nothing to say.
  ASSERT_EQ(Run({"backup", image_, "-y", "-o", "now.lfn"}).exitCode, 0);
  const CommandResult now = Run({"verify", image_, "-f", "now.lfn"});
  // The whole of stderr is compared, so a line about missing names would fail here. The new backup
  // was taken after the restore and holds just what the volume holds.
  EXPECT_EQ(now.err, "namekeep: restore -y would change nothing (3 directories checked)\n");
}

TEST_F(TruthfulRuns, TheNamesThatFoundNoFileAreCountedInTheRunsScopeAlone) {
  // One file gone and a folder removed since the backup: of the root's four
  // names two find no file, and the removed folder's record is never reached.
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  ASSERT_EQ(Mtools("mdel", image_, {"::/Ελληνικά.txt"}).exitCode, 0);
  ASSERT_EQ(Mtools("mdeltree", image_, {"::/Sub folder 1"}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // empty: none
  };
  // Skipping My Documents leaves out its two names and the one in Letters, so 8 becomes 5; its own
  // name stays in the count because it lies in the root. Without recursion only the root's four
  // names count, two of them missing. With My Documents as the starting point all three names are
  // found, so no line is expected.
  const Case cases[] = {
      {{"restore", image_, "-y"}, "3 of 8"},
      {{"restore", image_, "-y", "--dry-run"}, "3 of 8"},
      {{"restore", image_, "-y", "--skip", "/My Documents"}, "3 of 5"},
      {{"verify", image_, "--skip", "/My Documents"}, "3 of 5"},
      {{"restore", image_, "-y", "--no-recurse"}, "2 of 4"},
      {{"restore", image_, "-y", "/My Documents"}, ""},
      {{"restore", image_, "-y", "-q"}, ""},
  };
  for (const Case& c : cases) {
    // A restore that is no dry run puts names back, so each case starts again from the same
    // stripped bytes.
    WriteHostFile(image_, stripped);
    const CommandResult r = Run(c.args);
    // The cases mix subcommands: verify ends with 1 when names would be put back, a restore with
    // 0.
    EXPECT_LE(r.exitCode, 1) << Describe(r);
    const std::string line = "namekeep: " + c.line + " saved long names found no file\n";
    if (c.line.empty()) {
      EXPECT_EQ(r.err.find("found no file"), std::string::npos) << c.args[2] << r.err;
    } else {
      EXPECT_NE(r.err.find(line), std::string::npos) << c.args[2] << " " << c.line << ": " << r.err;
    }
  }
}

TEST_F(TruthfulRuns, WithoutAPathAFoldersBackupRestoresWhereItWasTaken) {
  // The backup starts at the folder, so its records cover My Documents and Letters but not the
  // root.
  ASSERT_EQ(Run({"backup", image_, "/My Documents", "-o", "md.lfn"}).exitCode, 0);
  const std::string before = MdirWithoutFreeSpace(MdirAll(image_));
  Strip();
  const CommandResult verify = Run({"verify", image_, "-f", "md.lfn"});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  // The folder's own long name lies in the root's record, not in this backup.
  EXPECT_NE(verify.out.find("/MYDOCU~1/Letters/Letter to the bank.txt: would put back\n"), std::string::npos) << verify.out;
  const CommandResult restore = Run({"restore", image_, "-y", "-f", "md.lfn"});
  EXPECT_EQ(restore.exitCode, 0) << Describe(restore);
  // The three names are Letters and the Japanese file name in My Documents, and the letter inside
  // Letters.
  EXPECT_EQ(restore.out, "restored 3 long names in 2 directories\n");
  const std::string after = MdirAll(image_);
  EXPECT_NE(after.find("Letter to the bank.txt"), std::string::npos) << after;
  EXPECT_NE(after.find("日本語.txt"), std::string::npos) << after;
  EXPECT_TRUE(FsckFat(image_).clean());
  // A PATH given still rules: the root has no record in this backup.
  const CommandResult root = Run({"restore", image_, "/", "-y", "-f", "md.lfn"});
  // One directory is counted because the root was visited, but with no record for it there is no
  // name to restore.
  EXPECT_EQ(root.out, "restored 0 long names in 1 directory\n") << Describe(root);
}

TEST_F(TruthfulRuns, AFileWrittenAfterTheBackupKeepsItsNewerWriteTime) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // Edited later (2004 rather than 2001), its size the same.
  const std::string edited = File("edited.txt");
  // Same text as SetUp() wrote, so that changing one letter below leaves the length alone. A
  // difference in size then cannot be what tells the two versions apart.
  WriteHostFile(edited, std::string("content of ") + "/Sub folder 1/Notes for today.txt");
  std::string text = ReadHostFile(edited);
  text[0] = 'C';
  WriteHostFile(edited, text);
  RunOptions later;
  // SOURCE_DATE_EPOCH fixes the time that mtools writes: 1100000000 is 2004-11-09 in UTC. TZ keeps
  // the day from shifting with the machine's time zone.
  later.env = {"MTOOLS_SKIP_CHECK=1", "SOURCE_DATE_EPOCH=1100000000", "TZ=UTC", "LC_ALL=C.UTF-8"};
  // After the strip the file is reached by its short path. The option -o overwrites it without a
  // question that nobody would answer.
  ASSERT_EQ(RunCommand({"mcopy", "-o", "-i", image_, edited, "::/SUBFOL~1/NOTESF~1.TXT"}, later).exitCode, 0);
  const auto dateOf = [&](const std::string& dosPath) { return Mtools("mdir", image_, {dosPath}).out; };
  // Checks the premise: if mcopy had not set the later date, the checks below would prove nothing
  // about keeping it.
  ASSERT_NE(dateOf("::/SUBFOL~1/NOTESF~1.TXT").find("2004-11-09"), std::string::npos);
  const CommandResult verify = Run({"verify", image_, "--json"});
  EXPECT_NE(verify.out.find("its newer write time is kept"), std::string::npos) << verify.out;
  const CommandResult r = Run({"restore", image_, "-y", "-v"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("restored /Sub folder 1/Notes for today.txt (its write time, newer than the saved one, is kept)\n"),
            std::string::npos)
      << r.out;
  // The line break directly after the name shows that a file left alone since the backup gets no
  // remark about its time.
  EXPECT_NE(r.out.find("restored /Ελληνικά.txt\n"), std::string::npos) << r.out;
  const std::string listing = Mtools("mdir", image_, {"::/Sub folder 1"}).out;
  // The long name and the newer date must both be in the listing: restoring the one must not bring
  // back the other.
  EXPECT_NE(listing.find("2004-11-09"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Notes for today.txt"), std::string::npos) << listing;
  EXPECT_TRUE(FsckFat(image_).clean());
}

// --- images the user may only read ---------------------------------------------

// A second user of this machine, made once; false where the tests may not
// make users (not root).
bool OtherUser(uid_t& uid, gid_t& gid) {
  // The account stays on the machine after the run. The id call is tried first, so useradd runs
  // only when the account does not exist yet.
  const std::string name = "namekeep-reader";
  if (RunCommand({"id", "-u", name}).exitCode != 0 &&
      RunCommand({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name}).exitCode != 0)
    return false;
  const CommandResult u = RunCommand({"id", "-u", name});
  const CommandResult g = RunCommand({"id", "-g", name});
  if (u.exitCode != 0 || g.exitCode != 0) return false;
  // The conversion stops at the line break that id prints after the number. Both results are set
  // only on the way to returning true.
  uid = static_cast<uid_t>(std::stoul(u.out));
  gid = static_cast<gid_t>(std::stoul(g.out));
  return true;
}

TEST_F(TruthfulRuns, AReadOnlyCheckWorksOnAnImageTheUserMayOnlyRead) {
  // The permission bits do not hold root back, so as root the check has to be made through another
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root to be made";
  uid_t uid = 0;
  gid_t gid = 0;
  if (!OtherUser(uid, gid)) GTEST_SKIP() << "useradd cannot make a second user here";
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // The second user needs search permission on the directory to reach the image and the binary's
  // working directory at all.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(File("BACKUP.LFN").c_str(), 0444), 0);
  const auto asReader = [&](const std::vector<std::string>& args) {
    // setpriv changes both ids and drops the supplementary groups; a group kept from root could
    // still give the reader more access than the 0444 bits allow. The binary follows env, which
    // sets HOME for it.
    std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                        "--clear-groups", "env", "HOME=/", NAMEKEEP_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.workDir = dir_.path();
    options.env = kUtf8;
    return RunCommand(command, options);
  };
  const CommandResult verify = asReader({"verify", image_, "-f", File("BACKUP.LFN")});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  EXPECT_NE(verify.out.find("/Sub folder 1/Notes for today.txt: would put back\n"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.err, "namekeep: restore -y would put back 8 long names (4 directories checked)\n");
  const CommandResult dry = asReader({"restore", image_, "-y", "--dry-run", "-f", File("BACKUP.LFN")});
  // A dry run ends with 0 where verify, with the same eight names to put back, ends with 1.
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_EQ(dry.out, "would restore 8 long names in 4 directories\n");
  // A restore itself still needs write access, and says so first.
  const CommandResult restore = asReader({"restore", image_, "-y", "-f", File("BACKUP.LFN")});
  // Exit code 5 is also what the tests of a loop device and of an image held open expect: the
  // image may not be written.
  EXPECT_EQ(restore.exitCode, 5) << Describe(restore);
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

TEST_F(TruthfulRuns, VerifyWorksOnAnImageAttachedToALoopDevice) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // With -f --show losetup picks the first free loop device and prints its path, which the message
  // below must name.
  const CommandResult attach = RunCommand({"losetup", "-f", "--show", image_});
  if (attach.exitCode != 0) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const std::string device = attach.out.substr(0, attach.out.find('\n'));
  // All three runs come before the checks and the device is detached straight after them, so the
  // image is not left attached when a check fails.
  const CommandResult verify = Run({"verify", image_});
  const CommandResult dry = Run({"restore", image_, "-y", "--dry-run"});
  const CommandResult restore = Run({"restore", image_, "-y"});
  RunCommand({"losetup", "-d", device});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  EXPECT_EQ(verify.err, "namekeep: restore -y would put back 8 long names (4 directories checked)\n");
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_EQ(dry.out, "would restore 8 long names in 4 directories\n");
  EXPECT_EQ(restore.exitCode, 5) << Describe(restore);
  EXPECT_NE(restore.err.find("in use by the kernel through " + device), std::string::npos) << restore.err;
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

// --- directories that cannot grow -------------------------------------------

// Empty files F0001 ... with 8.3 names (no long name), copied into `dosDir`
// in one mcopy call: they take directory entries and no cluster.
void AddShortNamedFiles(const std::string& image, const std::string& scratch, const std::string& dosDir, int count) {
  // The count is part of the folder's name, which keeps sets of different sizes apart.
  const std::string folder = scratch + "/short" + std::to_string(count);
  std::filesystem::create_directories(folder);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d", i);
    WriteHostFile(folder + "/" + name, "");
    args.push_back(folder + "/" + name);
  }
  // mcopy takes its last argument as the target, so the directory on the image goes after all the
  // files.
  args.push_back("::" + dosDir);
  ASSERT_EQ(Mtools("mcopy", image, args).exitCode, 0);
}

// The free bytes that mdir reports.
uint64_t FreeBytes(const std::string& image) {
  // mdir groups the digits of large numbers, so only the digits between the start of that line and
  // the words are collected: "1 234 567 bytes free" gives 1234567.
  const std::string listing = Mtools("mdir", image, {"::/"}).out;
  const size_t at = listing.find(" bytes free");
  if (at == std::string::npos) return 0;
  // If the words stand on the first line, rfind returns npos and start + 1 wraps to 0, the start
  // of the text.
  size_t start = listing.rfind('\n', at);
  std::string digits;
  for (size_t i = start + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  return digits.empty() ? 0 : std::stoull(digits);
}

// Runs the same tree through two limits. A FAT12 or FAT16 root has a fixed size, while a
// subdirectory can grow as long as the disk has a free cluster, so the first case uses up entries
// and the second uses up clusters. In both, the directory that is not full must get all its names.
TEST_F(TruthfulRuns, ADirectoryThatCannotGrowTakesTheNamesThatFitAndTheRestIsRestored) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      // 13 free entries: the folder's name (one slot) and six names of two.
      {"full root", "namekeep: the root directory is full: 54 long names could not be put back\n"},
      // 10 free entries in the folder's two clusters: five names of two slots.
      {"full disk", "namekeep: the disk is full: 15 long names in /Long folder could not be put back\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool rootFull = std::string(c.what) == "full root";
    const std::string floppy = File("full.img");
    // Both cases use the same file names, so what the first one left must go before the second one
    // starts. For the same reason the backup below is given -y.
    std::filesystem::remove(floppy);
    ASSERT_TRUE(MakeFloppy(floppy));
    ASSERT_TRUE(Mmd(floppy, "/Long folder"));
    // 60 names of two slots in the root, 20 in the folder, which then
    // fills four clusters of 16 entries.
    const std::string tree = File("tree");
    std::filesystem::remove_all(tree);
    std::filesystem::create_directories(tree + "/root");
    std::filesystem::create_directories(tree + "/folder");
    std::vector<std::string> rootFiles;
    std::vector<std::string> folderFiles;
    for (int i = 0; i < 60; ++i) {
      // Counting from 100 keeps every name at 17 characters. A slot holds 13, so each name takes
      // two slots.
      rootFiles.push_back(tree + "/root/Long name " + std::to_string(100 + i) + ".txt");
      WriteHostFile(rootFiles.back(), "x");
    }
    for (int i = 0; i < 20; ++i) {
      folderFiles.push_back(tree + "/folder/Long name " + std::to_string(100 + i) + ".txt");
      WriteHostFile(folderFiles.back(), "y");
    }
    rootFiles.push_back("::/");
    folderFiles.push_back("::/Long folder");
    ASSERT_EQ(Mtools("mcopy", floppy, rootFiles).exitCode, 0);
    ASSERT_EQ(Mtools("mcopy", floppy, folderFiles).exitCode, 0);
    const std::string before = MdirWithoutFreeSpace(MdirAll(floppy));
    ASSERT_EQ(Run({"backup", floppy, "-o", "full.lfn", "-y"}).exitCode, 0);
    // The folder's chain is cut to the two clusters its 22 entries need.
    ASSERT_TRUE(StripLongNames(floppy, rootFull ? StripMode::Compact : StripMode::CompactAndShorten).ok);
    if (rootFull) {
      // 61 of the 224 entries are taken; 150 short names leave 13 free for
      // the 121 slots.
      AddShortNamedFiles(floppy, dir_.path(), "/", 150);
    } else {
      // Then the disk is filled: the folder cannot grow.
      const uint64_t free = FreeBytes(floppy);
      ASSERT_GT(free, 0u);
      WriteHostFile(File("filler.bin"), std::string(free, 'z'));
      ASSERT_EQ(Mtools("mcopy", floppy, {File("filler.bin"), "::/FILLER.BIN"}).exitCode, 0);
      // Free space comes in whole clusters, so a file of exactly that size must bring it to zero.
      // With one cluster left the folder could still grow.
      ASSERT_EQ(FreeBytes(floppy), 0u);
    }
    const std::string stripped = ReadHostFile(floppy);
    const CommandResult verify = Run({"verify", floppy, "-f", "full.lfn"});
    EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
    // verify must foresee the same number of names that the restore then fails to place.
    EXPECT_NE(verify.err.find(rootFull ? "the root directory is full: 54 long names would not fit"
                                       : "the disk is full: 15 long names in /Long folder would not fit"),
              std::string::npos)
        << verify.err;
    const CommandResult r = Run({"restore", floppy, "-y", "-f", "full.lfn"});
    // A restore that leaves names out ends with 1, though it has written the others.
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.err, c.line);
    // Full root: 7 of its 61 names and all 20 in the folder make 27. Full disk: all 61 in the root
    // and 5 in the folder make 66.
    EXPECT_EQ(r.out, rootFull ? "restored 27 long names in 2 directories\n" : "restored 66 long names in 2 directories\n");
    EXPECT_FALSE(ReadHostFile(floppy) == stripped);
    // The directory that ran out of room must still be sound, with no half-written name in it.
    EXPECT_TRUE(FsckFat(floppy).clean()) << FsckFat(floppy).run.out;
    const std::string after = MdirAll(floppy);
    EXPECT_EQ(after.find("Long name 100.txt") != std::string::npos, true) << after;
    // The full directory got the names that fit, the other one all of its.
    for (const MdirDirectory& d : ParseMdir(after)) {
      const bool full = rootFull ? d.path == "/" : d.path == "/Long folder";
      int named = 0;
      int files = 0;
      for (const MdirEntry& e : d.entries) {
        // A test for the start of the short name. It leaves out the folder itself, the F0000 files
        // and FILLER.BIN, which have no part in this count.
        if (e.shortName.rfind("LONGNA", 0) != 0) continue;
        ++files;
        if (!e.longName.empty()) ++named;
      }
      // In the root the folder's name takes one of the 13 free entries and six names take the
      // other 12; in the folder five names take the 10 free ones. Elsewhere each file must have
      // its name.
      EXPECT_EQ(named, full ? (rootFull ? 6 : 5) : files) << d.path;
    }
  }
}

// --- images cut short ----------------------------------------------------------

TEST_F(TruthfulRuns, AnImageCutShortIsNamedByEverySubcommand) {
  const std::string floppy = File("floppy.img");
  ASSERT_TRUE(MakeFloppy(floppy));
  ASSERT_TRUE(Mmd(floppy, "/Long folder name"));
  ASSERT_TRUE(PutFile(floppy, dir_.path(), "/Long folder name/A long file name.txt", "text"));
  ASSERT_TRUE(PutFile(floppy, dir_.path(), "/Another long name.txt", "text"));
  ASSERT_EQ(Run({"backup", floppy, "-o", "floppy.lfn"}).exitCode, 0);
  // Stripped before it is cut, so the restore below would have names to write if it did not stop.
  ASSERT_TRUE(StripLongNames(floppy, StripMode::Compact).ok);
  // 100000 bytes are 195 whole sectors of 512 and a part of one more, which is why the message
  // names sector 195.
  std::filesystem::resize_file(floppy, 100000);
  const std::string cut = ReadHostFile(floppy);
  const std::string line = "namekeep: " + floppy + ": the image ends at sector 195 of a volume of 2,880 sectors: it was cut short\n";
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"backup", floppy, "-o", "cut.lfn"}},
      {{"restore", floppy, "-y", "-f", "floppy.lfn"}},
      {{"restore", floppy, "-y", "--dry-run", "-f", "floppy.lfn"}},
      {{"verify", floppy, "-f", "floppy.lfn"}},
      {{"info", floppy}},
  };
  for (const Case& c : cases) {
    const CommandResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 4) << c.args[0] << Describe(r);
    // Only the beginning is compared, so further lines may follow this one.
    EXPECT_EQ(r.err.substr(0, line.size()), line) << c.args[0];
    // A repair tool is no answer to an image whose end is missing, so the advice must not name it.
    EXPECT_EQ(r.err.find("fsck.fat"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadHostFile(floppy) == cut) << c.args[0];
    // A write beyond the end would make the file longer, so its size is checked on its own.
    EXPECT_EQ(std::filesystem::file_size(floppy), 100000u);
  }
  // The backup still saved what the image holds: the directories, no name.
  const CommandResult listed = Run({"list", "cut.lfn", "-v"});
  // The backup ended with code 4 and still left a file that list reads without complaint.
  EXPECT_EQ(listed.exitCode, 0) << Describe(listed);
  EXPECT_NE(listed.out.find("in 2 directories"), std::string::npos) << listed.out;
}

// --- plain words ----------------------------------------------------------------

TEST_F(TruthfulRuns, RefusalsAreOneLineInTheWordsOfTheFatTools) {
  // FAT16 with 64 KB clusters: 300 MB, sparse.
  const std::string big = File("big.img");
  // 128 sectors of 512 bytes make the 64 KB cluster. 300,000 KB then give about 4,700 clusters,
  // enough for FAT16, so the cluster size is the one thing to refuse.
  ASSERT_EQ(MkfsFat({"-C", "-F", "16", "-s", "128", big, "300000"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string line;
  };
  // /proc takes no new files even from root, so that case fails in the same way for any user. The
  // last case relies on this test never having made a BACKUP.LFN.
  const Case cases[] = {
      {{"backup", big, "-o", "big.lfn"}, 4,
       "namekeep: " + big + ": the FAT volume cannot be used: FAT16 volumes with 64 KB clusters are not supported\n"},
      {{"verify", big}, 4,
       "namekeep: " + big + ": the FAT volume cannot be used: FAT16 volumes with 64 KB clusters are not supported\n"},
      {{"backup", image_, "-o", "/proc/namekeep.lfn"}, 3, "namekeep: /proc/namekeep.lfn: cannot be created (No such file or directory)\n"},
      // No BACKUP.LFN here either: the image's problem comes first.
      {{"restore", big, "-y"}, 4,
       "namekeep: " + big + ": the FAT volume cannot be used: FAT16 volumes with 64 KB clusters are not supported\n"},
      {{"verify", image_, "-f", "BACKUP.LFN"}, 3, "namekeep: BACKUP.LFN: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << Describe(r);
    EXPECT_EQ(r.err, c.line) << c.args[0];
  }
}

TEST_F(TruthfulRuns, AWriteRefusedDuringTheRunIsOneLine) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // This test holds the image open for writing: the restore's lock is
  // refused once it would write.
  const int fd = ::open(image_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const CommandResult r = Run({"restore", image_, "-y"});
  // A check that writes nothing works all the same, as beside an emulator
  // that holds the image.
  const CommandResult verify = Run({"verify", image_});
  ::close(fd);
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  EXPECT_EQ(verify.err, "namekeep: restore -y would put back 8 long names (4 directories checked)\n");
  EXPECT_EQ(r.exitCode, 5) << Describe(r);
  // Compared up to the word "by", since what follows describes the holder and changes from run to
  // run.
  EXPECT_EQ(r.err.rfind("namekeep: not writing to " + image_ + ": it is held open for writing by ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

TEST_F(TruthfulRuns, AStrayFirstWordGetsHelpNotTheDosCommandLine) {
  // A folder and a file are really there, so that the first word is judged with something of that
  // name on the disk: lst is then a starting directory, while floppy.img is still an image in the
  // wrong place.
  std::filesystem::create_directories(File("lst"));
  WriteHostFile(File("floppy.img"), std::string(1474560, '\0'));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const std::string tryHelp = "Try 'namekeep --help' for more information.\n";
  const Case cases[] = {
      {{"bakup", "x.img"}, 2, "namekeep: unknown subcommand 'bakup'; did you mean 'backup'?\n" + tryHelp},
      {{"restroe", "x.img"}, 2, "namekeep: unknown subcommand 'restroe'; did you mean 'restore'?\n" + tryHelp},
      {{"verfy"}, 2, "namekeep: unknown subcommand 'verfy'; did you mean 'verify'?\n" + tryHelp},
      {{"floppy.img"}, 2,
       "namekeep: 'floppy.img' is not a subcommand; an image comes after one, as in 'namekeep backup floppy.img'\n" + tryHelp},
  };
  for (const Case& c : cases) {
    const CommandResult r = Run(c.args);
    // Exit code 2 marks a wrong command line, and stdout stays empty so that a script reading it
    // gets nothing.
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << Describe(r);
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  const CommandResult help = Run({"help"});
  EXPECT_EQ(help.exitCode, 0) << Describe(help);
  EXPECT_EQ(help.out.rfind("Usage: namekeep SUBCOMMAND", 0), 0u) << help.out;
  // A folder of that name, or a word after "--", is a DOS starting directory.
  for (const std::vector<std::string>& dos : {std::vector<std::string>{"lst"}, {"--", "bakup"}}) {
    const CommandResult r = Run(dos);
    // Which code the DOS command line ends with is left open; bakup does not exist here. It must
    // not be the 2 of a wrong subcommand, and the output must begin with the DOS banner.
    EXPECT_NE(r.exitCode, 2) << dos.back() << Describe(r);
    EXPECT_EQ(r.out.rfind("NAMEKEEP ", 0), 0u) << dos.back() << Describe(r);
    EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
  }
}

TEST_F(TruthfulRuns, BothCommandLinesAdviseARawCopyOfAVirtualDisk) {
  // The format is the name qemu-img takes, the name is the one the message shows. For vpc the
  // subformat is given, as the message speaks of a dynamic VHD.
  const struct {
    const char* format;
    std::vector<std::string> options;
    const char* name;
  } formats[] = {{"qcow2", {}, "qcow2"}, {"vmdk", {}, "VMDK"}, {"vdi", {}, "VDI"}, {"vpc", {"-o", "subformat=dynamic"}, "dynamic VHD"}};
  for (const auto& f : formats) {
    const std::string disk = File(std::string("disk.") + f.format);
    std::vector<std::string> create = {"qemu-img", "create", "-q", "-f", f.format};
    create.insert(create.end(), f.options.begin(), f.options.end());
    create.push_back(disk);
    create.push_back("16M");
    ASSERT_EQ(RunCommand(create).exitCode, 0) << f.format;
    const std::string advice = disk + " is a " + f.name + " image, not a raw disk image; make a raw copy with: qemu-img convert -O raw " +
                               disk + " " + disk + ".raw\n";
    const CommandResult dos = Run({"-i", disk, "C:\\"});
    EXPECT_EQ(dos.exitCode, 99) << f.format << Describe(dos);
    // The 10 is the length of "namekeep: ". The DOS command line may print more after the advice,
    // while the subcommand below must print nothing else.
    EXPECT_EQ(dos.err.substr(0, advice.size() + 10), "namekeep: " + advice) << f.format;
    const CommandResult linux = Run({"verify", disk});
    EXPECT_EQ(linux.exitCode, 4) << f.format << Describe(linux);
    EXPECT_EQ(linux.err, "namekeep: " + advice) << f.format;
  }
}

TEST_F(TruthfulRuns, ListPadsTheShortNamesByTheirWidthOnTheTerminal) {
  // Two of this short name's characters take two bytes each in UTF-8, so padding counted in bytes
  // would shift its line by two columns.
  ASSERT_TRUE(PutFile(image_, dir_.path(), "/Été.txt", "summer"));
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const CommandResult r = Run({"list"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // The long names all start in the same column.
  size_t column = std::string::npos;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The long path begins after at least two spaces. The first match is at the last two of them,
    // so any padding before that is part of the width.
    const size_t slash = line.find("  /");
    ASSERT_NE(slash, std::string::npos) << line;
    const size_t width = std::u32string(CharsOf(line.substr(0, slash))).size();
    // The first line sets the column that the others must share.
    if (column == std::string::npos) column = width;
    EXPECT_EQ(width, column) << line;
  }
  // Seven characters and five spaces of padding fill the 12 columns of a full 8.3 name; two more
  // spaces separate it from the path.
  EXPECT_NE(r.out.find("ÉTÉ.TXT       /Été.txt\n"), std::string::npos) << r.out;
}

TEST_F(TruthfulRuns, QuietJsonIsOnlyTheJsonAndADryRunCountsAsItsSummary) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  ASSERT_EQ(Mtools("mdel", image_, {"::/Ελληνικά.txt"}).exitCode, 0);
  Strip();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", image_, "--json", "-q"}, {"list", "--json", "-q"}}) {
    // No file is named for list, so it reads the default BACKUP.LFN.
    const CommandResult r = Run(args);
    EXPECT_EQ(r.err, "") << args[0];
    std::istringstream lines(r.out);
    int objects = 0;
    for (std::string line; std::getline(lines, line); ++objects) EXPECT_EQ(line.front(), '{') << line;
    // One object for each saved name, the deleted file's among them: verify reports it there
    // although -q silences the line on stderr.
    EXPECT_EQ(objects, 8) << args[0] << r.out;
  }
  const CommandResult dry = Run({"restore", image_, "-y", "--dry-run"});
  // Seven of the eight, as one file is gone; all four directories still exist and each has at
  // least one name to put back.
  EXPECT_EQ(dry.out, "would restore 7 long names in 4 directories\n");
  EXPECT_EQ(dry.err, "namekeep: 1 of 8 saved long names found no file\n"
                     "namekeep: dry run: 4 directories would have been written to " + image_ + "; nothing was written\n");
}

// --- the end of a run ----------------------------------------------------------

// The namekeep binary under strace, which acts on the N-th call of a kind
// (a signal delivered, an error injected) with no seam in the program.
CommandResult RunTraced(const std::string& workDir, const std::string& inject, const std::vector<std::string>& args) {
  // The part before the first colon is the system call, so "pread64:signal=INT:when=3" traces
  // pread64 alone. strace's own log goes to /dev/null, as it would otherwise mix with the stderr
  // that the tests compare word for word.
  const std::string call = inject.substr(0, inject.find(':'));
  std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + inject,
                                      NAMEKEEP_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  RunOptions options;
  options.workDir = workDir;
  options.env = kUtf8;
  return RunCommand(command, options);
}

TEST_F(TruthfulRuns, ASignalBeforeTheCommitDropsTheWritesAndSaysSo) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // The codes are 128 plus the signal's number: INT is 2, TERM 15 and HUP 1.
  const struct {
    const char* signal;
    int exitCode;
  } cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& c : cases) {
    // The third read of the image comes during the walk.
    const CommandResult r = RunTraced(dir_.path(), std::string("pread64:signal=") + c.signal + ":when=3", {"restore", image_, "-y"});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.signal << Describe(r);
    EXPECT_EQ(r.err, "namekeep: interrupted: nothing was written\n") << c.signal;
    EXPECT_EQ(r.out, "") << c.signal;
    // This also lets the next signal start from the same stripped image.
    EXPECT_TRUE(ReadHostFile(image_) == stripped) << c.signal;
  }
  // A backup file the run began is gone again; one it replaces is kept.
  const CommandResult fresh = RunTraced(dir_.path(), "pread64:signal=INT:when=3", {"backup", image_, "-o", "new.lfn"});
  EXPECT_EQ(fresh.exitCode, 130) << Describe(fresh);
  EXPECT_FALSE(std::filesystem::exists(File("new.lfn")));
  const std::string old = ReadHostFile(File("BACKUP.LFN"));
  // Here -y allows BACKUP.LFN to be replaced, so an interrupted run must leave the old file's
  // bytes as they were.
  const CommandResult replace = RunTraced(dir_.path(), "pread64:signal=INT:when=3", {"backup", image_, "-y"});
  EXPECT_EQ(replace.exitCode, 130) << Describe(replace);
  EXPECT_TRUE(ReadHostFile(File("BACKUP.LFN")) == old);
}

TEST_F(TruthfulRuns, ASignalDuringTheCommitWaitsForItsEnd) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  // Taken before the strip, as the listing that a completed restore must bring back.
  const std::string before = MdirWithoutFreeSpace(MdirAll(image_));
  Strip();
  // The first write of the image is the commit's.
  const CommandResult r = RunTraced(dir_.path(), "pwrite64:signal=TERM:when=1", {"restore", image_, "-y"});
  // Exit code 0 and not 143: once the commit has begun it is carried through, because stopping
  // between two writes could leave some directories restored and others not.
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "restored 8 long names in 4 directories\n");
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(image_)), before);
  EXPECT_TRUE(FsckFat(image_).clean());
}

TEST_F(TruthfulRuns, TheSummaryComesOnlyAfterACommitThatWorked) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // strace makes the first write fail without carrying it out. The unchanged image therefore shows
  // that no later write followed the failed one.
  const CommandResult r = RunTraced(dir_.path(), "pwrite64:error=EIO:when=1", {"restore", image_, "-y"});
  EXPECT_NE(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out.find("restored"), std::string::npos) << Describe(r);
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

}  // namespace
}  // namespace nk::test
