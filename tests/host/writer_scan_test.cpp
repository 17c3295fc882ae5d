// SPDX-License-Identifier: GPL-3.0-or-later
// Who holds an image open for writing: another process with the image file
// open for writing or only for reading, this process's own descriptors, and
// a loop device whose backing file another process writes (as sysfs shows it
// for the device and for a partition of it, and on a real loop device when
// this machine lets the tests make one); who holds the image's lock, as
// /proc/locks tells, and the words that name several writers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fat_tools.h"
#include "host/guard/writer_scan.h"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// A child that holds `path` open with `flags` and runs as sleep; killed and
// waited for when it goes.
class Holder {
 public:
  Holder(const std::string& path, int flags) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), flags);
      if (fd < 0) _exit(1);
      execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(1);
    }
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    for (int i = 0; i < 500 && ReadHostFile(comm) != "sleep\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Holder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::vector<int> Pids(const std::vector<host::ImageHolder>& holders) {
  std::vector<int> pids;
  for (const auto& h : holders) pids.push_back(h.pid);
  return pids;
}

class WriterScan : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("a.img");
    WriteHostFile(image, std::string(4096, 'x'));
    // The run holds its image open for reading, as a mounted drive does.
    own = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    ASSERT_EQ(fstat(own, &st), 0);
  }
  void TearDown() override { close(own); }

  TempDir dir;
  std::string image;
  int own = -1;
  struct stat st {};
};

TEST_F(WriterScan, AnotherProcessWritingTheImageIsFoundAndAReaderIsNot) {
  EXPECT_TRUE(host::FindOtherWriters(st).empty());
  {
    Holder reader(image, O_RDONLY);
    EXPECT_TRUE(host::FindOtherWriters(st).empty());
  }
  for (int flags : {O_RDWR, O_WRONLY}) {
    Holder writer(image, flags);
    const auto writers = host::FindOtherWriters(st);
    ASSERT_EQ(Pids(writers), std::vector<int>{writer.pid()});
    EXPECT_EQ(writers[0].name, "sleep");
    EXPECT_EQ(host::WritersText(writers), "held open for writing by sleep, pid " + std::to_string(writer.pid()));
  }
  EXPECT_TRUE(host::FindOtherWriters(st).empty());
}

TEST_F(WriterScan, ThisProcessWritingTheImageIsNoOtherWriter) {
  const int mine = open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  EXPECT_TRUE(host::FindOtherWriters(st).empty());
  {
    Holder writer(image, O_RDWR);
    EXPECT_EQ(Pids(host::FindOtherWriters(st)), std::vector<int>{writer.pid()});
  }
  close(mine);
}

