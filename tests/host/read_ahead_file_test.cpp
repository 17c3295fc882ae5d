// SPDX-License-Identifier: GPL-3.0-or-later
// Files of a host drive opened for reading are read ahead through a window;
// what the program writes to the same file through another handle shows in
// it, and a file larger than the window reads whole, across its edges.
#include "host/folder/read_ahead_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fat_tools.h"
#include "host/folder/folder_drive.h"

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

TEST(ReadAheadFile, ReadsSeeksAndSeesTheProgramsOwnWrites) {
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
  ASSERT_TRUE(reader->Seek(SeekOrigin::End, 0, position, error));
  EXPECT_EQ(position, 17u);
  ASSERT_TRUE(reader->Seek(SeekOrigin::Start, 0, position, error));
  EXPECT_EQ(ReadAll(*reader), "XY23456789abcdef!");
  EXPECT_TRUE(writer->Close(error));
  EXPECT_TRUE(reader->Close(error));
}

TEST(ReadAheadFile, AFileLargerThanTheWindowReadsWholeFromAnyPosition) {
  test::TempDir dir;
  std::string bytes(kReadAheadBytes * 2 + 1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 257);
  { std::ofstream(dir.File("BIG.LFN"), std::ios::binary) << bytes; }
  FolderDrive drive(dir.path(), false);
  uint16_t error = 0;
  auto reader = drive.Open({"BIG.LFN"}, OpenMode::Read, error);
  ASSERT_TRUE(reader);
  EXPECT_EQ(ReadAll(*reader), bytes);
  uint32_t position = 0;
  // Pieces that straddle the window's edge, read after seeks back and forth.
  for (const uint32_t at : {uint32_t(kReadAheadBytes - 3), 5u, uint32_t(kReadAheadBytes * 2 - 1), 0u,
                            uint32_t(bytes.size() - 2)}) {
    ASSERT_TRUE(reader->Seek(SeekOrigin::Start, static_cast<int32_t>(at), position, error));
    uint8_t piece[2048];
    uint16_t done = 0;
    ASSERT_TRUE(reader->Read(piece, sizeof piece, done, error));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece), done), bytes.substr(at, 2048)) << at;
  }
  ASSERT_TRUE(reader->Seek(SeekOrigin::End, 0, position, error));
  EXPECT_EQ(position, bytes.size());
  // Another process makes the file longer: the size is taken again once the
  // window has been read anew.
  { std::ofstream(dir.File("BIG.LFN"), std::ios::binary | std::ios::app) << "0123456789"; }
  ASSERT_TRUE(reader->Seek(SeekOrigin::Start, 0, position, error));
  uint8_t first[16];
  uint16_t done = 0;
  ASSERT_TRUE(reader->Read(first, sizeof first, done, error));
  ASSERT_TRUE(reader->Seek(SeekOrigin::End, 0, position, error));
  EXPECT_EQ(position, bytes.size() + 10);
  EXPECT_TRUE(reader->Close(error));
}

}  // namespace
}  // namespace nk::host
