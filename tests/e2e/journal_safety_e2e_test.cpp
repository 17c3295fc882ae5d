// SPDX-License-Identifier: GPL-3.0-or-later
// The right journal for the right image, and no write to any other file: a
// commit writes the file it read however the name moves meanwhile; the undo
// file is none of the files that matter and replaces an old one whole; a new
// backup file appears only whole; a journal is applied only to the image it
// names, found under every name of the image and in every state folder, kept
// when it cannot be read, is of a later format, is not to be trusted or does
// not fit the volume; nothing that is not a regular file blocks a run; a run
// waits for another run's commit; a read error in the backup file ends the
// restore with its error. Faults come from strace, as in the crash tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup_file_writer.h"
#include "fat_tools.h"
#include "host/posix/crc32.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 40;
constexpr size_t kHeaderBytes = 104;

bool HasStrace() { return RunCommand({"strace", "-V"}).exitCode == 0; }

struct Call {
  std::string name;
  std::string args;
};

// The calls of a run as strace -f -y shows them ("pwrite64(4</dir/img>, ...").
std::vector<Call> Trace(const std::vector<std::string>& command, const std::string& dir, const std::string& calls,
                        const std::vector<std::string>& env = {}) {
  const std::string log = dir + "/../strace-" + fs::path(dir).filename().string() + ".log";
  std::vector<std::string> args = {"strace", "-f", "-y", "-o", log, "-e", "trace=" + calls, NAMEKEEP_BINARY};
  args.insert(args.end(), command.begin(), command.end());
  RunOptions options;
  options.workDir = dir;
  options.env = {"LC_ALL=C"};
  options.env.insert(options.env.end(), env.begin(), env.end());
  RunCommand(args, options);
  std::vector<Call> out;
  std::istringstream lines(ReadHostFile(log));
  std::string line;
  const std::regex call(R"(^(?:\d+\s+)?(\w+)\((.*)$)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, call)) out.push_back(Call{m[1].str(), m[2].str()});
  }
  fs::remove(log);
  return out;
}

// The count (from 1) among the calls named `name` of the `nth` one whose
// arguments hold `marker`; 0 when there is none.
int Ordinal(const std::vector<Call>& calls, const std::string& name, const std::string& marker, int nth = 1) {
  int count = 0;
  int found = 0;
  for (const Call& c : calls) {
    if (c.name != name) continue;
    ++count;
    if (c.args.find(marker) != std::string::npos && ++found == nth) return count;
  }
  return 0;
}

int CountOf(const std::vector<Call>& calls, const std::string& name, const std::string& marker) {
  int found = 0;
  for (const Call& c : calls)
    if (c.name == name && c.args.find(marker) != std::string::npos) ++found;
  return found;
}

CommandResult UnderStrace(const std::vector<std::string>& command, const std::string& dir, const std::string& inject,
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> args = {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + inject, NAMEKEEP_BINARY};
  args.insert(args.end(), command.begin(), command.end());
  RunOptions options;
  options.workDir = dir;
  options.env = {"LC_ALL=C"};
  options.env.insert(options.env.end(), env.begin(), env.end());
  return RunCommand(args, options);
}

