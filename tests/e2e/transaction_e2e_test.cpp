// SPDX-License-Identifier: GPL-3.0-or-later
// A restore is one transaction. Killed at any write, sync or removal of its
// run (strace's fault injection), the next run finds the image as it was or
// as the complete restore leaves it, never in between; a commit that fails
// leaves it as it was; a dry run writes nothing; an undo gives back the image
// before the restore; closed standard descriptors and the file-size limit
// never reach the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// Twelve folders of 25 directories, each with one long-named file: 313
// directories to restore.
constexpr int kFolders = 12;
constexpr int kPerFolder = 25;

std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const size_t cut = t.rfind('\n');
  return cut == std::string::npos ? t : t.substr(cut + 1);
}

bool HasStrace() { return RunCommand({"strace", "-V"}).exitCode == 0; }

// Writes a file through a descriptor that no child of the test inherits:
// the kill points run in threads, and a child started while a stream holds
// another image open for writing would keep it open, for the writer scan to
// find.
void WriteFileClosedOnExec(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0) << path;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = temp_.File("img");
    const std::string tree = temp_.File("tree");
    for (int f = 1; f <= kFolders; ++f) {
      for (int d = 1; d <= kPerFolder; ++d) {
        const std::string dir = tree + "/Top folder " + std::to_string(f) + "/Directory number " +
                                std::to_string(d) + " of the tree";
        fs::create_directories(dir);
        WriteHostFile(dir + "/A file with a long name " + std::to_string(d) + ".txt", "x");
      }
    }
    ASSERT_TRUE(MakeFat16(image_, 16384, 4));
    for (int f = 1; f <= kFolders; ++f)
      ASSERT_TRUE(McopyIn(image_, tree + "/Top folder " + std::to_string(f), "/", true));
    const CommandResult backup = RunNamekeep({"-i", image_, "C:"}, temp_.path());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    backup_ = ReadHostFile(temp_.File("BACKUP.LFN"));
    ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
    before_ = ReadHostFile(image_);
    ASSERT_TRUE(FsckFat(image_).clean());
    const CommandResult restore = Restore(temp_.path(), image_);
    ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
    restoreOut_ = restore.out;
    after_ = ReadHostFile(image_);
    ASSERT_NE(before_, after_);
    ASSERT_TRUE(FsckFat(image_).clean());
    WriteHostFile(image_, before_);
  }

  static CommandResult Restore(const std::string& dir, const std::string& image,
                               const std::vector<std::string>& more = {}) {
    return RunDriveRestore(dir, image, more);
  }

  // A folder of its own with the image before the restore and the backup.
  std::string Prepare(const std::string& name) const {
    const std::string dir = temp_.File(name);
    fs::create_directories(dir);
    WriteFileClosedOnExec(dir + "/img", before_);
    WriteFileClosedOnExec(dir + "/BACKUP.LFN", backup_);
    return dir;
  }

  // A restore of `dir`/img under strace with `inject` (strace's -e inject=).
  static CommandResult RestoreUnderStrace(const std::string& dir, const std::string& inject) {
    RunOptions options;
    options.workDir = dir;
    options.env = {"LC_ALL=C"};
    return RunCommand({"strace", "-f", "-o", "/dev/null", "-e", "inject=" + inject, NAMEKEEP_BINARY,
                       "--drive", "C=" + dir + "/img", "C:", "/r"},
                      options);
  }

  // The system calls of a whole restore that write, sync or remove, in
  // order, as strace -y shows them ("pwrite64(4</path/img>, ...").
  std::vector<std::pair<std::string, std::string>> TraceRestore() const {
    const std::string dir = Prepare("trace");
    const std::string log = dir + "/strace.log";
    RunOptions options;
    options.workDir = dir;
    options.env = {"LC_ALL=C"};
    const CommandResult run = RunCommand(
        {"strace", "-f", "-y", "-o", log, "-e",
         "trace=pwrite64,fdatasync,fsync,unlink,unlinkat,rename,renameat,renameat2", NAMEKEEP_BINARY,
         "--drive", "C=" + dir + "/img", "C:", "/r"},
        options);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    std::vector<std::pair<std::string, std::string>> calls;
    std::istringstream lines(ReadHostFile(log));
    std::string line;
    const std::regex call(R"(^(?:\d+\s+)?(\w+)\((.*)$)");
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_match(line, m, call)) calls.emplace_back(m[1].str(), m[2].str());
    }
    return calls;
  }

  TempDir temp_;
  std::string image_;
  std::string backup_;
  std::string before_;
  std::string after_;
  std::string restoreOut_;
};

