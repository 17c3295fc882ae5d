// Files of a host drive opened for reading are served from a copy; what the
// program writes to the same file through another handle shows in it.
#include "host/snapshot_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fat_tools.h"
#include "host/folder_drive.h"

namespace nk::host {
namespace {

std::string ReadAll(HostFile& file) {
  std::string text;
  uint8_t buffer[7];
  uint16_t done = 0;
  uint16_t error = 0;
  while (file.Read(buffer, sizeof buffer, done, error) && done > 0)
    text.append(reinterpret_cast<const char*>(buffer), done);
  return text;
}

TEST(SnapshotFile, ReadsSeeksAndSeesTheProgramsOwnWrites) {
  test::TempDir dir;
  { std::ofstream(dir.File("BACKUP.LFN"), std::ios::binary) << "0123456789abcdef"; }
  FolderDrive drive(dir.path(), false);
  uint16_t error = 0;
  auto reader = drive.Open({"BACKUP.LFN"}, OpenMode::Read, error);
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadAll(*reader), "0123456789abcdef");

  uint32_t position = 0;
  ASSERT_TRUE(reader->Seek(SeekOrigin::End, -6, position, error));
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(ReadAll(*reader), "abcdef");
  ASSERT_TRUE(reader->Seek(SeekOrigin::Start, 100, position, error));  // past the end, as DOS allows
  EXPECT_EQ(ReadAll(*reader), "");
  EXPECT_FALSE(reader->Seek(SeekOrigin::Start, -1, position, error));
  EXPECT_EQ(error, 0x19);

  uint16_t done = 0;
  EXPECT_FALSE(reader->Write(reinterpret_cast<const uint8_t*>("x"), 1, done, error));
  EXPECT_EQ(error, 5);

  // Another handle of the program writes the file: the reader sees it.
  auto writer = drive.Open({"backup.lfn"}, OpenMode::Write, error);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write(reinterpret_cast<const uint8_t*>("XY"), 2, done, error));
  ASSERT_TRUE(writer->Seek(SeekOrigin::End, 0, position, error));
  ASSERT_TRUE(writer->Write(reinterpret_cast<const uint8_t*>("!"), 1, done, error));
  ASSERT_TRUE(reader->Seek(SeekOrigin::Start, 0, position, error));
  EXPECT_EQ(ReadAll(*reader), "XY23456789abcdef!");
  EXPECT_TRUE(writer->Close(error));
  EXPECT_TRUE(reader->Close(error));
}

}  // namespace
}  // namespace nk::host
