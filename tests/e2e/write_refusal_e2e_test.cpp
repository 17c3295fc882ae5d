// SPDX-License-Identifier: GPL-3.0-or-later
// A restore that the host may not write says why in one line before the
// program's own message, and leaves the image as it was: an image attached
// to a loop device, a block device the kernel has mounted, an image another
// process holds open for writing, another namekeep holding the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

class WriteRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = temp_.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(image_));
    for (int i = 0; i < 8; ++i) {
      const std::string dir = "/Long directory name " + std::to_string(i);
      ASSERT_TRUE(Mmd(image_, dir));
      ASSERT_TRUE(PutFile(image_, temp_.path(), dir + "/Another long name.txt", "x"));
    }
    const CommandResult backup = RunNamekeep({"-i", image_, "C:"}, temp_.path());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
    before_ = ReadHostFile(image_);
  }

  CommandResult Restore(const std::string& image) const {
    return RunNamekeep({"--drive", "C=" + image, "C:", "/r"}, temp_.path());
  }

  TempDir temp_;
  std::string image_;
  std::string before_;
};

// A loop device made with losetup; empty when this machine does not allow it.
class Loop {
 public:
  explicit Loop(const std::string& image, bool readOnly = false) {
    std::vector<std::string> args = {"losetup", "-f", "--show"};
    if (readOnly) args.push_back("-r");
    args.push_back(image);
    const CommandResult run = RunCommand(args);
    if (run.exitCode == 0) device_ = run.out.substr(0, run.out.find('\n'));
  }
  ~Loop() {
    if (device_.empty()) return;
    RunCommand({"losetup", "-d", device_});
    const std::string backing = "/sys/block/" + device_.substr(device_.rfind('/') + 1) + "/loop/backing_file";
    for (int i = 0; i < 500 && fs::exists(backing); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

TEST_F(WriteRefusalTest, AnImageOnALoopDeviceOrAMountedDeviceIsNotWritten) {
  Loop loop(image_);
  if (loop.device().empty()) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const CommandResult run = Restore(image_);
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err, "Warning:  unable to lock drive C:\n"
                     "namekeep: not writing to " + image_ + ": it is attached to the loop device " +
                     loop.device() + "\n"
                     "Write error 4300 on \\\n");
  EXPECT_TRUE(ReadHostFile(image_) == before_);

  {
    // An exclusive open stands for a holder in the kernel.
    // Tried again while another program holds the device for a moment.
    int claim = -1;
    for (int i = 0; i < 500 && claim < 0; ++i) {
      claim = open(loop.device().c_str(), O_RDONLY | O_EXCL);
      if (claim < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(claim, 0);
    const CommandResult claimed = Restore(loop.device());
    close(claim);
    EXPECT_EQ(claimed.exitCode, 96) << Describe(claimed);
    EXPECT_NE(claimed.err.find("namekeep: not writing to " + loop.device() + ": the kernel has it in use\n"),
              std::string::npos)
        << claimed.err;
    EXPECT_TRUE(ReadHostFile(image_) == before_);
  }

  {
    // A device the kernel keeps read-only.
    Loop readOnly(image_, true);
    ASSERT_FALSE(readOnly.device().empty());
    const CommandResult run = Restore(readOnly.device());
    EXPECT_EQ(run.exitCode, 96) << Describe(run);
    EXPECT_NE(run.err.find("namekeep: not writing to " + readOnly.device() + ": the kernel has the device read-only\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(ReadHostFile(image_) == before_);
  }

  const std::string point = temp_.File("mnt");
  fs::create_directories(point);
  if (RunCommand({"mount", "-t", "vfat", "-o", "ro", loop.device(), point}).exitCode != 0) {
    std::cout << "[   NOTE   ] the kernel cannot mount the loop device here; the mount point is not tried\n";
    return;
  }
  const CommandResult mounted = Restore(loop.device());
  RunCommand({"umount", point});
  EXPECT_EQ(mounted.exitCode, 96) << Describe(mounted);
  EXPECT_NE(mounted.err.find("namekeep: not writing to " + loop.device() + ": it is mounted at " + point + "\n"),
            std::string::npos)
      << mounted.err;
  EXPECT_TRUE(ReadHostFile(image_) == before_);
}

// A block device's journal lies in the state folder; killed halfway through
// its commit, the next run on the device finds it there and rolls back.
TEST_F(WriteRefusalTest, TheJournalOfABlockDeviceLiesInTheStateFolder) {
  if (RunCommand({"strace", "-V"}).exitCode != 0) GTEST_SKIP() << "strace is not installed";
  Loop loop(image_);
  if (loop.device().empty()) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const std::string state = "XDG_STATE_HOME=" + temp_.File("state");
  RunOptions options;
  options.workDir = temp_.path();
  options.env = {"LC_ALL=C", state};
  const CommandResult killed =
      RunCommand({"strace", "-f", "-o", "/dev/null", "-e", "inject=fdatasync:signal=KILL:when=2", NAMEKEEP_BINARY,
                  "--drive", "C=" + loop.device(), "C:", "/r"},
                 options);
  EXPECT_NE(killed.exitCode, 0) << Describe(killed);
  size_t journals = 0;
  for (const auto& entry : fs::directory_iterator(temp_.File("state") + "/namekeep")) {
    ++journals;
    // Named after the file behind the loop device.
    EXPECT_EQ(entry.path().filename().string().rfind("file-", 0), 0u) << entry.path();
  }
  EXPECT_EQ(journals, 1u);
  EXPECT_FALSE(ReadHostFile(image_) == before_) << "killed after the image was written";
  const std::string next = temp_.File("next");
  fs::create_directories(next);
  const CommandResult backup = RunNamekeep({"--drive", "C=" + loop.device(), "C:"}, next, "", {state});
  EXPECT_EQ(backup.exitCode, 0) << Describe(backup);
  EXPECT_EQ(backup.err.rfind("namekeep: rolled back an unfinished restore of " + loop.device() + "\n", 0), 0u)
      << backup.err;
  EXPECT_TRUE(ReadHostFile(image_) == before_);
  EXPECT_TRUE(fs::is_empty(temp_.File("state") + "/namekeep"));
}

// A child process that holds `path` open with `flags` and runs as sleep, as
// an emulator holds its disk; its pid once it runs, or -1.
pid_t HoldOpen(const std::string& path, int flags) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(path.c_str(), flags);
    if (fd < 0) _exit(1);
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(1);
  }
  if (child < 0) return -1;
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  for (int i = 0; i < 500 && ReadHostFile(comm) != "sleep\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return child;
}

TEST_F(WriteRefusalTest, AnImageHeldOpenForWritingByAnotherProcessIsNotWritten) {
  const pid_t holder = HoldOpen(image_, O_RDWR);
  ASSERT_GE(holder, 0);
  const CommandResult run = Restore(image_);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err, "namekeep: not writing to " + image_ + ": it is held open for writing by sleep, pid " +
                         std::to_string(holder) + "\n"
                         "Write error 4300 on \\\n");
  EXPECT_TRUE(ReadHostFile(image_) == before_);

  // Held open for reading only, it is no writer.
  const pid_t reader = HoldOpen(image_, O_RDONLY);
  ASSERT_GE(reader, 0);
  const CommandResult read = Restore(image_);
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(read.exitCode, 0) << Describe(read);
  EXPECT_TRUE(FsckFat(image_).clean());
}

// Behind a loop device, the file that another process writes is the
// device's too: a restore of the device is refused as one of the file is.
TEST_F(WriteRefusalTest, ALoopDeviceWhoseFileAnotherProcessWritesIsNotWritten) {
  Loop loop(image_);
  if (loop.device().empty()) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const pid_t holder = HoldOpen(image_, O_RDWR);
  ASSERT_GE(holder, 0);
  const CommandResult run = Restore(loop.device());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err.rfind("namekeep: not writing to " + loop.device() +
                              ": it is held open for writing by sleep, pid " + std::to_string(holder) + "\n",
                          0),
            0u)
      << run.err;
  EXPECT_TRUE(ReadHostFile(image_) == before_);
}

// Two restores at once: the lock keeps them apart; whichever is refused says
// so and writes nothing, and the image is that of one restore.
TEST_F(WriteRefusalTest, TwoRestoresAtOnceLeaveTheImageOfOne) {
  const std::string single = temp_.File("single.img");
  WriteHostFile(single, before_);
  ASSERT_EQ(Restore(single).exitCode, 0);
  const std::string after = ReadHostFile(single);
  for (int round = 0; round < 3; ++round) {
    WriteHostFile(image_, before_);
    CommandResult first;
    CommandResult second;
    std::thread other([&]() { second = Restore(image_); });
    first = Restore(image_);
    other.join();
    for (const CommandResult* run : {&first, &second}) {
      EXPECT_TRUE(run->exitCode == 0 || run->exitCode == 96) << Describe(*run);
      if (run->exitCode == 96) {
        EXPECT_NE(run->err.find("namekeep: not writing to " + image_ + ": it is locked by another namekeep, pid "),
                  std::string::npos)
            << run->err;
      }
    }
    EXPECT_TRUE(first.exitCode == 0 || second.exitCode == 0);
    EXPECT_TRUE(ReadHostFile(image_) == after);
    EXPECT_TRUE(FsckFat(image_).clean());
  }
}

}  // namespace
}  // namespace nk::test