// Waits until a process running namekeep with `marker` among its arguments
// stays in system call `number` for half a second (where strace holds it
// for a delay_enter of seconds; other calls of that number pass quickly);
// false after twenty seconds.
bool WaitForSyscall(const std::string& marker, int number) {
  const std::string prefix = std::to_string(number) + " ";
  std::string pid;
  int held = 0;
  for (int turn = 0; turn < 2000; ++turn) {
    if (!pid.empty() && ReadHostFile("/proc/" + pid + "/syscall").rfind(prefix, 0) == 0) {
      if (++held >= 50) return true;
    } else {
      pid.clear();
      held = 0;
      std::error_code ec;
      for (fs::directory_iterator it("/proc", ec), end; !ec && it != end && pid.empty(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = ReadHostFile("/proc/" + name + "/cmdline");
        if (cmdline.rfind(NAMEKEEP_BINARY, 0) != 0 || cmdline.find(marker) == std::string::npos) continue;
        if (ReadHostFile("/proc/" + name + "/syscall").rfind(prefix, 0) == 0) pid = name;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void PutLe64(std::string& bytes, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}
// A journal's trailer made to fit its changed bytes.
void Reseal(std::string& journal) {
  const size_t end = journal.size() - 8;
  const uint32_t sum = host::Crc32(reinterpret_cast<const uint8_t*>(journal.data()), end);
  for (int i = 0; i < 4; ++i) journal[end + i] = static_cast<char>(sum >> (8 * i));
}

class JournalSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string image = temp_.File("img");
    ASSERT_TRUE(MakeFloppy(image));
    for (int i = 0; i < kDirectories; ++i) {
      const std::string dir = "/A long directory name " + std::to_string(i);
      ASSERT_TRUE(Mmd(image, dir));
      ASSERT_TRUE(PutFile(image, temp_.path(), dir + "/Another long file name " + std::to_string(i) + ".txt", "x"));
    }
    const CommandResult backup = RunNamekeep({"-i", image, "C:"}, temp_.path());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    backup_ = ReadHostFile(temp_.File("BACKUP.LFN"));
    ASSERT_GT(backup_.size(), 4096u) << "a backup file of more than two buffers";
    ASSERT_TRUE(StripLongNames(image, StripMode::Compact).ok);
    before_ = ReadHostFile(image);
    const CommandResult restore = Restore(temp_.path(), image);
    ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
    after_ = ReadHostFile(image);
    ASSERT_NE(before_, after_);
    fs::remove(image);
    fs::remove(temp_.File("BACKUP.LFN"));
  }

  static CommandResult Restore(const std::string& dir, const std::string& image,
                               const std::vector<std::string>& more = {}) {
    return RunDriveRestore(dir, image, more);
  }

  // A folder of its own with the image before the restore and the backup.
  std::string Prepare(const std::string& name) const {
    const std::string dir = temp_.File(name);
    fs::create_directories(dir);
    WriteHostFile(dir + "/img", before_);
    WriteHostFile(dir + "/BACKUP.LFN", backup_);
    return dir;
  }

  // The restore of `image` killed halfway through its writes to the image:
  // the image torn, its journal left. False when that cannot be made.
  bool TearRestore(const std::string& dir, const std::string& image, const std::vector<std::string>& env = {}) {
    const std::vector<std::string> command = {"--drive", "C=" + image, "C:", "/r"};
    WriteHostFile(image, before_);
    const std::vector<Call> calls = Trace(command, dir, "pwrite64", env);
    const int writes = CountOf(calls, "pwrite64", image + ">");
    const int first = Ordinal(calls, "pwrite64", image + ">");
    WriteHostFile(image, before_);
    if (writes < 3 || first == 0) return false;
    const CommandResult killed =
        UnderStrace(command, dir, "pwrite64:signal=KILL:when=" + std::to_string(first + writes / 2), env);
    const std::string now = ReadHostFile(image);
    return killed.exitCode != 0 && now != before_ && now != after_;
  }

  TempDir temp_;
  std::string backup_;
  std::string before_;
  std::string after_;
};

// The image is renamed away and another file takes its name while the
// restore runs: the commit writes neither, and says why.
TEST_F(JournalSafetyTest, TheCommitWritesOnlyTheFileItRead) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("moved");
  const std::string other = std::string(before_.size(), '\0').replace(0, 16, "another disk    ");
  WriteHostFile(dir + "/other.img", other);
  // The commit's look at the file-size limit (prlimit64, system call 302,
  // the run's last) waits; the swap comes while it does.
  const std::vector<std::string> command = {"--drive", "C=" + dir + "/img", "C:", "/r"};
  const int limits = CountOf(Trace(command, dir, "prlimit64"), "prlimit64", "");
  ASSERT_GT(limits, 0);
  WriteHostFile(dir + "/img", before_);
  std::thread swap([&] {
    if (!WaitForSyscall(dir + "/img", 302)) return;
    fs::rename(dir + "/img", dir + "/img.moved");
    fs::rename(dir + "/other.img", dir + "/img");
  });
  const CommandResult run = UnderStrace(command, dir, "prlimit64:delay_enter=3000000:when=" + std::to_string(limits));
  swap.join();
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_NE(run.err.find("namekeep: nothing was written to " + dir + "/img: the name no longer leads to the file "
                         "that was read"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == other);
  EXPECT_TRUE(ReadHostFile(dir + "/img.moved") == before_);
  EXPECT_FALSE(fs::exists(dir + "/img-journal"));
}

// --undo-file never names the image (or a link to it), a place a run takes
// for the image's journal, or the backup file: refused before the run, with
// nothing written, on both front ends.
TEST_F(JournalSafetyTest, TheUndoFileIsNoneOfTheFilesThatMatter) {
  const std::string dir = Prepare("undo");
  ASSERT_EQ(link((dir + "/img").c_str(), (dir + "/hard.img").c_str()), 0);
  ASSERT_EQ(link((dir + "/BACKUP.LFN").c_str(), (dir + "/backup-link").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/img").c_str(), (dir + "/soft.img").c_str()), 0);
  struct Case {
    std::string undo;
    std::string says;
  };
  const std::vector<Case> table = {
      {dir + "/img", "that is the image"},
      {dir + "/hard.img", "that is the image"},
      {dir + "/soft.img", "that is the image"},
      {dir + "/img-journal", "that is the place of the journal"},
      {dir + "/undo-journal", "a file named *-journal beside"},
      {dir + "/BACKUP.LFN", "which the run reads"},
      {dir + "/backup-link", "which the run reads"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.undo);
    const CommandResult linux =
        RunNamekeep({"restore", dir + "/img", "-f", dir + "/BACKUP.LFN", "-y", "--undo-file", c.undo}, dir);
    EXPECT_EQ(linux.exitCode, 3) << Describe(linux);
    EXPECT_EQ(linux.err.rfind("namekeep: --undo-file " + c.undo + ": ", 0), 0u) << linux.err;
    EXPECT_NE(linux.err.find(c.says), std::string::npos) << linux.err;
    const CommandResult dos = Restore(dir, dir + "/img", {"--undo-file", c.undo});
    EXPECT_EQ(dos.exitCode, 99) << Describe(dos);
    EXPECT_EQ(dos.err.rfind("namekeep: --undo-file " + c.undo + ": ", 0), 0u) << dos.err;
    EXPECT_NE(dos.err.find(c.says), std::string::npos) << dos.err;
    EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
    EXPECT_TRUE(ReadHostFile(dir + "/BACKUP.LFN") == backup_);
    EXPECT_FALSE(fs::exists(dir + "/img-journal"));
    EXPECT_FALSE(fs::exists(dir + "/undo-journal"));
  }
  // An undo's own undo file is not the journal it undoes either.
  const CommandResult kept = Restore(dir, dir + "/img", {"--undo-file", dir + "/restore.undo"});
  ASSERT_EQ(kept.exitCode, 0) << Describe(kept);
  const CommandResult undo =
      RunNamekeep({"-i", dir + "/img", "--undo", dir + "/restore.undo", "--undo-file", dir + "/restore.undo"}, dir);
  EXPECT_EQ(undo.exitCode, 99) << Describe(undo);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == after_);
}

// An undo file that replaces an old one on another file system is copied
// into a file of its own and put in place whole: killed at the copy, the
// old undo file is as it was.
TEST_F(JournalSafetyTest, AnOldUndoFileIsReplacedOnlyWhole) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  struct stat here {};
  struct stat shm {};
  if (stat("/dev/shm", &shm) != 0 || stat(temp_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string dir = Prepare("replace");
  const std::string elsewhere = "/dev/shm/namekeep-undo-" + std::to_string(getpid());
  fs::create_directories(elsewhere);
  const std::string undo = elsewhere + "/restore.undo";
  const std::vector<std::string> command = {"--drive", "C=" + dir + "/img", "--undo-file", undo, "C:", "/r"};
  WriteHostFile(undo, "the undo file of an earlier restore");
  const std::vector<Call> calls = Trace(command, dir, "pwrite64");
  ASSERT_TRUE(ReadHostFile(dir + "/img") == after_);
  const int copy = Ordinal(calls, "pwrite64", elsewhere);
  ASSERT_GT(copy, 0) << "the journal is copied across file systems";
  WriteHostFile(dir + "/img", before_);
  WriteHostFile(undo, "the undo file of an earlier restore");
  const CommandResult killed = UnderStrace(command, dir, "pwrite64:signal=KILL:when=" + std::to_string(copy));
  EXPECT_NE(killed.exitCode, 0) << Describe(killed);
  EXPECT_EQ(ReadHostFile(undo), "the undo file of an earlier restore");
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(elsewhere)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no partial copy is left beside it";
  fs::remove_all(elsewhere);
}

// A backup file made new is written into a file without a name and takes
// its name whole: killed at any of its writes, no file of that name is left.
TEST_F(JournalSafetyTest, ANewBackupFileAppearsOnlyWhole) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("backup");
  WriteHostFile(dir + "/img", after_);
  fs::remove(dir + "/BACKUP.LFN");
  const std::vector<std::string> command = {"-i", dir + "/img", "C:"};
  const std::vector<Call> calls = Trace(command, dir, "write");
  ASSERT_EQ(ReadHostFile(dir + "/BACKUP.LFN"), backup_);
  // The host gathers the file's writes: a small backup file may go out in
  // one write, which is then the one the run is killed at.
  const int second = Ordinal(calls, "write", "<" + dir + "/", 2);
  const int killedAt = second > 0 ? second : Ordinal(calls, "write", "<" + dir + "/", 1);
  ASSERT_GT(killedAt, 0) << "the backup writes its file";
  for (const std::string& inject :
       {"write:signal=KILL:when=" + std::to_string(killedAt), std::string("fsync:signal=KILL:when=1")}) {
    SCOPED_TRACE(inject);
    fs::remove(dir + "/BACKUP.LFN");
    const CommandResult killed = UnderStrace(command, dir, inject);
    EXPECT_NE(killed.exitCode, 0) << Describe(killed);
    EXPECT_FALSE(fs::exists(dir + "/BACKUP.LFN"));
  }
}

// Two clones of one image on two loop devices keep their journals apart: a
// run on one neither rolls the other's cut-short restore back nor removes
// its journal, and the next run on the torn one rolls it back.
TEST_F(JournalSafetyTest, ClonesOnLoopDevicesKeepTheirJournalsApart) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("clones");
  WriteHostFile(dir + "/b.img", before_);
  const CommandResult la = RunCommand({"losetup", "-f", "--show", dir + "/img"});
  const CommandResult lb = RunCommand({"losetup", "-f", "--show", dir + "/b.img"});
  const std::string a = la.exitCode == 0 ? la.out.substr(0, la.out.find('\n')) : "";
  const std::string b = lb.exitCode == 0 ? lb.out.substr(0, lb.out.find('\n')) : "";
  struct Detach {
    std::vector<std::string> devices;
    ~Detach() {
      for (const std::string& d : devices)
        if (!d.empty()) RunCommand({"losetup", "-d", d});
    }
  } detach{{a, b}};
  if (a.empty() || b.empty()) GTEST_SKIP() << "losetup cannot attach loop devices on this machine";
  const std::vector<std::string> state = {"XDG_STATE_HOME=" + dir + "/state"};
  const std::vector<std::string> command = {"--drive", "C=" + a, "C:", "/r"};
  const std::vector<Call> calls = Trace(command, dir, "pwrite64", state);
  const int first = Ordinal(calls, "pwrite64", a + ">");
  const int writes = CountOf(calls, "pwrite64", a + ">");
  ASSERT_GT(writes, 2);
  WriteHostFile(dir + "/img", before_);
  const CommandResult killed =
      UnderStrace(command, dir, "pwrite64:signal=KILL:when=" + std::to_string(first + writes / 2), state);
  ASSERT_NE(killed.exitCode, 0);
  const std::string torn = ReadHostFile(dir + "/img");
  ASSERT_TRUE(torn != before_ && torn != after_);

  fs::create_directories(dir + "/next");
  const CommandResult other = RunNamekeep({"--drive", "C=" + b, "C:"}, dir + "/next", "", state);
  EXPECT_EQ(other.exitCode, 0) << Describe(other);
  EXPECT_EQ(other.err.find("rolled back"), std::string::npos) << other.err;
  EXPECT_TRUE(ReadHostFile(dir + "/b.img") == before_);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == torn);
  EXPECT_FALSE(fs::is_empty(dir + "/state/namekeep")) << "the journal of the torn one is kept";

  // The torn one, through its loop device or its file, is rolled back.
  fs::remove(dir + "/next/BACKUP.LFN");
  const CommandResult own = RunNamekeep({"-i", dir + "/img", "C:"}, dir + "/next", "", state);
  EXPECT_EQ(own.exitCode, 0) << Describe(own);
  EXPECT_NE(own.err.find("namekeep: rolled back an unfinished restore of " + dir + "/img"), std::string::npos)
      << own.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
}

// A torn image copied with its journal: the copy's journal names the
// original, so no run applies it; the message says how, and `namekeep undo`
// applies it after checking each sector.
TEST_F(JournalSafetyTest, ACopiedJournalIsAppliedOnlyWhenNamed) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("copied");
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  const std::string torn = ReadHostFile(dir + "/img");
  WriteHostFile(dir + "/copy.img", torn);
  WriteHostFile(dir + "/copy.img-journal", ReadHostFile(dir + "/img-journal"));
  chmod((dir + "/copy.img-journal").c_str(), 0600);
  fs::create_directories(dir + "/next");
  const CommandResult run = RunNamekeep({"backup", dir + "/copy.img", "-o", dir + "/next/b.lfn"}, dir + "/next");
  EXPECT_EQ(run.exitCode, 4) << Describe(run);
  EXPECT_NE(run.err.find("its journal " + dir + "/copy.img-journal names another image"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("'namekeep undo " + dir + "/copy.img " + dir + "/copy.img-journal' applies it"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadHostFile(dir + "/copy.img") == torn);
  const CommandResult undo = RunNamekeep({"undo", dir + "/copy.img", dir + "/copy.img-journal"}, dir + "/next");
  EXPECT_EQ(undo.exitCode, 0) << Describe(undo);
  EXPECT_TRUE(ReadHostFile(dir + "/copy.img") == before_);
  EXPECT_FALSE(fs::exists(dir + "/copy.img-journal"));
  EXPECT_TRUE(FsckFat(dir + "/copy.img").clean());
}

// A journal is found under another name of the image (a hard link beside
// it) and in the state folder of a run with another XDG_STATE_HOME.
TEST_F(JournalSafetyTest, AJournalIsFoundUnderEveryNameAndStateFolder) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("names");
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  ASSERT_EQ(link((dir + "/img").c_str(), (dir + "/link.img").c_str()), 0);
  fs::create_directories(dir + "/next");
  const CommandResult run = RunNamekeep({"-i", dir + "/link.img", "C:"}, dir + "/next");
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.err.find("namekeep: rolled back an unfinished restore of " + dir + "/link.img"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
  EXPECT_FALSE(fs::exists(dir + "/img-journal"));

  // A block device's journal in ~/.local/state, written by a run whose
  // XDG_STATE_HOME pointed there, found by a run with another one.
  const CommandResult attach = RunCommand({"losetup", "-f", "--show", dir + "/img"});
  if (attach.exitCode != 0) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const std::string device = attach.out.substr(0, attach.out.find('\n'));
  struct Detach {
    std::string device;
    ~Detach() { RunCommand({"losetup", "-d", device}); }
  } detach{device};
  const std::string home = dir + "/home";
  const std::vector<std::string> first = {"HOME=" + home, "XDG_STATE_HOME=" + home + "/.local/state"};
  ASSERT_TRUE(TearRestore(dir, device, first));
  ASSERT_FALSE(fs::is_empty(home + "/.local/state/namekeep"));
  fs::remove(dir + "/next/BACKUP.LFN");
  const CommandResult later =
      RunNamekeep({"--drive", "C=" + device, "C:"}, dir + "/next", "", {"HOME=" + home, "XDG_STATE_HOME=" + dir + "/other"});
  EXPECT_EQ(later.exitCode, 0) << Describe(later);
  EXPECT_NE(later.err.find("namekeep: rolled back an unfinished restore of " + device), std::string::npos)
      << later.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
}

// One read error in a hot journal keeps it and ends the run as for an
// image that cannot be mounted; the next run rolls back.
TEST_F(JournalSafetyTest, AReadErrorIsNotAMissingJournal) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("eio");
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  const std::string torn = ReadHostFile(dir + "/img");
  fs::create_directories(dir + "/next");
  const std::vector<std::string> command = {"-i", dir + "/img", "C:"};
  const std::vector<Call> calls = Trace(command, dir + "/next", "pread64");
  ASSERT_TRUE(ReadHostFile(dir + "/img") == before_) << "rolled back by the traced run";
  fs::remove(dir + "/next/BACKUP.LFN");
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  ASSERT_TRUE(ReadHostFile(dir + "/img") == torn);
  const std::string journal = ReadHostFile(dir + "/img-journal");
  const int read = Ordinal(calls, "pread64", "img-journal>", 2);
  ASSERT_GT(read, 0);
  const std::string now = ReadHostFile(dir + "/img");
  const CommandResult failed = UnderStrace(command, dir + "/next", "pread64:error=EIO:when=" + std::to_string(read));
  EXPECT_EQ(failed.exitCode, 99) << Describe(failed);
  EXPECT_NE(failed.err.find("its journal " + dir + "/img-journal cannot be read (Input/output error); it is kept"),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img-journal") == journal);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == now);
  fs::remove(dir + "/next/BACKUP.LFN");
  const CommandResult next = RunNamekeep(command, dir + "/next");
  EXPECT_EQ(next.exitCode, 0) << Describe(next);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
}

// A journal of a later format is kept whatever its checksum says, and the
// run writes nothing (exit 99 on the DOS front end, 4 on Linux's); a
// journal of the former format, left before an upgrade, is still rolled
// back.
TEST_F(JournalSafetyTest, ALaterFormatIsKeptAndTheFormerOneRecovered) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("format");
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  const std::string torn = ReadHostFile(dir + "/img");
  const std::string journal = ReadHostFile(dir + "/img-journal");
  std::string later = journal;
  later[16] = 3;
  later[later.size() - 9] ^= 0x7F;  // a checksum this program cannot check
  WriteHostFile(dir + "/img-journal", later);
  chmod((dir + "/img-journal").c_str(), 0600);
  fs::create_directories(dir + "/next");
  const CommandResult dos = RunNamekeep({"-i", dir + "/img", "C:"}, dir + "/next");
  EXPECT_EQ(dos.exitCode, 99) << Describe(dos);
  EXPECT_NE(dos.err.find("was written by a later namekeep (journal format 3); it is kept"), std::string::npos)
      << dos.err;
  const CommandResult linux = RunNamekeep({"backup", dir + "/img", "-o", dir + "/next/b.lfn"}, dir + "/next");
  EXPECT_EQ(linux.exitCode, 4) << Describe(linux);
  EXPECT_TRUE(ReadHostFile(dir + "/img-journal") == later);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == torn);

  // The former format: a 56-byte header, no identity.
  std::string former = journal.substr(0, 56) + journal.substr(kHeaderBytes);
  former[16] = 1;
  Reseal(former);
  WriteHostFile(dir + "/img-journal", former);
  chmod((dir + "/img-journal").c_str(), 0600);
  const CommandResult recovered = RunNamekeep({"-i", dir + "/img", "C:"}, dir + "/next");
  EXPECT_EQ(recovered.exitCode, 0) << Describe(recovered);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
  EXPECT_FALSE(fs::exists(dir + "/img-journal"));
}

// A journal planted in a folder others can write is not applied: owned by
// another user, writable by others, naming the boot sector, or of another
// sector size. It is kept and named, and nothing is written.
TEST_F(JournalSafetyTest, APlantedJournalIsNotApplied) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("planted");
  const std::string shared = dir + "/shared";
  fs::create_directories(shared);
  // The second user reaches the shared folder.
  chmod(temp_.path().c_str(), 0755);
  chmod(dir.c_str(), 0755);
  chmod(shared.c_str(), 01777);
  WriteHostFile(shared + "/BACKUP.LFN", backup_);
  WriteHostFile(shared + "/victim.img", before_);
  chmod((shared + "/victim.img").c_str(), 0644);
  // A real journal of the victim, cut short, taken away and planted again.
  ASSERT_TRUE(TearRestore(shared, shared + "/victim.img"));
  const std::string victimJournal = ReadHostFile(shared + "/victim.img-journal");
  fs::remove(shared + "/victim.img-journal");
  const std::string victimTorn = ReadHostFile(shared + "/victim.img");

  std::string bootSector = victimJournal;
  PutLe64(bootSector, kHeaderBytes, 0);  // the first sector's offset: the boot sector
  Reseal(bootSector);
  // A journal of nothing, of 1024-byte sectors: whole, but not the volume's.
  std::string otherSize = victimJournal.substr(0, kHeaderBytes) + std::string(4, '\0') + "NKJE";
  otherSize[20] = 0;
  otherSize[21] = 4;
  for (size_t at : {size_t{44}, size_t{48}})
    for (int i = 0; i < 4; ++i) otherSize[at + i] = 0;
  Reseal(otherSize);
  struct Plant {
    std::string what;
    std::string bytes;
    mode_t mode;
    bool otherUser;
    std::string says;
  };
  const std::vector<Plant> plants = {
      {"another user's", victimJournal, 0600, true, "is not to be trusted: it is owned by user 65534"},
      {"writable by others", victimJournal, 0666, false, "is not to be trusted: others may write it"},
      {"naming the boot sector", bootSector, 0600, false, "does not fit the volume it names (at byte 0)"},
      {"of another sector size", otherSize, 0600, false, "does not fit the volume it names (at byte 0)"},
  };
  const std::string journalPath = shared + "/victim.img-journal";
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    WriteHostFile(shared + "/plant", p.bytes);
    chmod((shared + "/plant").c_str(), 0644);
    if (p.otherUser) {
      const CommandResult planted = RunCommand(
          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cp", shared + "/plant", journalPath});
      if (planted.exitCode != 0) {
        ADD_FAILURE() << "a second user cannot plant the file: " << Describe(planted);
        continue;
      }
    } else {
      fs::copy_file(shared + "/plant", journalPath, fs::copy_options::overwrite_existing);
    }
    chmod(journalPath.c_str(), p.mode);
    fs::create_directories(shared + "/next");
    const CommandResult run = RunNamekeep({"-i", shared + "/victim.img", "C:"}, shared + "/next");
    EXPECT_EQ(run.exitCode, 99) << Describe(run);
    EXPECT_NE(run.err.find("its journal " + journalPath + " " + p.says), std::string::npos) << run.err;
    EXPECT_TRUE(ReadHostFile(shared + "/victim.img") == victimTorn);
    EXPECT_TRUE(ReadHostFile(journalPath) == p.bytes);
    fs::remove(journalPath);
  }
}

