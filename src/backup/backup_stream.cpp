// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/backup_stream.h"

#include <algorithm>
#include <cstring>

#include "support/debug_log.h"
#include "support/fatal_exit.h"
#include "support/le.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/dir_image.h"

namespace nk {

namespace {
constexpr uint16_t kInvalidHandle = 6;
}  // namespace

BackupStream::~BackupStream() { ReleaseBuffer(); }

void BackupStream::ReleaseBuffer() {
  if (buffer_ != nullptr) FreeBlock(buffer_, kStreamBufferBytes);
  buffer_ = nullptr;
}

// A stream that was never opened, or is closed, answers as DOS does for a
// handle that is not open.
bool BackupStream::Usable() {
  if (status == StreamOk && handle_ < 0) Fail(StreamAccessError, kInvalidHandle);
  return status == StreamOk;
}

void BackupStream::Fail(int16_t newStatus, uint16_t info) {
  if (status != StreamOk) return;
  status = newStatus;
  errorInfo = info;
}

bool BackupStream::Open(const std::string& name, bool create) {
  if (handle_ >= 0) Close();
  if (buffer_ == nullptr) buffer_ = AllocBlock(kStreamBufferBytes);
  if (buffer_ == nullptr) {
    Fail(StreamOpenError, kNoMemoryForBuffer);
    return false;
  }
  const std::string dosName = name.substr(0, kStreamNameChars);
  uint16_t handle = 0;
  uint16_t error = 0;
  const bool ok = create ? Dos().CreateFile(dosName, 0, handle, error)
                         : Dos().OpenFile(dosName, OpenMode::Read, handle, error);
  if (!ok) {
    handle_ = -1;
    Fail(StreamOpenError, error);
    return false;
  }
  handle_ = handle;
  index_.Reset(-1);
  mode_ = Mode::Empty;
  bufferStart_ = fill_ = offset_ = position_ = dosPosition_ = 0;
  return true;
}

void BackupStream::CreateForWriting(const std::string& name) { Open(name, true); }

void BackupStream::OpenForReading(const std::string& name) { Open(name, false); }

bool BackupStream::DosSeek(SeekOrigin origin, int32_t distance, uint32_t& position) {
  uint16_t error = 0;
  if (!Dos().SeekFile(static_cast<uint16_t>(handle_), origin, distance, position, error)) {
    Fail(StreamAccessError, error);
    return false;
  }
  return true;
}

bool BackupStream::MoveDosTo(uint32_t position) {
  if (dosPosition_ == position) return true;
  uint32_t reached = 0;
  if (!DosSeek(SeekOrigin::Start, static_cast<int32_t>(position), reached)) return false;
  dosPosition_ = reached;
  return true;
}

// Hands the pending bytes to DOS in one write.
void BackupStream::Flush() {
  if (mode_ != Mode::Writing) return;
  mode_ = Mode::Empty;
  const uint32_t pending = fill_;
  fill_ = offset_ = 0;
  if (pending == 0 || !MoveDosTo(bufferStart_)) return;
  uint16_t done = 0;
  uint16_t error = 0;
  if (!Dos().WriteFile(static_cast<uint16_t>(handle_), buffer_, static_cast<uint16_t>(pending), done,
                       error)) {
    Fail(StreamAccessError, error);
    return;
  }
  dosPosition_ += done;
  if (done < pending) Fail(StreamWriteError, 0);
}

// Fills the buffer from the file at the stream's position with one DOS read.
bool BackupStream::Refill() {
  mode_ = Mode::Empty;
  fill_ = offset_ = 0;
  if (!MoveDosTo(position_)) return false;
  uint16_t done = 0;
  uint16_t error = 0;
  if (!Dos().ReadFile(static_cast<uint16_t>(handle_), buffer_, kStreamBufferBytes, done, error)) {
    Fail(StreamAccessError, error);
    return false;
  }
  if (done == 0) {
    Fail(StreamReadError, 0);
    return false;
  }
  dosPosition_ += done;
  bufferStart_ = position_;
  fill_ = done;
  mode_ = Mode::Reading;
  return true;
}

void BackupStream::Read(uint8_t* destination, uint16_t count) {
  if (Usable() && mode_ == Mode::Writing) Flush();
  uint8_t* out = destination;
  uint32_t left = count;
  while (left > 0 && status == StreamOk) {
    if (mode_ != Mode::Reading || offset_ >= fill_) {
      if (!Refill()) break;
    }
    const uint32_t piece = std::min(left, fill_ - offset_);
    std::memcpy(out, buffer_ + offset_, piece);
    offset_ += piece;
    position_ += piece;
    out += piece;
    left -= piece;
  }
  if (status != StreamOk && count > 0) std::memset(destination, 0, count);
}

void BackupStream::Write(const uint8_t* source, uint16_t count) {
  if (!Usable()) return;
  // Bytes read ahead are dropped; the next write-out moves DOS's pointer.
  if (mode_ == Mode::Reading) mode_ = Mode::Empty;
  uint32_t left = count;
  while (left > 0) {
    if (mode_ != Mode::Writing) {
      mode_ = Mode::Writing;
      bufferStart_ = position_;
      fill_ = offset_ = 0;
    }
    const uint32_t piece = std::min<uint32_t>(left, kStreamBufferBytes - offset_);
    std::memcpy(buffer_ + offset_, source, piece);
    offset_ += piece;
    fill_ = std::max(fill_, offset_);
    position_ += piece;
    source += piece;
    left -= piece;
    if (offset_ == kStreamBufferBytes) {
      Flush();
      if (status != StreamOk) return;
    }
  }
}

uint32_t BackupStream::SkipZeroRecords(uint32_t end) {
  constexpr uint32_t kZeroRecord = 3;
  uint32_t passed = 0;
  while (status == StreamOk && mode_ == Mode::Reading) {
    // At most one buffer's worth of records per turn, each checked whole.
    uint32_t at = offset_;
    while (at + kZeroRecord <= fill_ && position_ + (at - offset_) + kZeroRecord <= end && buffer_[at] == 0 &&
           buffer_[at + 1] == 0 && buffer_[at + 2] == 0)
      at += kZeroRecord;
    const uint32_t moved = at - offset_;
    offset_ = at;
    position_ += moved;
    passed += moved / kZeroRecord;
    // Stopped inside the buffer (a byte that is not zero, or the end): done.
    // Stopped at the buffer's end exactly: the next buffer may go on.
    if (offset_ != fill_ || position_ + kZeroRecord > end) break;
    if (!Refill()) break;
  }
  return passed;
}

std::optional<std::string> BackupStream::ReadString() {
  uint8_t length = 0;
  Read(&length, 1);
  if (length == 0) return std::nullopt;
  std::string text(length, '\0');
  Read(reinterpret_cast<uint8_t*>(text.data()), length);
  return text;
}

void BackupStream::WriteString(const std::string& text) {
  const uint8_t length = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
  Write(&length, 1);
  Write(reinterpret_cast<const uint8_t*>(text.data()), length);
}

void BackupStream::Seek(int32_t position) {
  if (!Usable()) return;
  const uint32_t target = position < 0 ? 0u : static_cast<uint32_t>(position);
  if (mode_ != Mode::Empty && target >= bufferStart_ && target - bufferStart_ <= fill_) {
    offset_ = target - bufferStart_;
    position_ = target;
    return;
  }
  Flush();
  if (status != StreamOk) return;
  mode_ = Mode::Empty;
  if (MoveDosTo(target)) position_ = target;
}

int32_t BackupStream::GetSize() {
  if (!Usable()) return -1;
  Flush();
  uint32_t current = 0;
  uint32_t end = 0;
  uint32_t back = 0;
  if (status != StreamOk || !DosSeek(SeekOrigin::Current, 0, current) ||
      !DosSeek(SeekOrigin::End, 0, end) ||
      !DosSeek(SeekOrigin::Start, static_cast<int32_t>(current), back))
    return -1;
  dosPosition_ = back;
  return static_cast<int32_t>(end);
}

void BackupStream::Close() {
  if (handle_ >= 0) {
    if (status == StreamOk) Flush();
    uint16_t error = 0;
    Dos().CloseFile(static_cast<uint16_t>(handle_), error);
    handle_ = -1;
  }
  mode_ = Mode::Empty;
  fill_ = offset_ = 0;
  index_.Reset(-1);
  ReleaseBuffer();
}

int64_t RecordBytes(size_t pathLength, uint16_t entryCount) {
  return 1 + static_cast<int64_t>(pathLength) + 2 + int64_t{entryCount} * kEntryBytes;
}

namespace {

// Reads the header of the record at `offset`: its path (absent for a length
// byte of 0) and its entry count.
std::optional<std::string> ReadHeader(BackupStream& stream, int64_t offset, uint16_t& count) {
  stream.Seek(static_cast<int32_t>(offset));
  std::optional<std::string> path = stream.ReadString();
  if (!path) return path;
  uint8_t bytes[2];
  stream.Read(bytes, 2);
  count = loadLe16(bytes);
  return path;
}

}  // namespace

void EndOnReadFault(const BackupStream& stream) {
  if (stream.status != StreamAccessError) return;
  FatalExit(ExitCode::kBackupFileNotRead, "Error " + HexWord(static_cast<uint16_t>(stream.status)) + "," +
                                              HexWord(stream.errorInfo) + " reading backup file");
}

bool FindBackupRecord(BackupStream& stream, const std::string& path, uint16_t& entryCount) {
  entryCount = 0;
  // A read that failed earlier (the records of a directory before) ends the
  // run: the records past it are not "missing".
  EndOnReadFault(stream);
  // Once the status is sticky the size is -1 and no record is found, also
  // for the paths the index holds.
  const int32_t size = stream.GetSize();
  if (size <= 0) return false;
  RecordIndex& index = stream.recordIndex();
  if (index.FileSize() != size) index.Reset(size);

  // The records already passed: the first with this path, if any, is among
  // the candidates, and its header is read again as the scan would read it.
  uint16_t count = 0;
  if (index.ForEachCandidate(path, [&](uint32_t offset) {
        const std::optional<std::string> recordPath = ReadHeader(stream, offset, count);
        return recordPath && *recordPath == path;
      })) {
    entryCount = count;
    return true;
  }

  // None of them has the path: the scan goes on where the index stops.
  // Kept wider than the file's signed 32-bit size so the sum cannot wrap;
  // the scan ends within size / 3 turns.
  int64_t next = index.Scanned();
  if (next >= size) {
    // Every record is held and none has the path. A scan would have ended
    // after reading the last header: the stream is left as it would be.
    if (index.LastOffset() >= 0) ReadHeader(stream, index.LastOffset(), count);
    return false;
  }
  while (next < size) {
    const int64_t at = next;
    const std::optional<std::string> recordPath = ReadHeader(stream, at, count);
    if (!recordPath)
      FatalExit(ExitCode::kBackupFileNotRead, "Error " + HexWord(static_cast<uint16_t>(stream.status)) + "," +
                        HexWord(stream.errorInfo) + " reading backup file");
    next += RecordBytes(recordPath->size(), count);
    index.Add(*recordPath, at, next);
    if (*recordPath == path) {
      entryCount = count;
      return true;
    }
  }
  return false;
}

}  // namespace nk
