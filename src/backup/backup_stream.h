// SPDX-License-Identifier: GPL-3.0-or-later
// The backup file's stream: a buffered binary file stream with a sticky
// status. The first failure sets `status` and it is never cleared; from then
// on Read yields zero bytes, Write and Seek do nothing and GetSize yields -1,
// so callers test `status` only at a few fixed points.
//
// The backup file is a concatenation of records, with no header:
//   1 byte     path length L
//   L bytes    the directory's drive-relative path ("\" for the root)
//   2 bytes    n, the count of 32-byte entries that follow (little-endian)
//   32*n bytes the saved long-name groups, raw directory entries
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backup/record_index.h"
#include "support/dos_services.h"
#include "support/memory_blocks.h"

namespace nk {

constexpr int16_t StreamOk = 0;
constexpr int16_t StreamAccessError = -1;  // DOS failed a read, write, seek or size query
constexpr int16_t StreamOpenError = -2;    // the file could not be created or opened
constexpr int16_t StreamReadError = -3;    // a read found no more bytes in the file
constexpr int16_t StreamWriteError = -4;   // DOS wrote fewer bytes than asked: disk full

constexpr uint16_t kStreamBufferBytes = 2048;
// The longest file name handed to DOS; a longer one is cut.
constexpr size_t kStreamNameChars = 79;
// The DOS error code given when the stream's buffer cannot be had.
constexpr uint16_t kNoMemoryForBuffer = 8;

class BackupStream : public ByteStream {
 public:
  BackupStream() = default;
  BackupStream(const BackupStream&) = delete;
  BackupStream& operator=(const BackupStream&) = delete;
  // Gives the buffer back without writing out what it holds: a run that
  // ends early loses the pending bytes, as DOS would.
  ~BackupStream() override;

  int16_t status = StreamOk;
  uint16_t errorInfo = 0;  // the DOS error code for access and open errors

  // Creates the file, or truncates an existing one, with normal attributes.
  void CreateForWriting(const std::string& name);
  // Opens an existing file for reading.
  void OpenForReading(const std::string& name);

  // The next `count` bytes of the file; zero bytes in the whole destination
  // when status is not 0 before or after the call.
  void Read(uint8_t* destination, uint16_t count) override;
  // Appends at the current position; nothing when status is not 0.
  void Write(const uint8_t* source, uint16_t count) override;
  // One length byte, then that many bytes; absent for a length byte of 0.
  std::optional<std::string> ReadString();
  // The length byte and the bytes (at most 255); an empty string is one 00h.
  void WriteString(const std::string& text);
  // Moves the position (a negative one counts as 0); nothing when status is
  // not 0. A position inside the buffered data only moves within the buffer.
  void Seek(int32_t position);
  // Writes out pending data, then the file's length; -1 when status is not 0.
  int32_t GetSize();
  // Writes out pending data, closes the file and gives the buffer back.
  // status and errorInfo stay readable.
  void Close();

  // Passes over the records of three zero bytes each (no path, no entries)
  // that follow in the bytes already read ahead, as many Reads of them
  // would, while a whole one ends at or before `end`; the number passed. A
  // file of zeros is read once, not record by record.
  uint32_t SkipZeroRecords(uint32_t end);

  // Where the next Read reads.
  uint32_t Position() const { return position_; }
  // The index of the records FindBackupRecord has passed; forgotten at every
  // open and close.
  RecordIndex& recordIndex() { return index_; }

 private:
  enum class Mode { Empty, Reading, Writing };

  bool Open(const std::string& name, bool create);
  void Fail(int16_t newStatus, uint16_t info);
  bool Usable();
  bool DosSeek(SeekOrigin origin, int32_t distance, uint32_t& position);
  bool MoveDosTo(uint32_t position);
  void Flush();
  bool Refill();
  void ReleaseBuffer();

  int32_t handle_ = -1;
  uint8_t* buffer_ = nullptr;
  Mode mode_ = Mode::Empty;
  uint32_t bufferStart_ = 0;  // file position of buffer_[0]
  uint32_t fill_ = 0;         // bytes of file data (reading) or pending data (writing)
  uint32_t offset_ = 0;       // current position inside the buffer
  uint32_t position_ = 0;     // the stream's position in the file
  uint32_t dosPosition_ = 0;  // where DOS's file pointer stands
  RecordIndex index_;
};

// The length in bytes of a whole record with a path of `pathLength` bytes
// and `entryCount` entries; at least 3, so a pass over the file that steps
// from record to record ends within size / 3 turns even over garbage.
int64_t RecordBytes(size_t pathLength, uint16_t entryCount);

// Looks up the record whose path equals `path`: true with the stream at the
// first entry of the first such record in the file and `entryCount` set,
// false when no record has that path or the stream has failed. A record
// boundary whose path reads as absent ends the run (exit code 85).
//
// The answers, the stream's position and status afterwards and the lookup
// that meets a damaged header are those of a scan from the file's start for
// every lookup; the stream's record index spares the scan of the records
// already passed, so a run of lookups reads the file once.
bool FindBackupRecord(BackupStream& stream, const std::string& path, uint16_t& entryCount);

// Ends the run (exit code 85, "Error FFFF,XXXX reading backup file") when a
// read of the backup file failed: what was read after it is zeros, not the
// file's. A file that merely ends early is left to the callers.
void EndOnReadFault(const BackupStream& stream);

}  // namespace nk
