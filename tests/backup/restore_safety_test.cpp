// SPDX-License-Identifier: GPL-3.0-or-later
// A restore that may not write must leave the disk as it was: on a
// read-only mount, and while another process holds a lock on the image, the
// real program writes nothing and ends with the write-error message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

class RestoreSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = temp_.File("floppy.img");
    ASSERT_TRUE(MakeFloppy(image_));
    ASSERT_TRUE(Mmd(image_, "/Long directory name"));
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/Read Me First.txt", "hello"));
    ASSERT_TRUE(PutFile(image_, temp_.path(), "/Long directory name/Another long name.txt", "x"));
    const CommandResult backup = RunNamekeep({"--drive", "C=" + image_, "C:"}, temp_.path());
    ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
    ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
    stripped_ = ReadHostFile(image_);
  }

  TempDir temp_;
  std::string image_;
  std::string stripped_;
};

TEST_F(RestoreSafetyTest, AReadOnlyMountIsNotWritten) {
  const CommandResult run = RunNamekeep({"--drive", "C=" + image_ + ",ro", "C:", "/r"}, temp_.path());
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  // The host says why it refused; the program's own message follows.
  EXPECT_EQ(run.err, "namekeep: not writing to " + image_ + ": it is mounted read-only (,ro)\n"
                     "Write error 4300 on \\\n");
  EXPECT_EQ(run.out.find("Renamed"), std::string::npos) << "a failed write ends the run at once";
  EXPECT_TRUE(ReadHostFile(image_) == stripped_);
}

TEST_F(RestoreSafetyTest, AnImageLockedByAnotherProcessIsNotWritten) {
  const int fd = open(image_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const CommandResult run = RunNamekeep({"--drive", "C=" + image_, "C:", "/r"}, temp_.path());
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(run.exitCode, 96) << Describe(run);
  EXPECT_EQ(run.err, "Warning:  unable to lock drive C:\n"
                     "namekeep: not writing to " + image_ + ": it is locked by backup_tests, pid " +
                     std::to_string(getpid()) + "\n"
                     "Write error 4300 on \\\n");
  EXPECT_TRUE(ReadHostFile(image_) == stripped_);

  // Once the other process is gone, the same restore goes through.
  const CommandResult again = RunNamekeep({"--drive", "C=" + image_, "C:", "/r"}, temp_.path());
  EXPECT_EQ(again.exitCode, 0) << Describe(again);
  EXPECT_NE(again.out.find("Renamed 3 files from 2 directories overall."), std::string::npos) << again.out;
  EXPECT_TRUE(FsckFat(image_).clean());
}

}  // namespace
}  // namespace nk::test