// Nothing but a regular file at a journal's place, and nothing but a file
// or a block device as the image: refused at once, never waited for.
TEST_F(JournalSafetyTest, NothingButARegularFileBlocksOrServes) {
  const std::string dir = Prepare("fifo");
  ASSERT_EQ(mkfifo((dir + "/img-journal").c_str(), 0600), 0);
  fs::create_directories(dir + "/next");
  const auto timed = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"timeout", "10", NAMEKEEP_BINARY};
    full.insert(full.end(), args.begin(), args.end());
    RunOptions options;
    options.workDir = dir + "/next";
    options.env = {"LC_ALL=C"};
    return RunCommand(full, options);
  };
  const CommandResult dos = timed({"-i", dir + "/img", "C:"});
  EXPECT_EQ(dos.exitCode, 99) << Describe(dos);
  EXPECT_NE(dos.err.find("the place of its journal, " + dir + "/img-journal, holds a FIFO, not a journal"),
            std::string::npos)
      << dos.err;
  const CommandResult linux = timed({"restore", dir + "/img", "-f", dir + "/BACKUP.LFN", "-y"});
  EXPECT_EQ(linux.exitCode, 4) << Describe(linux);
  fs::remove(dir + "/img-journal");
  fs::create_directories(dir + "/img-journal");
  const CommandResult folder = timed({"-i", dir + "/img", "C:"});
  EXPECT_EQ(folder.exitCode, 99) << Describe(folder);
  EXPECT_NE(folder.err.find("holds a folder, not a journal"), std::string::npos) << folder.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
  fs::remove(dir + "/img-journal");

  // A FIFO as the image.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  const CommandResult backup = timed({"backup", dir + "/pipe", "-o", dir + "/next/b.lfn"});
  EXPECT_EQ(backup.exitCode, 4) << Describe(backup);
  EXPECT_NE(backup.err.find("a FIFO, not a disk image"), std::string::npos) << backup.err;
  const CommandResult image = timed({"-i", dir + "/pipe", "C:"});
  EXPECT_EQ(image.exitCode, 99) << Describe(image);
  EXPECT_NE(image.err.find("a FIFO, not an image file or a block device"), std::string::npos) << image.err;
  // A backup file to restore from is read twice: a FIFO will not do; a
  // backup to a pipe still goes.
  const CommandResult fromPipe = timed({"restore", dir + "/img", "-f", dir + "/pipe", "-y"});
  EXPECT_EQ(fromPipe.exitCode, 3) << Describe(fromPipe);
  EXPECT_NE(fromPipe.err.find("not a regular file; the backup file is read more than once"), std::string::npos)
      << fromPipe.err;
  const CommandResult toPipe = timed({"backup", dir + "/img", "-o", "-"});
  EXPECT_EQ(toPipe.exitCode, 0) << Describe(toPipe);
}

