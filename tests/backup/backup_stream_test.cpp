// SPDX-License-Identifier: GPL-3.0-or-later
// The backup file's stream: buffering through one 2048-byte buffer, the
// sticky status with its error detail, the DOS calls underneath, and the
// lookup of one directory's record.
#include "backup/backup_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fake_dos.h"
#include "support/program_values.h"

namespace nk {
namespace {

using namespace nk::test;

// Records the file calls under the stream and fails the chosen ones.
class StreamDos : public FakeDos {
 public:
  using FakeDos::FakeDos;

  // Each override logs its call before deciding whether to fail it, so refused calls appear here
  // too. Tests compare the whole list, which makes an extra or missing DOS call a failure.
  std::vector<std::string> fileCalls;
  std::string createdName, openedName;
  std::optional<uint16_t> readFails, writeFails;  // the error code of every such call
  // Counted from 0 over all seeks of this object. Clearing fileCalls does not restart the count,
  // and -1 matches no seek.
  int seekFailsAt = -1;                           // index of the seek that fails
  uint16_t seekError = 0x19;

  bool CreateFile(const std::string& name, uint16_t attributes, uint16_t& handle,
                  uint16_t& error) override {
    createdName = name;
    fileCalls.push_back("create " + std::to_string(attributes));
    return FakeDos::CreateFile(name, attributes, handle, error);
  }
  bool OpenFile(const std::string& name, OpenMode mode, uint16_t& handle, uint16_t& error) override {
    openedName = name;
    fileCalls.push_back("open " + std::to_string(static_cast<int>(mode)));
    return FakeDos::OpenFile(name, mode, handle, error);
  }
  bool ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done,
                uint16_t& error) override {
    fileCalls.push_back("read " + std::to_string(count));
    if (readFails) {
      error = *readFails;
      return false;
    }
    return FakeDos::ReadFile(handle, buffer, count, done, error);
  }
  bool WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done,
                 uint16_t& error) override {
    // Writes to the standard handles are neither logged nor failed, so program messages cannot
    // disturb the expected calls or be lost to writeFails.
    if (handle > kStdErr) fileCalls.push_back("write " + std::to_string(count));
    if (handle > kStdErr && writeFails) {
      error = *writeFails;
      return false;
    }
    return FakeDos::WriteFile(handle, buffer, count, done, error);
  }
  bool SeekFile(uint16_t handle, SeekOrigin origin, int32_t distance, uint32_t& position,
                uint16_t& error) override {
    // Indexed by the numeric value of SeekOrigin, so the order here must follow that enum.
    static const char* const kOrigins[] = {"start", "current", "end"};
    fileCalls.push_back(std::string("seek ") + kOrigins[static_cast<int>(origin)] + " " +
                        std::to_string(distance));
    // The count advances on a refused seek as well, so exactly one seek fails and later ones go
    // through to FakeDos.
    if (seeks_++ == seekFailsAt) {
      error = seekError;
      return false;
    }
    return FakeDos::SeekFile(handle, origin, distance, position, error);
  }
  bool CloseFile(uint16_t handle, uint16_t& error) override {
    fileCalls.push_back("close");
    return FakeDos::CloseFile(handle, error);
  }

  // The fake stores files under their full path: a stream given the bare name BACKUP.LFN is found
  // here under C:\.
  std::vector<uint8_t>& Data(const std::string& name = "C:\\BACKUP.LFN") { return files[name].data; }

 private:
  int seeks_ = 0;
};

// The i * 7 part alone repeats every 256 bytes, so any two buffer loads would look alike. The i /
// 251 part shifts the pattern: byte 0 is 0 but byte 2048 is 8, which exposes a load that is
// repeated, dropped or taken from the wrong offset.
std::vector<uint8_t> Sequence(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramValues(&dos_); }

  // A stream open for reading over `bytes`, the calls so far forgotten.
  void OpenOver(const std::vector<uint8_t>& bytes) {
    dos_.AddFile("BACKUP.LFN", bytes);
    stream_.OpenForReading("BACKUP.LFN");
    // A fatal assertion leaves only this helper, not the calling test, which would carry on with
    // the failed stream.
    ASSERT_EQ(stream_.status, StreamOk);
    dos_.fileCalls.clear();
  }
  std::vector<uint8_t> ReadBytes(uint16_t n) {
    // The fill is neither 0 nor left to chance, so zeros in the result prove that Read stored them
    // and did not just leave the buffer alone.
    std::vector<uint8_t> out(n, 0xAA);
    stream_.Read(out.data(), n);
    return out;
  }

  // Declared before the stream so that it is destroyed after it.
  StreamDos dos_;
  BackupStream stream_;
};

