// SPDX-License-Identifier: GPL-3.0-or-later
// The volume lock of image drives: flock between opens of the same image in
// this process and in another one, the byte-range locks of an emulator, and
// the kernel's hold on images behind loop devices and on claimed block
// devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "image_drive_helpers.h"

namespace nk::test {
namespace {

constexpr uint16_t kAccessDenied = 5;

class ImageLock : public ::testing::Test {
 protected:
  void SetUp() override {
    floppy = dir.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(floppy));
  }
  // A lock that must be granted, tried again for at most five seconds while
  // another program holds the device for a moment (a `losetup -f` beside
  // the test opens the loop devices it tries for writing).
  bool LockWhenFree(host::ImageDrive& drive, uint8_t level) {
    for (int i = 0; i < 500; ++i) {
      uint16_t error = 0;
      if (drive.Lock(level, 0, error)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Lock(host::Drive& drive, uint8_t level) {
    uint16_t error = 0;
    const bool ok = drive.Lock(level, 0, error);
    if (!ok) {
      EXPECT_EQ(error, kAccessDenied) << "level " << int{level};
    }
    return ok;
  }
  bool Unlock(host::Drive& drive) {
    uint16_t error = 0;
    return drive.Unlock(error);
  }
  TempDir dir;
  std::string floppy;
};

TEST_F(ImageLock, ExclusiveLevelsKeepOtherOpensOut) {
  auto a = MountImage(floppy);
  auto b = MountImage(floppy);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(Lock(*a, 0));
  EXPECT_FALSE(Lock(*b, 0));
  EXPECT_FALSE(Lock(*b, 1));
  EXPECT_TRUE(b->lock().levels().empty());
  ASSERT_TRUE(Unlock(*a));
  EXPECT_TRUE(Lock(*b, 0));
  EXPECT_FALSE(Lock(*a, 1));
}

TEST_F(ImageLock, SharedLevelsAreShared) {
  auto a = MountImage(floppy);
  auto b = MountImage(floppy);
  auto c = MountImage(floppy);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(Lock(*a, 1));
  ASSERT_TRUE(Lock(*a, 2));
  ASSERT_TRUE(Lock(*b, 1));
  ASSERT_TRUE(Lock(*b, 2));
  // Level 3 is refused while the other holds level 2; the levels held stay.
  EXPECT_FALSE(Lock(*a, 3));
  EXPECT_EQ(a->lock().levels(), (std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(a->lock().exclusive());
  ASSERT_TRUE(Unlock(*b));
  ASSERT_TRUE(Unlock(*b));
  // The refused level 3 did not cost the level 2 that was held.
  EXPECT_FALSE(Lock(*c, 0));
  ASSERT_TRUE(Lock(*a, 3));
  EXPECT_TRUE(a->lock().exclusive());
  EXPECT_FALSE(Lock(*b, 1));
  // Lowered to level 2: shared again.
  ASSERT_TRUE(Unlock(*a));
  EXPECT_FALSE(a->lock().exclusive());
  EXPECT_TRUE(Lock(*b, 1));
  EXPECT_FALSE(Lock(*c, 0));
}

TEST_F(ImageLock, LevelsAreAStack) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  uint16_t error = 0;
  EXPECT_FALSE(drive->Unlock(error));
  EXPECT_EQ(error, 1);
  EXPECT_FALSE(drive->Lock(4, 0, error));
  EXPECT_EQ(error, 1);
  ASSERT_TRUE(Lock(*drive, 0));
  ASSERT_TRUE(Lock(*drive, 1));
  EXPECT_EQ(drive->lock().levels(), (std::vector<uint8_t>{0, 1}));
  EXPECT_TRUE(drive->lock().exclusive());
  ASSERT_TRUE(Unlock(*drive));
  EXPECT_TRUE(drive->lock().exclusive());
  ASSERT_TRUE(Unlock(*drive));
  EXPECT_FALSE(drive->lock().exclusive());
  EXPECT_TRUE(drive->lock().levels().empty());
}

// A second process holding a flock on the image.
TEST_F(ImageLock, AnotherProcessHoldsTheImage) {
  for (int operation : {LOCK_EX, LOCK_SH}) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = open(floppy.c_str(), O_RDWR);
      const char ok = (fd >= 0 && flock(fd, operation) == 0) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      if (read(release[0], &c, 1) < 0) _exit(3);
      _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    auto drive = MountImage(floppy);
    ASSERT_TRUE(drive);
    EXPECT_FALSE(Lock(*drive, 0));
    EXPECT_EQ(Lock(*drive, 1), operation == LOCK_SH);
    EXPECT_FALSE(Lock(*drive, 3));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(Lock(*drive, 0));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  }
}

// QEMU keeps open-file-description locks on the bytes from 100 for the
// permissions it holds and from 200 for those it does not share.
TEST_F(ImageLock, EmulatorHoldsTheImage) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  struct Case {
    off_t start;
    short type;
    bool refused;
  };
  const Case cases[] = {{100, F_RDLCK, true},  {101, F_RDLCK, true}, {201, F_RDLCK, true},
                        {203, F_WRLCK, true},  {150, F_RDLCK, false}, {0, F_RDLCK, false},
                        {300, F_WRLCK, false}};
  for (const Case& c : cases) {
    const int emulator = open(floppy.c_str(), O_RDWR);
    ASSERT_GE(emulator, 0);
    struct flock lock {};
    lock.l_type = c.type;
    lock.l_whence = SEEK_SET;
    lock.l_start = c.start;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(emulator, F_OFD_SETLK, &lock), 0);
    EXPECT_EQ(Lock(*drive, 0), !c.refused) << c.start;
    const int other = open(floppy.c_str(), O_RDONLY);
    EXPECT_EQ(host::EmulatorHoldsImage(other), c.refused) << c.start;
    close(other);
    uint16_t error = 0;
    if (!drive->lock().levels().empty()) drive->Unlock(error);
    close(emulator);
  }
  EXPECT_TRUE(Lock(*drive, 0));
}

// A loop device over the image, as the kernel shows it under /sys/block.
TEST_F(ImageLock, LoopDeviceBackingFilesAreCompared) {
  const std::string sys = dir.File("sys-block");
  auto device = [&](const std::string& name, const std::string& backing) {
    std::filesystem::create_directories(sys + "/" + name + "/loop");
    WriteHostFile(sys + "/" + name + "/loop/backing_file", backing + "\n");
  };
  struct stat image {};
  ASSERT_EQ(stat(floppy.c_str(), &image), 0);
  const std::string copy = dir.File("copy.img");
  std::filesystem::copy_file(floppy, copy);
  const std::string link = dir.File("link.img");
  std::filesystem::create_hard_link(floppy, link);

  std::filesystem::create_directories(sys + "/loop0");  // a loop device with no file
  std::filesystem::create_directories(sys + "/sda/loop");
  device("loop1", copy);
  EXPECT_FALSE(host::ImageBacksLoopDevice(image, sys));
  device("loop2", link);  // the same file under another name
  EXPECT_TRUE(host::ImageBacksLoopDevice(image, sys));
  std::filesystem::remove_all(sys + "/loop2");
  device("loop5", floppy + " (deleted)");
  EXPECT_TRUE(host::ImageBacksLoopDevice(image, sys));
  EXPECT_FALSE(host::ImageBacksLoopDevice(image, dir.File("no-such-dir")));
}

// Another program may hold a loop device for a moment (a `losetup -f` run at
// the same time tries the same free device, udev probes a new one): waits
// at most five seconds until no one holds the device exclusively.
bool WaitUntilUnclaimed(const std::string& device) {
  for (int i = 0; i < 500; ++i) {
    if (!host::KernelHoldsBlockDevice(device)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An exclusive open of the device, tried again while someone else holds it
// for a moment; -1 when it cannot be had.
int ClaimDevice(const std::string& device) {
  for (int i = 0; i < 500; ++i) {
    const int fd = open(device.c_str(), O_RDONLY | O_EXCL);
    if (fd >= 0 || errno != EBUSY) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Loop devices of this machine, when it lets the tests make them.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    const CommandResult run = RunCommand({"losetup", "-f", "--show", image});
    if (run.exitCode == 0) device_ = run.out.substr(0, run.out.find('\n'));
    if (!device_.empty()) WaitUntilUnclaimed(device_);
  }
  ~LoopDevice() { Detach(); }
  // The kernel lets go of the backing file a moment after losetup returns;
  // wait (at most five seconds) until sysfs no longer names it.
  void Detach() {
    if (device_.empty()) return;
    RunCommand({"losetup", "-d", device_});
    const std::string backing =
        "/sys/block/" + device_.substr(device_.rfind('/') + 1) + "/loop/backing_file";
    for (int i = 0; i < 500 && std::filesystem::exists(backing); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device_.clear();
  }
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

TEST_F(ImageLock, ImageBehindALoopDeviceIsTheKernels) {
  auto drive = MountImage(floppy);
  ASSERT_TRUE(drive);
  LoopDevice loop(floppy);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device can be set up here";
  EXPECT_FALSE(Lock(*drive, 0));
  EXPECT_FALSE(Lock(*drive, 1));
  loop.Detach();
  EXPECT_TRUE(Lock(*drive, 0));
}

TEST_F(ImageLock, ClaimedBlockDeviceIsRefused) {
  LoopDevice loop(floppy);
  if (loop.device().empty()) GTEST_SKIP() << "no loop device can be set up here";
  auto drive = MountImage(loop.device());
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->layout().totalSectors, 2880u);
  EXPECT_EQ(drive->DiskFree().dx, 2847);
  ASSERT_TRUE(LockWhenFree(*drive, 0)) << drive->lock().lastRefusal();
  ASSERT_TRUE(Unlock(*drive));
  {
    // An exclusive open stands for a mount: the kernel claims the device.
    const int claim = ClaimDevice(loop.device());
    ASSERT_GE(claim, 0);
    EXPECT_TRUE(host::KernelHoldsBlockDevice(loop.device()));
    EXPECT_FALSE(Lock(*drive, 0));
    EXPECT_FALSE(Lock(*drive, 1));
    close(claim);
  }
  EXPECT_TRUE(WaitUntilUnclaimed(loop.device()));
  ASSERT_TRUE(LockWhenFree(*drive, 0)) << drive->lock().lastRefusal();
  // Written through the block device, read back from the image file.
  std::vector<uint8_t> data(512, 0x77);
  uint16_t error = 0;
  ASSERT_TRUE(drive->Write(Transfer(200, 1, data.data()), error));
  ASSERT_TRUE(Unlock(*drive));
  // A block device's journal lies in the state folder.
  const std::string state = dir.File("state");
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::string line;
  EXPECT_TRUE(drive->FinishWrites(host::RunEnd::Commit, false, line)) << line;
  unsetenv("XDG_STATE_HOME");
  EXPECT_TRUE(std::filesystem::is_empty(state + "/namekeep")) << "the journal is removed";
  drive.reset();
  loop.Detach();
  EXPECT_EQ(ReadImageBytes(floppy, 200 * 512, 512), data);
}

}  // namespace
}  // namespace nk::test