// A backup that starts while a restore commits waits for the commit to end
// and then reads the whole restored image.
TEST_F(JournalSafetyTest, ARunWaitsForAnotherRunsCommit) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("wait");
  const std::vector<std::string> command = {"--drive", "C=" + dir + "/img", "C:", "/r"};
  const std::vector<Call> calls = Trace(command, dir, "pwrite64");
  const int first = Ordinal(calls, "pwrite64", dir + "/img>");
  ASSERT_GT(first, 0);
  WriteHostFile(dir + "/img", before_);
  // The restore stops for three seconds at its second write to the image.
  std::thread restore([&] {
    UnderStrace(command, dir, "pwrite64:delay_enter=3000000:when=" + std::to_string(first + 1));
  });
  ASSERT_TRUE(WaitForSyscall("C=" + dir + "/img", 18)) << "the restore stops in its write (pwrite64, 18)";
  fs::create_directories(dir + "/next");
  const CommandResult backup = RunNamekeep({"backup", dir + "/img", "-o", dir + "/next/b.lfn"}, dir + "/next");
  restore.join();
  EXPECT_EQ(backup.exitCode, 0) << Describe(backup);
  EXPECT_EQ(backup.err.find("could not be locked"), std::string::npos) << backup.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == after_);
  EXPECT_TRUE(ReadHostFile(dir + "/next/b.lfn") == backup_);
}