TEST_F(StreamTest, WritesAreCollectedAndHandedToDosInBufferLoads) {
  stream_.CreateForWriting("BACKUP.LFN");
  ASSERT_EQ(stream_.status, StreamOk);
  EXPECT_EQ(dos_.fileCalls, std::vector<std::string>{"create 0"});
  const std::vector<uint8_t> data = Sequence(5000);
  stream_.Write(data.data(), 10);
  stream_.Write(data.data() + 10, 1000);
  EXPECT_EQ(dos_.fileCalls.size(), 1u) << "nothing reaches DOS before the buffer is full";
  // 1010 bytes are pending, so 1038 of these fill the first load, 2048 make the second, and the
  // last 904 wait for Close.
  stream_.Write(data.data() + 1010, 3990);
  EXPECT_EQ(dos_.fileCalls, (std::vector<std::string>{"create 0", "write 2048", "write 2048"}));
  stream_.Close();
  EXPECT_EQ(dos_.fileCalls,
            (std::vector<std::string>{"create 0", "write 2048", "write 2048", "write 904", "close"}));
  EXPECT_EQ(dos_.Data(), data);
  EXPECT_EQ(stream_.status, StreamOk);
}

TEST_F(StreamTest, ASeekBackInsidePendingBytesOverwritesThem) {
  stream_.CreateForWriting("BACKUP.LFN");
  const std::vector<uint8_t> data = Sequence(10);
  stream_.Write(data.data(), 10);
  // The target is still in the buffer, so no DOS seek follows. The pending length also stays at 10
  // although the position ends at 4; otherwise Close would write only four bytes and lose the
  // tail.
  stream_.Seek(2);
  const uint8_t patch[2] = {0xEE, 0xFF};
  stream_.Write(patch, 2);
  stream_.Close();
  std::vector<uint8_t> expected = data;
  expected[2] = 0xEE;
  expected[3] = 0xFF;
  EXPECT_EQ(dos_.Data(), expected);
  EXPECT_EQ(dos_.fileCalls, (std::vector<std::string>{"create 0", "write 10", "close"}));
}

TEST_F(StreamTest, CreatingTruncatesAnExistingFile) {
  dos_.AddFile("BACKUP.LFN", Sequence(100));
  stream_.CreateForWriting("BACKUP.LFN");
  stream_.WriteString("\\");
  const uint8_t count[2] = {0, 0};
  stream_.Write(count, 2);
  stream_.Close();
  // Four bytes remain of the former hundred: the length 1, the backslash (5Ch) and the two count
  // bytes.
  EXPECT_EQ(dos_.Data(), (std::vector<uint8_t>{0x01, 0x5C, 0x00, 0x00}));
}

TEST_F(StreamTest, StringsAreALengthByteAndTheirBytes) {
  stream_.CreateForWriting("BACKUP.LFN");
  stream_.WriteString("");
  stream_.WriteString("\\A\\");
  // One length byte can express at most 255, so the string is cut to 255 characters and its length
  // byte is FFh.
  stream_.WriteString(std::string(300, 'x'));
  stream_.Close();
  std::vector<uint8_t> expected(6 + 255, 'x');
  const uint8_t head[] = {0x00, 0x03, '\\', 'A', '\\', 0xFF};
  std::copy(std::begin(head), std::end(head), expected.begin());
  EXPECT_EQ(dos_.Data(), expected);

  BackupStream reader;
  reader.OpenForReading("BACKUP.LFN");
  // An empty string comes back as nullopt with the status still OK. A failed stream also gives
  // nullopt, so only the status tells the two apart.
  EXPECT_EQ(reader.ReadString(), std::nullopt);
  EXPECT_EQ(reader.ReadString(), std::optional<std::string>("\\A\\"));
  EXPECT_EQ(reader.ReadString(), std::optional<std::string>(std::string(255, 'x')));
  EXPECT_EQ(reader.status, StreamOk);
}