// The caller's own descriptor of the image serves the lease without a look
// through this process's descriptors; a descriptor of another file, or none
// open, leaves the look as it was. Each answers as without it.
TEST_F(WriterScan, TheCallersDescriptorGivesTheSameAnswers) {
  const std::string other = dir.File("other.img");
  WriteHostFile(other, "y");
  const int otherFd = open(other.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(otherFd, 0);
  for (int given : {own, otherFd, 9999}) {
    SCOPED_TRACE(given);
    EXPECT_TRUE(host::FindOtherWriters(st, "/proc", "/sys", given).empty());
    {
      Holder reader(image, O_RDONLY);
      EXPECT_TRUE(host::FindOtherWriters(st, "/proc", "/sys", given).empty());
    }
    {
      Holder writer(image, O_RDWR);
      EXPECT_EQ(Pids(host::FindOtherWriters(st, "/proc", "/sys", given)), std::vector<int>{writer.pid()});
    }
    const int mine = open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(mine, 0);
    EXPECT_TRUE(host::FindOtherWriters(st, "/proc", "/sys", given).empty()) << "this process writes it";
    close(mine);
  }
  close(otherFd);
}

TEST_F(WriterScan, AnImageThisProcessDoesNotHoldIsStillScanned) {
  close(own);
  own = -1;
  Holder writer(image, O_RDWR);
  EXPECT_EQ(Pids(host::FindOtherWriters(st)), std::vector<int>{writer.pid()});
}

// A loop device over a.img as sysfs shows it: /sys/dev/block/MAJOR:MINOR
// leads to the device's folder, whose loop/backing_file names the file; a
// partition's folder lies inside its device's.
TEST_F(WriterScan, TheBackingFileOfALoopDeviceIsTheDevicesToo) {
  const std::string sys = dir.File("sys");
  fs::create_directories(sys + "/devices/loop3/loop");
  fs::create_directories(sys + "/devices/loop3/loop3p1");
  fs::create_directories(sys + "/devices/sda");
  fs::create_directories(sys + "/dev/block");
  fs::create_directory_symlink("../../devices/loop3", sys + "/dev/block/7:3");
  fs::create_directory_symlink("../../devices/loop3/loop3p1", sys + "/dev/block/259:4");
  fs::create_directory_symlink("../../devices/sda", sys + "/dev/block/8:0");
  struct stat device {};
  device.st_mode = S_IFBLK | 0660;
  auto at = [&](unsigned major, unsigned minor) {
    device.st_rdev = makedev(major, minor);
    return Pids(host::FindOtherWriters(device, "/proc", sys));
  };

  Holder writer(image, O_RDWR);
  WriteHostFile(sys + "/devices/loop3/loop/backing_file", image + "\n");
  EXPECT_EQ(at(7, 3), std::vector<int>{writer.pid()});
  EXPECT_EQ(at(259, 4), std::vector<int>{writer.pid()}) << "a partition of the loop device";
  EXPECT_TRUE(at(8, 0).empty()) << "no loop device";
  EXPECT_TRUE(at(7, 9).empty()) << "no such device";
  // The kernel marks a backing file deleted since; a hard link still names it.
  const std::string link = dir.File("link.img");
  fs::create_hard_link(image, link);
  WriteHostFile(sys + "/devices/loop3/loop/backing_file", link + " (deleted)\n");
  EXPECT_EQ(at(7, 3), std::vector<int>{writer.pid()});
  // Another file of the same contents is not the image.
  const std::string copy = dir.File("copy.img");
  fs::copy_file(image, copy);
  WriteHostFile(sys + "/devices/loop3/loop/backing_file", copy + "\n");
  EXPECT_TRUE(at(7, 3).empty());
}

TEST_F(WriterScan, ARealLoopDeviceOverAFileThatAnotherProcessWrites) {
  const CommandResult attach = RunCommand({"losetup", "-f", "--show", image});
  if (attach.exitCode != 0) GTEST_SKIP() << "losetup cannot attach a loop device on this machine";
  const std::string device = attach.out.substr(0, attach.out.find('\n'));
  struct stat loop {};
  ASSERT_EQ(stat(device.c_str(), &loop), 0);
  {
    // The loop driver itself holds the file open for writing: no process.
    EXPECT_TRUE(host::FindOtherWriters(loop).empty());
    Holder writer(image, O_RDWR);
    EXPECT_EQ(Pids(host::FindOtherWriters(loop)), std::vector<int>{writer.pid()});
  }
  RunCommand({"losetup", "-d", device});
}

TEST_F(WriterScan, TheHolderOfTheImagesLockIsNamedAndThisProcessIsNot) {
  EXPECT_EQ(host::FlockHolder(st).pid, 0);
  {
    // This process's own lock is none of another's.
    ASSERT_EQ(flock(own, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(host::FlockHolder(st).pid, 0);
    flock(own, LOCK_UN);
  }
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(image.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(1);
  }
  const std::string comm = "/proc/" + std::to_string(child) + "/comm";
  for (int i = 0; i < 500 && ReadHostFile(comm) != "sleep\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const host::ImageHolder holder = host::FlockHolder(st);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(holder.pid, child);
  EXPECT_EQ(holder.name, "sleep");
}

// /proc/locks names devices in hexadecimal; a waiter holds nothing, nor
// does a lock of another kind, another file or this process.
TEST_F(WriterScan, TheLockTableIsReadByDeviceAndInodeInHexadecimal) {
  const std::string proc = dir.File("proc");
  fs::create_directories(proc + "/4242");
  WriteHostFile(proc + "/4242/comm", "qemu-system-i38\n");
  const std::string self = std::to_string(getpid());
  WriteHostFile(proc + "/locks",
                "1: POSIX  ADVISORY  WRITE 77 fd:01:12345 0 EOF\n"
                "2: FLOCK  ADVISORY  WRITE 78 fd:01:54321 0 EOF\n"
                "3: FLOCK  ADVISORY  WRITE 79 253:1:12345 0 EOF\n"
                "4: FLOCK  ADVISORY  WRITE " + self + " fd:01:12345 0 EOF\n"
                "4: -> FLOCK  ADVISORY  WRITE 80 fd:01:12345 0 EOF\n"
                "5: FLOCK  ADVISORY  WRITE 4242 fd:01:12345 0 EOF\n");
  struct stat image {};
  image.st_dev = makedev(0xfd, 0x01);
  image.st_ino = 12345;
  const host::ImageHolder holder = host::FlockHolder(image, proc);
  EXPECT_EQ(holder.pid, 4242);
  EXPECT_EQ(holder.name, "qemu-system-i38");
  image.st_ino = 999;
  EXPECT_EQ(host::FlockHolder(image, proc).pid, 0);
}

TEST(WritersText, NamesEachWriter) {
  EXPECT_EQ(host::WritersText({{12, "dd"}, {34, "qemu"}}), "held open for writing by dd, pid 12, and by qemu, pid 34");
}

}  // namespace
}  // namespace nk::test
