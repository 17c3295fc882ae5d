// SPDX-License-Identifier: GPL-3.0-or-later
// The framing of a backup file, read whole before a Linux run uses it: a
// file is a run of records, each a path that begins and ends with a
// backslash, an entry count and that many 32-byte entries, the last record
// ending exactly at the end of the file. A file that is cut short or is no
// backup file at all is refused before anything is read from it or written
// because of it. Groups inside a sound record are not judged here: the
// restore drops an unsound one by itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nk::linux_front_end {

// False with `problem` (one line, without "namekeep: "; `shown` names the
// file in it) when the file at `path` cannot be read or is not a whole
// backup file.
bool CheckBackupFraming(const std::string& path, const std::string& shown, std::string& problem);

// A whole record the check stepped over: its path and its offset in the file.
using FramedRecord = std::function<void(std::string_view path, uint64_t offset)>;

// The same check, handing every whole record to `visit` in file order.
// `readToEnd` is false when a read failed before the file's end (the check
// then passes the file, as above, and `visit` has not seen every record).
bool CheckBackupFraming(const std::string& path, const std::string& shown, std::string& problem,
                        const FramedRecord& visit, bool& readToEnd);

}  // namespace nk::linux_front_end