// A backup that started while a restore ran (and warned that it could not
// lock the image) is not read half way through the restore's commit: the
// commit waits for it, and the backup saves the image as it was before.
TEST_F(JournalSafetyTest, ACommitWaitsForTheRunsThatRead) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("readers");
  fs::create_directories(dir + "/next");
  // What a backup of the image before the restore saves.
  WriteHostFile(dir + "/next/copy", before_);
  ASSERT_EQ(RunNamekeep({"backup", dir + "/next/copy", "-o", dir + "/next/expected.lfn"}, dir + "/next").exitCode, 0);
  const std::vector<std::string> backup = {"backup", dir + "/img", "-o", dir + "/next/b.lfn"};
  // The backup's second read of the image once it holds its reader's lock
  // (F_OFD_SETLK): a read of the volume, past the look at the boot sector.
  const std::vector<Call> calls = Trace(backup, dir + "/next", "pread64,fcntl");
  int third = 0;
  int preads = 0;
  int afterLock = -1;
  for (const Call& call : calls) {
    if (call.name == "fcntl" && call.args.find("F_OFD_SETLK") != std::string::npos && afterLock < 0) afterLock = 0;
    if (call.name != "pread64") continue;
    ++preads;
    if (afterLock >= 0 && call.args.find(dir + "/img>") != std::string::npos && ++afterLock == 2) third = preads;
  }
  ASSERT_GT(third, 0);
  fs::remove(dir + "/next/b.lfn");
  // The restore stops four seconds before its commit (prlimit64, system
  // call 302); meanwhile the backup starts and stops eight seconds at that
  // read of the image (pread64, 17), past the restore's stop.
  const std::vector<std::string> command = {"--drive", "C=" + dir + "/img", "C:", "/r"};
  const int limits = CountOf(Trace(command, dir, "prlimit64"), "prlimit64", "");
  ASSERT_GT(limits, 0);
  WriteHostFile(dir + "/img", before_);
  CommandResult restored;
  std::thread restore([&] {
    restored = UnderStrace(command, dir, "prlimit64:delay_enter=4000000:when=" + std::to_string(limits));
  });
  ASSERT_TRUE(WaitForSyscall("C=" + dir + "/img", 302)) << "the restore reaches its commit";
  CommandResult run;
  std::thread reader([&] {
    run = UnderStrace(backup, dir + "/next", "pread64:delay_enter=8000000:when=" + std::to_string(third));
  });
  EXPECT_TRUE(WaitForSyscall("backup", 17));
  reader.join();
  restore.join();
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(restored.exitCode, 0) << Describe(restored);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == after_);
  EXPECT_TRUE(ReadHostFile(dir + "/next/b.lfn") == ReadHostFile(dir + "/next/expected.lfn"))
      << "the backup read the image as it was before the restore";
}

