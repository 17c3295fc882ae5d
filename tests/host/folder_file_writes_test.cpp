// SPDX-License-Identifier: GPL-3.0-or-later
// A file the program creates on a host drive takes its writes in a buffer
// and writes them out a buffer at a time: what the file holds is what the
// program wrote, in whatever pieces and with seeks and reads between them;
// and a buffer that cannot be written out at the close leaves an old file of
// the name as it was and says so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "fat_tools.h"
#include "host/folder/folder_drive.h"

namespace nk::host {
namespace {

bool WriteText(HostFile& file, const std::string& text) {
  uint16_t done = 0;
  uint16_t error = 0;
  return file.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint16_t>(text.size()), done,
                    error) &&
         done == text.size();
}

TEST(FolderFileWrites, ACreatedFileHoldsWhatWasWrittenInAnyPieces) {
  test::TempDir dir;
  FolderDrive drive(dir.path(), false);
  uint16_t error = 0;
  auto file = drive.Create({"BACKUP.LFN"}, 0, error);
  ASSERT_TRUE(file);
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string piece(static_cast<size_t>(1 + (i * 37) % 2048), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(WriteText(*file, piece));
    expected += piece;
  }
  // A seek back and a write over the start, then a read where it left off.
  uint32_t position = 0;
  ASSERT_TRUE(file->Seek(SeekOrigin::Start, 0, position, error));
  ASSERT_TRUE(WriteText(*file, "HEADER"));
  expected.replace(0, 6, "HEADER");
  uint8_t next[4] = {};
  uint16_t done = 0;
  ASSERT_TRUE(file->Read(next, sizeof next, done, error));
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 4), expected.substr(6, 4));
  ASSERT_TRUE(file->Seek(SeekOrigin::End, 0, position, error));
  EXPECT_EQ(position, expected.size());
  ASSERT_TRUE(WriteText(*file, "END"));
  expected += "END";
  EXPECT_TRUE(file->Close(error));
  EXPECT_EQ(test::ReadHostFile(dir.File("BACKUP.LFN")), expected);
}

// The file-size limit set after the file was opened: the room is reserved
// (a reservation keeping the size does not meet the limit), the write out
// at the close is refused.
TEST(FolderFileWrites, ABufferThatCannotGoOutLeavesTheOldFileAsItWas) {
  test::TempDir dir;
  test::WriteHostFile(dir.File("BACKUP.LFN"), "the old backup");
  FolderDrive drive(dir.path(), false);
  uint16_t error = 0;
  auto file = drive.Create({"BACKUP.LFN"}, 0, error);
  ASSERT_TRUE(file);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteText(*file, std::string(4000, 'x'));
  const bool closed = file->Close(error);
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(written) << "taken by the buffer";
  EXPECT_FALSE(closed);
  EXPECT_EQ(test::ReadHostFile(dir.File("BACKUP.LFN")), "the old backup");
}

}  // namespace
}  // namespace nk::host
