// SPDX-License-Identifier: GPL-3.0-or-later
// Who holds an image open for writing: another process with the image file
// open for writing or only for reading, this process's own descriptors, and
// a loop device whose backing file another process writes (as sysfs shows it
// for the device and for a partition of it, and on a real loop device when
// this machine lets the tests make one).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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

}  // namespace
}  // namespace nk::test