// Messages say what is true: too few file descriptors are no journal that
// cannot be read; a kept journal's line says what to do with it; zero
// records before real ones are passed over as records.
TEST_F(JournalSafetyTest, MessagesSayWhatIsTrue) {
  const std::string dir = Prepare("messages");
  fs::create_directories(dir + "/next");
  // Under a descriptor limit just above what the program needs to start
  // (a sanitizer's run time needs a few more), the run fails for want of
  // descriptors, and says so.
  bool told = false;
  bool sanitized = false;  // a sanitizer's run time that fails for want of descriptors itself
  for (int limit = 4; limit <= 10 && !told; ++limit) {
    const CommandResult fds = RunCommand(
        {"bash", "-c",
         // Only the standard descriptors stay open, then `limit` may be.
         "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\" 2>/dev/null; done; "
         "ulimit -n " + std::to_string(limit) + "; exec \"$1\" backup \"$2\" -o \"$3\"",
         "-", NAMEKEEP_BINARY, dir + "/img", dir + "/next/b.lfn"});
    if (fds.err.find("runtime error:") != std::string::npos || fds.err.find("Sanitizer") != std::string::npos)
      sanitized = true;
    EXPECT_EQ(fds.err.find("cannot be read"), std::string::npos) << fds.err;
    if (fds.err.find("too few file descriptors are left to look for its journal (Too many open files)") ==
        std::string::npos)
      continue;
    EXPECT_EQ(fds.exitCode, 4) << Describe(fds);
    told = true;
  }
  EXPECT_TRUE(told || sanitized);
  fs::remove(dir + "/next/b.lfn");

  // A file of zero records, then the backup: the DOS program's listing (its
  // record walk passes over the zeros at once) shows the names after them;
  // the Linux subcommands refuse such a file as no backup file at all.
  const std::string zeros(3 * 200000, '\0');
  WriteHostFile(dir + "/zeros.lfn", zeros + backup_);
  const CommandResult plain = RunNamekeep({"/l"}, dir);
  const CommandResult padded = RunNamekeep({"/f", "zeros.lfn", "/l"}, dir);
  EXPECT_EQ(padded.exitCode, 0) << Describe(padded);
  const auto records = [](const std::string& out) { return out.substr(std::min(out.find("Dir: "), out.size())); };
  EXPECT_TRUE(records(padded.out) == records(plain.out)) << padded.out;
  EXPECT_NE(padded.out.find("A long directory name 39"), std::string::npos) << padded.out;
  EXPECT_EQ(RunNamekeep({"list", dir + "/zeros.lfn"}, dir).exitCode, 3);

  // verify on an image changed since its journal was written: no run can
  // roll it back, and the line says what to do.
  if (!HasStrace()) return;
  ASSERT_TRUE(TearRestore(dir, dir + "/img"));
  const std::string journal = ReadHostFile(dir + "/img-journal");
  std::string changed = ReadHostFile(dir + "/img");
  const size_t offset = static_cast<size_t>(static_cast<uint8_t>(journal[kHeaderBytes])) |
                        static_cast<size_t>(static_cast<uint8_t>(journal[kHeaderBytes + 1])) << 8 |
                        static_cast<size_t>(static_cast<uint8_t>(journal[kHeaderBytes + 2])) << 16;
  changed[offset] = static_cast<char>(changed[offset] ^ 0x5A);
  WriteHostFile(dir + "/img", changed);
  const CommandResult verify = RunNamekeep({"verify", dir + "/img", "-f", dir + "/BACKUP.LFN"}, dir + "/next");
  EXPECT_NE(verify.err.find("no run rolls it back now: look at the image with fsck.fat -n, then remove the journal"),
            std::string::npos)
      << verify.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == changed);
  EXPECT_TRUE(fs::exists(dir + "/img-journal"));
}