TEST_F(StreamTest, ReadsAcrossBufferLoadsWithOneDosReadOf2048PerLoad) {
  const std::vector<uint8_t> data = Sequence(5000);
  OpenOver(data);
  std::vector<uint8_t> got;
  // 7 + 2041 ends exactly on the first load's last byte, so the next single byte has to fetch the
  // second load. The 1951 bytes start at 3049 and cross into the third load at 4096.
  for (uint16_t piece : {7, 2041, 1, 1000, 1951}) {
    const std::vector<uint8_t> part = ReadBytes(piece);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(dos_.fileCalls, (std::vector<std::string>{"read 2048", "read 2048", "read 2048"}));
  EXPECT_EQ(stream_.status, StreamOk);
}

TEST_F(StreamTest, ASeekInsideTheBufferedDataOnlyMovesWithinTheBuffer) {
  const std::vector<uint8_t> data = Sequence(5000);
  OpenOver(data);
  ReadBytes(10);
  stream_.Seek(3);
  EXPECT_EQ(ReadBytes(4), std::vector<uint8_t>(data.begin() + 3, data.begin() + 7));
  // The last byte of the first load, the highest position that needs no DOS call.
  stream_.Seek(2047);
  EXPECT_EQ(ReadBytes(1), std::vector<uint8_t>{data[2047]});
  EXPECT_EQ(dos_.fileCalls, std::vector<std::string>{"read 2048"});
  stream_.Seek(4000);  // outside: one DOS seek, then a fresh load
  EXPECT_EQ(ReadBytes(2), std::vector<uint8_t>(data.begin() + 4000, data.begin() + 4002));
  // The buffer now holds the load that began at 4000, so going back to 0 needs another DOS seek
  // and a fresh read.
  stream_.Seek(-5);  // a negative position counts as 0
  EXPECT_EQ(ReadBytes(2), std::vector<uint8_t>(data.begin(), data.begin() + 2));
  EXPECT_EQ(dos_.fileCalls, (std::vector<std::string>{"read 2048", "seek start 4000", "read 2048",
                                                      "seek start 0", "read 2048"}));
}

TEST_F(StreamTest, GetSizeReportsTheLengthAndKeepsThePosition) {
  const std::vector<uint8_t> data = Sequence(3000);
  OpenOver(data);
  EXPECT_EQ(ReadBytes(5), std::vector<uint8_t>(data.begin(), data.begin() + 5));
  EXPECT_EQ(stream_.GetSize(), 3000);
  // DOS stands at 2048, behind the load, while the stream's own position is 5. The size query must
  // put the DOS position back to 2048, or the next load would come from the wrong place.
  EXPECT_EQ(dos_.fileCalls, (std::vector<std::string>{"read 2048", "seek current 0", "seek end 0",
                                                      "seek start 2048"}));
  // Reading goes on where it stood, through the rest of the first load and
  // into the second.
  EXPECT_EQ(ReadBytes(2995), std::vector<uint8_t>(data.begin() + 5, data.end()));
  EXPECT_EQ(stream_.status, StreamOk);
}

TEST_F(StreamTest, GetSizeWritesOutPendingDataFirst) {
  stream_.CreateForWriting("BACKUP.LFN");
  const std::vector<uint8_t> data = Sequence(100);
  stream_.Write(data.data(), 100);
  // DOS knows only the bytes it was given; without the flush, the end of the file would still be
  // at 0.
  EXPECT_EQ(stream_.GetSize(), 100);
  EXPECT_EQ(dos_.Data(), data);
}

TEST_F(StreamTest, AReadPastTheEndGivesZerosAndStaysFailed) {
  OpenOver(Sequence(10));
  // Ten bytes are there, but the read asks for twenty: all twenty read as 0.
  EXPECT_EQ(ReadBytes(20), std::vector<uint8_t>(20, 0));
  EXPECT_EQ(stream_.status, StreamReadError);
  // DOS reported no error, it only delivered fewer bytes than asked for, so there is no code to
  // pass on.
  EXPECT_EQ(stream_.errorInfo, 0);
  dos_.fileCalls.clear();
  EXPECT_EQ(ReadBytes(3), std::vector<uint8_t>(3, 0));
  // Going back to a readable position does not clear the failure.
  stream_.Seek(0);
  EXPECT_EQ(stream_.GetSize(), -1);
  const uint8_t byte = 1;
  stream_.Write(&byte, 1);
  EXPECT_EQ(dos_.fileCalls, std::vector<std::string>{}) << "a failed stream calls DOS no more";
  stream_.Close();
  EXPECT_EQ(stream_.status, StreamReadError);
}

TEST_F(StreamTest, AStringCutShortReadsAsZeroBytes) {
  OpenOver({0x05, 'A', 'B'});
  // The length byte was read whole, so the string keeps its five characters, but the two bytes
  // that do exist are given up along with the three missing ones.
  EXPECT_EQ(stream_.ReadString(), std::optional<std::string>(std::string(5, '\0')));
  EXPECT_EQ(stream_.status, StreamReadError);
  EXPECT_EQ(stream_.ReadString(), std::nullopt);
}

TEST_F(StreamTest, DosFailuresBecomeAccessErrorsWithTheDosCode) {
  OpenOver(Sequence(100));
  // Opening reads nothing ahead, so a failure set after it still hits the first load.
  dos_.readFails = 0x1F;
  EXPECT_EQ(ReadBytes(4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(stream_.status, StreamAccessError);
  EXPECT_EQ(stream_.errorInfo, 0x1F);
}

TEST_F(StreamTest, ASeekThatDosRefusesIsAnAccessError) {
  OpenOver(Sequence(5000));
  // Loads bytes 0 to 2047, which puts 4500 outside the buffer and forces a DOS seek. Seek makes
  // that call at once, so the status is set before any further read.
  ReadBytes(1);
  dos_.seekFailsAt = 0;
  stream_.Seek(4500);
  EXPECT_EQ(stream_.status, StreamAccessError);
  EXPECT_EQ(stream_.errorInfo, 0x19);
  EXPECT_EQ(ReadBytes(2), std::vector<uint8_t>(2, 0));
}

TEST_F(StreamTest, AWriteErrorIsAnAccessErrorWithTheDosCode) {
  stream_.CreateForWriting("BACKUP.LFN");
  dos_.writeFails = 0x1D;
  const std::vector<uint8_t> data = Sequence(3000);
  // More than one buffer load, so DOS is called inside Write and the error shows before Close.
  stream_.Write(data.data(), 3000);
  EXPECT_EQ(stream_.status, StreamAccessError);
  EXPECT_EQ(stream_.errorInfo, 0x1D);
}

TEST_F(StreamTest, AShortWriteIsADiskFullWriteError) {
  // The first load of 2048 fits; of the second, DOS takes only 952 bytes. It reports this as a
  // success with a short count, hence an errorInfo of 0.
  dos_.diskFullAfter = 3000;
  stream_.CreateForWriting("BACKUP.LFN");
  const std::vector<uint8_t> data = Sequence(6000);
  stream_.Write(data.data(), 2048);
  EXPECT_EQ(stream_.status, StreamOk);
  stream_.Write(data.data() + 2048, 2048);  // the second load reaches DOS short
  EXPECT_EQ(stream_.status, StreamWriteError);
  EXPECT_EQ(stream_.errorInfo, 0);
  const size_t calls = dos_.fileCalls.size();
  stream_.Write(data.data(), 2048);
  stream_.WriteString("more");
  EXPECT_EQ(dos_.fileCalls.size(), calls) << "writes after the failure do nothing";
  EXPECT_EQ(stream_.GetSize(), -1);
  // The handle is still closed after a failure, but the rest of the data is not tried again: the
  // file keeps its 3000 bytes.
  stream_.Close();
  EXPECT_EQ(dos_.fileCalls.back(), "close");
  EXPECT_EQ(dos_.Data().size(), 3000u);
}

TEST_F(StreamTest, AFailingFinalWriteAtCloseSetsTheStatusWhichStaysReadable) {
  // The string takes six bytes with its length byte, one more than the disk holds. It stays in the
  // buffer until Close, so a writer must check the status after closing to learn of the loss.
  dos_.diskFullAfter = 5;
  stream_.CreateForWriting("BACKUP.LFN");
  stream_.WriteString("\\DIR\\");
  EXPECT_EQ(stream_.status, StreamOk);
  stream_.Close();
  EXPECT_EQ(stream_.status, StreamWriteError);
  stream_.Close();  // a second close does nothing
  EXPECT_EQ(dos_.CallsStartingWith("close").size(), 1u);
}

TEST_F(StreamTest, OpenFailuresAreOpenErrorsWithTheDosCode) {
  stream_.OpenForReading("MISSING.LFN");
  EXPECT_EQ(stream_.status, StreamOpenError);
  // DOS error 2 is file not found; the 5 further down is access denied.
  EXPECT_EQ(stream_.errorInfo, 2);
  EXPECT_EQ(stream_.GetSize(), -1);
  EXPECT_EQ(ReadBytes(2), std::vector<uint8_t>(2, 0));
  stream_.Close();  // no handle to close
  EXPECT_EQ(dos_.fileCalls, std::vector<std::string>{"open 0"});

  BackupStream writer;
  dos_.uncreatableFiles.insert("C:\\LOCKED.LFN");
  writer.CreateForWriting("LOCKED.LFN");
  EXPECT_EQ(writer.status, StreamOpenError);
  EXPECT_EQ(writer.errorInfo, 5);
}

TEST_F(StreamTest, NamesAreCutTo79Characters) {
  // 91 characters: the cut keeps the 70 D's, the backslash and eight of the F's. Reading and
  // writing must cut alike, or a file written under a long name could not be opened again.
  const std::string longName = std::string(70, 'D') + "\\" + std::string(20, 'F');
  stream_.CreateForWriting(longName);
  EXPECT_EQ(dos_.createdName, longName.substr(0, 79));
  BackupStream reader;
  reader.OpenForReading(longName);
  EXPECT_EQ(dos_.openedName, longName.substr(0, 79));
}

TEST_F(StreamTest, TheBufferComesFromTheArenaAndGoesBackAtClose) {
  const uint32_t before = dos_.Memory().LargestFree();
  stream_.CreateForWriting("BACKUP.LFN");
  EXPECT_LT(dos_.Memory().LargestFree(), before);
  stream_.Close();
  // An equal largest block shows that the whole buffer went back and no leftover splits the free
  // memory.
  EXPECT_EQ(dos_.Memory().LargestFree(), before);
}

TEST(StreamMemoryTest, NoRoomForTheBufferIsAnOpenError) {
  StreamDos dos(4096 + 1024);  // the program image and 1 KB of heap
  ResetProgramValues(&dos);
  dos.AddFile("BACKUP.LFN", {1, 2, 3});
  BackupStream stream;
  stream.OpenForReading("BACKUP.LFN");
  EXPECT_EQ(stream.status, StreamOpenError);
  EXPECT_EQ(stream.errorInfo, kNoMemoryForBuffer);
  // The buffer is claimed before DOS is asked for the file, so a lack of memory leaves no open
  // handle behind.
  EXPECT_EQ(dos.fileCalls, std::vector<std::string>{});
}

// --- FindBackupRecord ------------------------------------------------------

class FindRecordTest : public StreamTest {
 protected:
  void Open(const BackupFileWriter& file) { OpenOver(file.bytes()); }
  // The exit code if the lookup ended the run, or -1 if it returned, whether or not it found the
  // record.
  int LookUpExpectingEnd(const std::string& path) {
    uint16_t count = 0;
    try {
      FindBackupRecord(stream_, path, count);
    } catch (const RunEnded& end) {
      return end.code;
    }
    return -1;
  }
};

TEST_F(FindRecordTest, FindsARecordAndStandsAtItsFirstEntry) {
  const Entries groupA = Group("Long name A", ShortEntry("A.TXT"));
  // Fourteen characters, one more than a long-name slot holds, so this group has two slots and the
  // short entry: three entries against two in group A. The counts thus tell the records apart.
  const Entries groupB = Group("Long name of B", ShortEntry("B.TXT"));
  Open(BackupFileWriter().Record("\\").Record("\\A\\", groupA).Record("\\B\\", groupB));
  uint16_t count = 99;
  ASSERT_TRUE(FindBackupRecord(stream_, "\\B\\", count));
  EXPECT_EQ(count, 3);
  const std::vector<uint8_t> first = ReadBytes(32);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), groupB[0].begin()));
  // Every lookup starts again from the start of the file.
  ASSERT_TRUE(FindBackupRecord(stream_, "\\", count));
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(FindBackupRecord(stream_, "\\A\\", count));
  EXPECT_EQ(count, 2);
  // A false result with the status still OK means that the search reached the end of the file.
  EXPECT_FALSE(FindBackupRecord(stream_, "\\a\\", count)) << "paths compare exactly";
  EXPECT_FALSE(FindBackupRecord(stream_, "\\C\\", count));
  EXPECT_EQ(stream_.status, StreamOk);
}