// The commit: the journal's writes and syncs, then the image's, then the
// journal's removal; a run that wrote nothing (a backup) makes none of them.
TEST_F(TransactionTest, TheCommitWritesTheJournalFirstAndRemovesItLast) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const auto calls = TraceRestore();
  std::vector<std::string> order;
  for (const auto& [name, args] : calls) {
    const bool journal = args.find("img-journal") != std::string::npos;
    const bool image = !journal && args.find("/img>") != std::string::npos;
    std::string step = name + (journal ? " journal" : image ? " image" : " other");
    if (order.empty() || order.back() != step) order.push_back(step);
  }
  const std::vector<std::string> expected = {"pwrite64 journal", "fdatasync journal", "fsync other",
                                             "pwrite64 image",   "fdatasync image",   "unlink journal",
                                             "fsync other"};
  EXPECT_EQ(order, expected);

  // A backup writes and syncs nothing of the image.
  const std::string dir = Prepare("backup");
  fs::remove(dir + "/BACKUP.LFN");
  const std::string log = dir + "/strace.log";
  RunOptions options;
  options.workDir = dir;
  options.env = {"LC_ALL=C"};
  const CommandResult run =
      RunCommand({"strace", "-f", "-y", "-o", log, "-e", "trace=pwrite64,pwritev,fdatasync,fsync",
                  NAMEKEEP_BINARY, "-i", dir + "/img", "C:"},
                 options);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(ReadHostFile(log).find("/img>"), std::string::npos) << ReadHostFile(log);
}