// A read error in the backup file ends the restore with its error and
// nothing committed: exit 3 on Linux's front end, 85 on the DOS one.
TEST_F(JournalSafetyTest, AReadErrorInTheBackupFileEndsTheRestore) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const std::string dir = Prepare("backup-eio");
  struct Case {
    std::vector<std::string> command;
    int exitCode;
  };
  const std::vector<Case> table = {
      {{"--drive", "C=" + dir + "/img", "C:", "/r"}, 85},
      {{"restore", dir + "/img", "-f", dir + "/BACKUP.LFN", "-y"}, 3},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.command.front());
    const std::vector<Call> calls = Trace(c.command, dir, "openat,pread64");
    ASSERT_TRUE(ReadHostFile(dir + "/img") == after_);
    WriteHostFile(dir + "/img", before_);
    // The restore's last read of the backup file: the one that meets its
    // end after the records it found (the whole file fits one read).
    const int last = Ordinal(calls, "pread64", "BACKUP.LFN>", CountOf(calls, "pread64", "BACKUP.LFN>"));
    ASSERT_GT(last, 0);
    const CommandResult run = UnderStrace(c.command, dir, "pread64:error=EIO:when=" + std::to_string(last));
    if (c.exitCode == 3) {
      EXPECT_EQ(run.out.find("restored"), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_NE(run.err.find("reading backup file"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
    EXPECT_FALSE(fs::exists(dir + "/img-journal"));
  }
}

}  // namespace
}  // namespace nk::test