TEST_F(FindRecordTest, OnlyTheHeadersAreReadAndTheEntriesSeekedOver) {
  Entries many;
  // 200 entries of 32 bytes make 6400. With the header of 8 (length byte, five path characters,
  // two count bytes) the next record starts at 6408, beyond the first load.
  for (int i = 0; i < 200; ++i) many.push_back(ShortEntry("X"));
  Open(BackupFileWriter().Record("\\BIG\\", many).Record("\\NEXT\\"));
  uint16_t count = 0;
  ASSERT_TRUE(FindBackupRecord(stream_, "\\NEXT\\", count));
  // Size query, the first record's header, a seek over its 6400 bytes of
  // entries and one load there.
  EXPECT_EQ(dos_.fileCalls,
            (std::vector<std::string>{"seek current 0", "seek end 0", "seek start 0", "read 2048",
                                      "seek start 6408", "read 2048"}));
}

TEST_F(FindRecordTest, TwoRecordsWithTheSamePathGiveTheFirst) {
  Open(BackupFileWriter().Record("\\D\\", Group("first", ShortEntry("F1"))).Record("\\D\\"));
  uint16_t count = 0;
  ASSERT_TRUE(FindBackupRecord(stream_, "\\D\\", count));
  // The second record has no entries, so a count of 2 can come only from the first.
  EXPECT_EQ(count, 2);
}

