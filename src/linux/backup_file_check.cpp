// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/backup_file_check.h"

#include <cstdint>
#include <fstream>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <vector>

#include "linux/name_text.h"
#include "support/le.h"

namespace nk::linux_front_end {

namespace {

constexpr uint64_t kEntryBytes = 32;

enum class Framing { Whole, CutShort, NotBackup, Unread };

// Whether the bytes of a record's path could be one the backup wrote: a
// backslash first and last, no control byte but 05h (which stands for a
// first byte E5h of an 8.3 name). A double-byte code page's trail byte may
// be a backslash, so two of them in a row prove nothing. `complete` is
// false for a path that the file's end cuts off, of which only the
// beginning can be judged.
bool PlausiblePath(const uint8_t* path, size_t length, bool complete) {
  constexpr uint8_t kStandsForE5 = 0x05;
  if (length == 0) return !complete;
  if (path[0] != '\\') return false;
  for (size_t i = 0; i < length; ++i)
    if (path[i] < 0x20 && path[i] != kStandsForE5) return false;
  return !complete || path[length - 1] == '\\';
}

// The file read ahead through a window of 64 KB: a record's header (its
// path and count) is taken from the window, which is read anew, from the
// header on, only when the header does not lie inside it. Records are short
// beside the window, so the whole file costs about one read per 64 KB, not
// a seek and a read per record.
class HeaderWindow {
 public:
  explicit HeaderWindow(std::istream& in) : in_(in), bytes_(kWindowBytes) {}

  // The `want` bytes from offset `at` (which lie inside the file); null
  // when they cannot be read.
  const uint8_t* At(uint64_t at, size_t want) {
    if (at < first_ || at + want > first_ + held_) {
      in_.clear();
      in_.seekg(static_cast<std::streamoff>(at));
      in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
      first_ = at;
      held_ = static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0));
      if (held_ < want) return nullptr;
    }
    return bytes_.data() + (at - first_);
  }

 private:
  static constexpr size_t kWindowBytes = 64 * 1024;
  std::istream& in_;
  std::vector<uint8_t> bytes_;
  uint64_t first_ = 0;
  size_t held_ = 0;
};

// Steps from record to record, reading only each record's path and count;
// `records` counts the whole ones.
Framing ReadFraming(std::istream& in, uint64_t size, size_t& records, const FramedRecord* visit) {
  records = 0;
  uint64_t at = 0;
  HeaderWindow window(in);
  while (at < size) {
    const uint64_t left = size - at;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, 1 + 255 + 2));
    const uint8_t* header = window.At(at, want);
    if (header == nullptr) return Framing::Unread;
    const size_t pathLength = header[0];
    if (pathLength == 0) return Framing::NotBackup;
    const bool pathWhole = left >= 1 + pathLength;
    const size_t pathBytes = pathWhole ? pathLength : static_cast<size_t>(left - 1);
    if (!PlausiblePath(header + 1, pathBytes, pathWhole)) return Framing::NotBackup;
    if (left < 3 + pathLength) return Framing::CutShort;
    const uint64_t entries = loadLe16(header + 1 + pathLength);
    const uint64_t length = 3 + pathLength + kEntryBytes * entries;
    if (left < length) return Framing::CutShort;
    if (visit != nullptr) (*visit)(std::string_view(reinterpret_cast<const char*>(header + 1), pathLength), at);
    at += length;
    ++records;
  }
  return Framing::Whole;
}

bool CheckFraming(const std::string& path, const std::string& shown, std::string& problem, const FramedRecord* visit,
                  bool& readToEnd) {
  readToEnd = false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    problem = shown + ": " + std::strerror(errno);
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0) return true;
  size_t records = 0;
  switch (ReadFraming(in, static_cast<uint64_t>(size), records, visit)) {
    case Framing::Whole:
      readToEnd = true;
      return true;
    case Framing::Unread:
      return true;
    case Framing::CutShort:
      problem = shown + " is cut short after " + Grouped(static_cast<int64_t>(records)) +
                (records == 1 ? " record" : " records");
      return false;
    case Framing::NotBackup:
      problem = shown + " is not a namekeep backup file";
      return false;
  }
  return true;
}

}  // namespace

bool CheckBackupFraming(const std::string& path, const std::string& shown, std::string& problem) {
  bool readToEnd = false;
  return CheckFraming(path, shown, problem, nullptr, readToEnd);
}

bool CheckBackupFraming(const std::string& path, const std::string& shown, std::string& problem,
                        const FramedRecord& visit, bool& readToEnd) {
  return CheckFraming(path, shown, problem, &visit, readToEnd);
}

}  // namespace nk::linux_front_end