// Killed at each write, sync and removal of the restore: the next run (a
// backup) finds the image as it was or as the complete restore leaves it,
// fsck.fat finds it clean, and the restore run again gives the image of an
// uninterrupted restore. The kill points run in parallel. Every write of the
// journal, every sync and removal is a kill point; of the image's writes
// (about 300, one per run of neighbouring sectors, all alike) the first
// three, the last three and every eighth, which keeps the test near 20
// seconds. NAMEKEEP_KILL_POINT=pwrite64-17 runs one point alone.
TEST_F(TransactionTest, KilledAnywhereTheNextRunFindsTheImageWhole) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const auto calls = TraceRestore();
  std::map<std::string, int> counts;
  for (const auto& call : calls) ++counts[call.first];
  ASSERT_GT(counts["pwrite64"], 10);
  struct KillPoint {
    std::string syscall;
    int when;
  };
  std::vector<KillPoint> points;
  int pwrites = 0;
  int firstImageWrite = 0;
  for (const auto& [name, args] : calls) {
    if (name != "pwrite64") continue;
    ++pwrites;
    if (firstImageWrite == 0 && args.find("/img>") != std::string::npos) firstImageWrite = pwrites;
  }
  ASSERT_GT(firstImageWrite, 0);
  for (const auto& [name, count] : counts) {
    for (int n = 1; n <= count; ++n) {
      const int intoImage = name == "pwrite64" ? n - firstImageWrite : -1;
      const bool sampled = intoImage < 3 || n > count - 3 || intoImage % 8 == 0;
      if (sampled) points.push_back(KillPoint{name, n});
    }
  }
  if (const char* only = std::getenv("NAMEKEEP_KILL_POINT")) {
    points.erase(std::remove_if(points.begin(), points.end(), [&](const KillPoint& p) {
      return p.syscall + "-" + std::to_string(p.when) != only;
    }), points.end());
  }

  std::mutex mutex;
  std::vector<std::string> failures;
  int rolledBack = 0;
  int complete = 0;
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t k = next++; k < points.size(); k = next++) {
      const KillPoint& p = points[k];
      const std::string name = p.syscall + "-" + std::to_string(p.when);
      const std::string dir = Prepare("kill-" + name);
      const std::string img = dir + "/img";
      std::string problem;
      const CommandResult killed = RestoreUnderStrace(dir, p.syscall + ":signal=KILL:when=" + std::to_string(p.when));
      if (killed.exitCode == 0) problem = "the run was not killed";
      fs::create_directories(dir + "/next");
      const CommandResult next = RunNamekeep({"-i", img, "C:"}, dir + "/next");
      const std::string now = ReadHostFile(img);
      const bool asBefore = now == before_;
      const bool asAfter = now == after_;
      if (next.exitCode != 0) problem += " the next run failed: " + Describe(next);
      if (!asBefore && !asAfter) problem += " the image is neither as before nor as after";
      if (!FsckFat(img).clean()) problem += " fsck.fat finds faults";
      if (fs::exists(img + "-journal")) problem += " a journal is left";
      const CommandResult again = RunNamekeep({"--drive", "C=" + img, "C:", "/r"}, dir);
      if (again.exitCode != 0 || ReadHostFile(img) != after_)
        problem += " the restore run again differs: " + Describe(again);
      std::lock_guard<std::mutex> lock(mutex);
      if (!problem.empty()) failures.push_back(name + ":" + problem);
      if (asBefore) ++rolledBack;
      if (asAfter) ++complete;
      if (problem.empty()) fs::remove_all(dir);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << points.size() << " kill points, first: "
                                << failures.front();
  // Both ends occur: killed before the journal is gone the image is rolled
  // back; killed at the journal's removal or after it, the restore is done.
  EXPECT_GT(rolledBack, 0);
  EXPECT_GT(complete, 0);
  RecordProperty("kill_points", static_cast<int>(points.size()));
}

// A commit that fails at any step leaves the image as it was, says so in
// one line and ends with 96; the program's own output is as for a restore
// that went through.
TEST_F(TransactionTest, AFailedCommitLeavesTheImageAsItWas) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const auto calls = TraceRestore();
  int pwrites = 0;
  int firstJournalWrite = 0;
  int firstImageWrite = 0;
  for (const auto& [name, args] : calls) {
    if (name != "pwrite64") continue;
    ++pwrites;
    if (firstJournalWrite == 0 && args.find("img-journal>") != std::string::npos) firstJournalWrite = pwrites;
    if (firstImageWrite == 0 && args.find("/img>") != std::string::npos) firstImageWrite = pwrites;
  }
  ASSERT_GT(firstJournalWrite, 0);
  ASSERT_GT(firstImageWrite, firstJournalWrite);
  struct Failure {
    std::string inject;
    std::string says;
  };
  const std::vector<Failure> table = {
      {"pwrite64:error=ENOSPC:when=" + std::to_string(firstJournalWrite),
       "could not be written (No space left on device)"},
      {"pwrite64:error=EFBIG:when=" + std::to_string(firstImageWrite),
       "writing it failed (File too large); the image is as it was"},
      {"pwrite64:error=EIO:when=" + std::to_string(firstImageWrite + 1),
       "writing it failed (Input/output error); the image is as it was"},
      {"fdatasync:error=EIO:when=1", "could not be written (Input/output error)"},
      {"fdatasync:error=EIO:when=2", "writing it failed (Input/output error); the image is as it was"},
      {"fsync:error=EIO:when=1", "could not be written (Input/output error)"},
      {"unlink:error=EIO:when=1", "failed (Input/output error); the image is as it was"},
  };
  int k = 0;
  for (const Failure& f : table) {
    SCOPED_TRACE(f.inject);
    const std::string dir = Prepare("fail-" + std::to_string(k++));
    const CommandResult run = RestoreUnderStrace(dir, f.inject);
    EXPECT_EQ(run.exitCode, 96) << Describe(run);
    EXPECT_EQ(run.out, restoreOut_);
    const std::string line = LastLine(run.err);
    EXPECT_EQ(line.rfind("namekeep: nothing was written to " + dir + "/img: ", 0), 0u) << line;
    EXPECT_NE(line.find(f.says), std::string::npos) << line;
    EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
    EXPECT_FALSE(fs::exists(dir + "/img-journal"));
  }
}