TEST_F(FindRecordTest, AnEmptyFileHasNoRecords) {
  Open(BackupFileWriter());
  uint16_t count = 7;
  EXPECT_FALSE(FindBackupRecord(stream_, "\\", count));
  // The end is recognised from the file size, not by a read that fails, so the stream stays
  // usable.
  EXPECT_EQ(stream_.status, StreamOk);
}

TEST_F(FindRecordTest, AZeroPathLengthAtARecordBoundaryEndsTheRun) {
  Open(BackupFileWriter().Record("\\").Bytes({0x00, 0x00, 0x00}));
  // The path must be one that is not found earlier: a lookup of the root would stop at the first
  // record and never meet the zero byte.
  EXPECT_EQ(LookUpExpectingEnd("\\X\\"), 85);
  EXPECT_EQ(dos_.err, "Error 0000,0000 reading backup file\r\n");
}

TEST_F(FindRecordTest, ADosFailureAtARecordBoundaryEndsTheRunWithItsCode) {
  Open(BackupFileWriter().Record("\\").Record("\\A\\"));
  // Set after opening; the size query before it only seeks and is not affected.
  dos_.readFails = 0x1F;  // the read of the first length byte
  EXPECT_EQ(LookUpExpectingEnd("\\A\\"), 85);
  EXPECT_EQ(dos_.err, "Error FFFF,001F reading backup file\r\n");
}

