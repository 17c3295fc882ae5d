// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/saved_name_count.h"

#include <cstdint>
#include <fstream>
#include <vector>

#include "entries/dir_entry.h"
#include "entries/lfn_walks.h"
#include "support/le.h"
#include "volume/dir_image.h"

namespace nk::linux_front_end {

namespace {

// The names of the record at `offset`: its path's length, the path, the
// entry count and the entries; -1 when it cannot be read.
int32_t NamesOfRecord(std::ifstream& in, uint64_t offset, std::vector<uint8_t>& entries) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  uint8_t pathLength = 0;
  if (!in.read(reinterpret_cast<char*>(&pathLength), 1)) return -1;
  // The path's text isn't needed, only its length: for a record at offset 100 with a 12-byte path,
  // this moves from 101 to 113, where the two count bytes begin.
  in.seekg(pathLength, std::ios::cur);
  uint8_t countBytes[2] = {};
  if (!in.read(reinterpret_cast<char*>(countBytes), 2)) return -1;
  const uint16_t count = loadLe16(countBytes);
  // A count of 0 makes the read below ask for no bytes, which succeeds, so such a record gives 0
  // names and not -1.
  entries.resize(size_t{count} * kEntryBytes);
  if (!in.read(reinterpret_cast<char*>(entries.data()), static_cast<std::streamsize>(entries.size()))) return -1;
  DirImage image;
  // The image only borrows the buffer, so `entries` must not be resized while the groups are
  // walked.
  image.buffer = entries.data();
  image.count = count;
  int32_t names = 0;
  ForEachGroup(image, [&](uint8_t*, uint8_t*) { ++names; });
  return names;
}

}  // namespace

void CountSavedNames(const std::string& path, RecordPaths& records, const std::function<bool(size_t)>& wanted) {
  std::ifstream in(path, std::ios::binary);
  // One buffer serves all the records; each read overwrites what the previous one left.
  std::vector<uint8_t> entries;
  for (size_t i = 0; i < records.size(); ++i) {
    // A record passed over here keeps the count it already had.
    if (!wanted(i)) continue;
    const int32_t names = in ? NamesOfRecord(in, records.OffsetAt(i), entries) : -1;
    records.SetNamesAt(i, names < 0 ? 0 : names);
  }
}

}  // namespace nk::linux_front_end