namespace nk::test {
namespace {

// On the Linux subcommands no two entries of a directory end with the same
// long name, regardless of case: a saved group whose name a live entry has,
// or a group put back before it, is dropped with a line.
TEST(SavedNames, NoTwoEntriesOfADirectoryShareALongName) {
  TempDir temp;
  const std::string image = temp.File("img");
  ASSERT_TRUE(MakeFloppy(image));
  ASSERT_TRUE(PutFile(image, temp.path(), "/Other name.txt", "o"));
  for (const std::string name : {"FILE1.TXT", "FILE2.TXT", "FILE3.TXT"})
    ASSERT_TRUE(PutFile(image, temp.path(), "/" + name, "x"));
  const auto saved = [](const std::string& shortName) {
    return ShortEntry(shortName, {.attributes = 0x20, .size = 1});
  };
  const std::vector<uint8_t> bytes = BackupFileWriter()
                                         .Record("\\", Concat({Group("Readme.txt", saved("FILE1   TXT")),
                                                               Group("README.TXT", saved("FILE2   TXT")),
                                                               Group("other NAME.txt", saved("FILE3   TXT"))}))
                                         .bytes();
  WriteHostFile(temp.File("names.lfn"), std::string(bytes.begin(), bytes.end()));
  const CommandResult run = RunNamekeep({"restore", image, "-f", temp.File("names.lfn"), "-y"}, temp.path());
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.out.find("FILE2.TXT: another entry of its folder has the long name"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("FILE3.TXT: another entry of its folder has the long name"), std::string::npos)
      << run.out;
  const std::vector<MdirDirectory> dirs = ParseMdir(MdirAll(image));
  ASSERT_FALSE(dirs.empty());
  std::vector<std::string> longNames;
  for (const MdirEntry& e : dirs.front().entries)
    if (!e.longName.empty()) longNames.push_back(e.longName);
  EXPECT_EQ(longNames, (std::vector<std::string>{"Other name.txt", "Readme.txt"}));
  EXPECT_TRUE(FsckFat(image).clean());
}

}  // namespace
}  // namespace nk::test

namespace nk::test {
namespace {

// A FAT32 restore cut short halfway through its image writes (the chains
// grown, the FSInfo sector's free count changed) is rolled back: its
// journal fits the volume, FSInfo sector included.
TEST(Fat32Journal, ACutShortRestoreIsRolledBack) {
  if (RunCommand({"strace", "-V"}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  TempDir temp;
  const std::string image = temp.File("img");
  ASSERT_EQ(MkfsFat({"-F", "32", "-s", "1", "-S", "512", "-C", image, "40960"}).exitCode, 0);
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(PutFile(image, temp.path(), "/A long name in the root number " + std::to_string(i) + ".txt", "x"));
  ASSERT_EQ(RunNamekeep({"backup", image, "-o", temp.File("names.lfn")}, temp.path()).exitCode, 0);
  ASSERT_TRUE(StripLongNames(image, StripMode::CompactAndShorten).ok);
  const std::string before = ReadHostFile(image);
  const std::vector<std::string> command = {"restore", image, "-f", temp.File("names.lfn"), "-y"};
  const std::vector<Call> calls = Trace(command, temp.path(), "pwrite64");
  const std::string after = ReadHostFile(image);
  ASSERT_FALSE(after == before);
  const int first = Ordinal(calls, "pwrite64", image + ">");
  const int writes = CountOf(calls, "pwrite64", image + ">");
  ASSERT_GT(writes, 2);
  WriteHostFile(image, before);
  const CommandResult killed =
      UnderStrace(command, temp.path(), "pwrite64:signal=KILL:when=" + std::to_string(first + writes / 2));
  ASSERT_NE(killed.exitCode, 0);
  const std::string torn = ReadHostFile(image);
  ASSERT_TRUE(torn != before && torn != after);
  // The journal holds the FSInfo sector (sector 1) among its sectors.
  const std::string journal = ReadHostFile(image + "-journal");
  ASSERT_GT(journal.size(), kHeaderBytes);
  const uint32_t count = static_cast<uint8_t>(journal[44]) | static_cast<uint32_t>(static_cast<uint8_t>(journal[45])) << 8;
  bool fsInfo = false;
  for (uint32_t k = 0; k < count; ++k)
    fsInfo = fsInfo || (static_cast<uint8_t>(journal[kHeaderBytes + size_t{k} * (16 + 512)]) == 0 &&
                        static_cast<uint8_t>(journal[kHeaderBytes + size_t{k} * (16 + 512) + 1]) == 2 &&
                        journal.compare(kHeaderBytes + size_t{k} * (16 + 512) + 2, 6, std::string(6, '\0')) == 0);
  EXPECT_TRUE(fsInfo) << "the FSInfo sector at byte 512 is journaled";
  const CommandResult next = RunNamekeep({"backup", image, "-o", temp.File("again.lfn")}, temp.path());
  EXPECT_EQ(next.exitCode, 0) << Describe(next);
  EXPECT_NE(next.err.find("namekeep: rolled back an unfinished restore of " + image), std::string::npos) << next.err;
  EXPECT_TRUE(ReadHostFile(image) == before);
  EXPECT_FALSE(fs::exists(image + "-journal"));
  EXPECT_TRUE(FsckFat(image).clean());
}

}  // namespace
}  // namespace nk::test