TEST_F(FindRecordTest, ARefusedSeekToTheNextRecordEndsTheRunWithItsCode) {
  Entries many;
  // The entries must reach past the first load. With just a few, the next record would lie in the
  // buffer and no DOS seek would take place to be refused.
  for (int i = 0; i < 200; ++i) many.push_back(ShortEntry("X"));
  Open(BackupFileWriter().Record("\\BIG\\", many).Record("\\A\\"));
  dos_.seekFailsAt = 3;  // after the three of the size query: the seek past \BIG\'s entries
  EXPECT_EQ(LookUpExpectingEnd("\\A\\"), 85);
  EXPECT_EQ(dos_.err, "Error FFFF,0019 reading backup file\r\n");
}

TEST_F(FindRecordTest, ARecordCutInsideItsEntriesReadsAsZerosAndLaterLookupsFindNothing) {
  const BackupFileWriter file =
      BackupFileWriter().Record("\\").Record("\\CUT\\", Group("A long name", ShortEntry("A.TXT")));
  // The cut leaves the header and 54 of the 64 entry bytes. The lookup reads only the header, so
  // it still succeeds with the full count, and the damage shows when the entries are read.
  OpenOver(file.CutTo(file.bytes().size() - 10));
  uint16_t count = 0;
  ASSERT_TRUE(FindBackupRecord(stream_, "\\CUT\\", count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ReadBytes(64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(stream_.status, StreamReadError);
  // The root record is there, but the failed stream makes the lookup return false without ending
  // the run. A caller has to check the status to tell this from a missing record.
  EXPECT_FALSE(FindBackupRecord(stream_, "\\", count));
  EXPECT_EQ(dos_.err, "");
}

}  // namespace
}  // namespace nk