// Under a file-size limit below the image, nothing is written and the run
// says why; a backup under a small limit is not killed by SIGXFSZ.
TEST_F(TransactionTest, AFileSizeLimitIsCheckedBeforeAnythingIsWritten) {
  const std::string dir = Prepare("limit");
  const CommandResult run = RunCommand(
      {"bash", "-c", "ulimit -f 64; cd \"$1\" && exec env LC_ALL=C \"$2\" --drive C=img C: /r", "-", dir,
       NAMEKEEP_BINARY});
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_NE(LastLine(run.err).find("over the file-size limit (ulimit -f) of 65536 bytes"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
  EXPECT_FALSE(fs::exists(dir + "/img-journal"));

  fs::remove(dir + "/BACKUP.LFN");
  const CommandResult backup = RunCommand(
      {"bash", "-c", "ulimit -f 1; cd \"$1\" && exec env LC_ALL=C \"$2\" -i img C:", "-", dir, NAMEKEEP_BINARY});
  EXPECT_NE(backup.exitCode, 128 + SIGXFSZ) << Describe(backup);
  EXPECT_NE(backup.exitCode, 0) << Describe(backup);
  EXPECT_FALSE(backup.err.empty()) << "a full disk is reported";
}

// A dry run prints what the real run prints and ends the same way, writes
// nothing, and says what would have been written.
TEST_F(TransactionTest, ADryRunWritesNothing) {
  const std::string dir = Prepare("dry");
  const CommandResult run = Restore(dir, dir + "/img", {"--dry-run"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.out, restoreOut_);
  const std::regex summary("namekeep: dry run: 313 directories \\(\\d+ sectors\\) would have been written to " +
                           dir + "/img; nothing was written");
  EXPECT_TRUE(std::regex_match(LastLine(run.err), summary)) << run.err;
  EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
  EXPECT_FALSE(fs::exists(dir + "/img-journal"));
}

// An undo gives back the image before the restore; over an image that has
// changed since, it is refused with nothing written.
TEST_F(TransactionTest, UndoGivesBackTheImageBeforeTheRestore) {
  const std::string dir = Prepare("undo");
  const std::string img = dir + "/img";
  const std::string undo = dir + "/restore.undo";
  const CommandResult run = Restore(dir, img, {"--undo-file", undo});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_TRUE(ReadHostFile(img) == after_);
  EXPECT_TRUE(fs::exists(undo));
  EXPECT_FALSE(fs::exists(img + "-journal"));
  const CommandResult undone = RunNamekeep({"-i", img, "--undo", undo}, dir);
  EXPECT_EQ(undone.exitCode, 0) << Describe(undone);
  EXPECT_TRUE(ReadHostFile(img) == before_);
  EXPECT_TRUE(FsckFat(img).clean());

  // Restored again, then changed by another tool: the undo is refused.
  ASSERT_EQ(Restore(dir, img, {"--undo-file", undo}).exitCode, 0);
  ASSERT_TRUE(PutFile(img, dir, "/Top folder 3/A new file.txt", "new"));
  const std::string changed = ReadHostFile(img);
  const CommandResult refused = RunNamekeep({"--drive", "C=" + img, "--undo", undo}, dir);
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  EXPECT_EQ(refused.err.rfind("namekeep: not undone: " + img + " has changed since the restore that " + undo +
                                  " belongs to (at byte ",
                              0),
            0u)
      << refused.err;
  EXPECT_TRUE(ReadHostFile(img) == changed);

  // Not a journal at all.
  WriteHostFile(dir + "/junk", "not a journal");
  const CommandResult junk = RunNamekeep({"-i", img, "--undo", dir + "/junk"}, dir);
  EXPECT_EQ(junk.exitCode, 99) << Describe(junk);
  EXPECT_TRUE(ReadHostFile(img) == changed);
}

// A hot journal: a run that may write rolls the image back and says so; a
// read-only run or a dry run mounts nothing; a journal whose sectors hold
// neither their old nor their new bytes is kept and no write is allowed.
TEST_F(TransactionTest, AHotJournalIsRolledBackBeforeAnythingElse) {
  if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  const auto calls = TraceRestore();
  int pwrites = 0;
  int imageWrite = 0;
  for (const auto& [name, args] : calls) {
    if (name != "pwrite64") continue;
    ++pwrites;
    if (imageWrite == 0 && args.find("/img>") != std::string::npos) imageWrite = pwrites;
  }
  // Killed halfway through the image's writes.
  const std::string dir = Prepare("hot");
  const std::string img = dir + "/img";
  const int when = imageWrite + (pwrites - imageWrite) / 2;
  ASSERT_NE(RestoreUnderStrace(dir, "pwrite64:signal=KILL:when=" + std::to_string(when)).exitCode, 0);
  ASSERT_TRUE(fs::exists(img + "-journal"));
  const std::string torn = ReadHostFile(img);
  ASSERT_NE(torn, before_);
  ASSERT_NE(torn, after_);

  for (const std::vector<std::string>& mount :
       {std::vector<std::string>{"--drive", "C=" + img + ",ro"}, std::vector<std::string>{"--dry-run", "-i", img}}) {
    std::vector<std::string> args = mount;
    args.push_back("C:");
    fs::create_directories(dir + "/ro");
    const CommandResult run = RunNamekeep(args, dir + "/ro");
    EXPECT_EQ(run.exitCode, 99) << Describe(run);
    EXPECT_NE(run.err.find("its journal " + img + "-journal must be rolled back first"), std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadHostFile(img) == torn);
  }

  // The journal is kept when the image changed since.
  std::string strange = torn;
  const std::string journalBytes = ReadHostFile(img + "-journal");
  {
    // The first journaled sector's offset, from its record after the
    // 104-byte header.
    uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = offset << 8 | static_cast<uint8_t>(journalBytes[104 + i]);
    strange[offset] = static_cast<char>(strange[offset] ^ 0x5A);
    strange[offset + 1] = static_cast<char>(strange[offset + 1] ^ 0xA5);
    WriteHostFile(img, strange);
    const CommandResult run = Restore(dir, img);
    EXPECT_EQ(run.exitCode, 96) << Describe(run);
    // The journal in the way is named first, at mount, before the restore's
    // volume check can name the damage of the torn image.
    EXPECT_EQ(run.err.rfind("namekeep: not writing to " + img + ": the journal " + img +
                                "-journal of an unfinished restore is in the way",
                            0),
              0u)
        << run.err;
    EXPECT_TRUE(ReadHostFile(img) == strange);
    EXPECT_TRUE(fs::exists(img + "-journal"));
    WriteHostFile(img, torn);
  }

  const CommandResult run = Restore(dir, img);
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.err.rfind("namekeep: rolled back an unfinished restore of " + img + "\n", 0), 0u) << run.err;
  EXPECT_EQ(run.out, restoreOut_);
  EXPECT_TRUE(ReadHostFile(img) == after_);
  EXPECT_FALSE(fs::exists(img + "-journal"));

  // An incomplete journal tells nothing: it is removed.
  WriteHostFile(img, before_);
  WriteHostFile(img + "-journal", journalBytes.substr(0, journalBytes.size() / 2));
  fs::create_directories(dir + "/next");
  const CommandResult backup = RunNamekeep({"-i", img, "C:"}, dir + "/next");
  EXPECT_EQ(backup.exitCode, 0) << Describe(backup);
  EXPECT_EQ(backup.err.find("namekeep:"), std::string::npos) << backup.err;
  EXPECT_FALSE(fs::exists(img + "-journal"));
  EXPECT_TRUE(ReadHostFile(img) == before_);
}

// A closed standard descriptor is never the image: the first use of it
// fails as a failed read (100) or write (101), and the image is as it was.
TEST_F(TransactionTest, ClosedStandardDescriptorsNeverReachTheImage) {
  struct Case {
    std::string redirect;
    std::string args;
    int exitCode;
    bool holdLock;  // another process's lock makes the run warn on standard error
  };
  const std::vector<Case> table = {
      {">&-", "--drive C=img C: /r", 101, false},
      {"2>&-", "--drive C=img C: /r", 101, true},
      {"<&-", "--drive C=img C:", 100, false},  // the backup asks before overwriting BACKUP.LFN
  };
  int k = 0;
  for (const Case& c : table) {
    SCOPED_TRACE(c.redirect);
    const std::string dir = Prepare("closed-" + std::to_string(k++));
    int lockFd = -1;
    if (c.holdLock) {
      lockFd = open((dir + "/img").c_str(), O_RDONLY);
      ASSERT_EQ(flock(lockFd, LOCK_SH | LOCK_NB), 0);
    }
    const CommandResult run = RunCommand(
        {"bash", "-c", "cd \"$1\" && LC_ALL=C exec \"$2\" " + c.args + " " + c.redirect, "-", dir,
         NAMEKEEP_BINARY});
    if (lockFd >= 0) close(lockFd);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(run);
    EXPECT_TRUE(ReadHostFile(dir + "/img") == before_);
    EXPECT_TRUE(ReadHostFile(dir + "/BACKUP.LFN") == backup_);
  }
  // A run that never uses the closed descriptor ends as usual.
  const std::string dir = Prepare("closed-unused");
  const CommandResult run = RunCommand(
      {"bash", "-c", "cd \"$1\" && LC_ALL=C exec \"$2\" --drive C=img C: /r <&-", "-", dir, NAMEKEEP_BINARY});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_TRUE(ReadHostFile(dir + "/img") == after_);
}

// A fatal error in the middle of a restore (a directory that cannot grow on
// a full volume) drops every write of the run, the earlier directories'
// included.
TEST_F(TransactionTest, AFatalErrorInTheMiddleLeavesTheImageAsItWas) {
  const std::string dir = Prepare("fatal");
  const std::string img = dir + "/img";
  WriteHostFile(img, before_);
  ASSERT_TRUE(StripLongNames(img, StripMode::CompactAndShorten).ok);
  // Fill the volume, so that no directory can grow.
  for (int i = 0; i < 64; ++i) {
    WriteHostFile(dir + "/fill", std::string(256 * 1024, 'f'));
    if (Mtools("mcopy", img, {dir + "/fill", "::/FILL" + std::to_string(i) + ".BIN"}).exitCode != 0) break;
  }
  for (int i = 0; i < 64; ++i) {
    WriteHostFile(dir + "/fill", std::string(2048, 'f'));
    if (Mtools("mcopy", img, {dir + "/fill", "::/S" + std::to_string(i) + ".BIN"}).exitCode != 0) break;
  }
  const std::string full = ReadHostFile(img);
  const CommandResult run = Restore(dir, img);
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  // The root was rebuilt (and held) before the first folder failed to grow.
  EXPECT_NE(run.err.find("Write error 8005 on \\TOPFOL"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadHostFile(img) == full);
  EXPECT_FALSE(fs::exists(img + "-journal"));
}

}  // namespace
}  // namespace nk::test
