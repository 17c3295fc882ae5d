// SPDX-License-Identifier: GPL-3.0-or-later
// The paths of a backup file's records, each once (a restore reads the first
// record of a path only), with the number of long names that record saves
// (counted as the records are read, or later from the record's offset in
// the file) and whether a restore reached its directory. The paths lie end to end in
// one buffer, found through an open-addressed table of their hashes: a few
// bytes beside each path, not a tree node and a string of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nk::linux_front_end {

class RecordPaths {
 public:
  // Takes the path of the record just read: true when it is the first of
  // its path, which the names counted next belong to; false (and they are
  // not counted) for a later record of a path already taken.
  bool Add(std::string_view path);
  // The same for a record at `offset` in the file whose names are counted
  // later (SetNamesAt).
  bool Add(std::string_view path, uint64_t offset);
  // One more long name in the record last taken.
  void CountName();
  // The restore has reached the directory `path` (which may have no record).
  void MarkVisited(std::string_view path);

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  std::string_view PathAt(size_t i) const { return {bytes_.data() + records_[i].from, records_[i].length}; }
  int32_t NamesAt(size_t i) const { return records_[i].names; }
  uint64_t OffsetAt(size_t i) const { return records_[i].offset; }
  void SetNamesAt(size_t i, int32_t names) { records_[i].names = names; }
  bool VisitedAt(size_t i) const { return records_[i].visited; }
  // Whether some record's path begins with `prefix`.
  bool AnyStartsWith(std::string_view prefix) const;

 private:
  struct Record {
    uint64_t offset;
    uint32_t hash;
    uint32_t from;
    uint16_t length;
    bool visited;
    int32_t names;
  };
  static constexpr uint32_t kNone = UINT32_MAX;

  // The place of `path` among the records, or kNone.
  uint32_t Find(std::string_view path, uint32_t hash) const;
  void Grow();

  std::string bytes_;
  std::vector<Record> records_;  // in file order
  std::vector<uint32_t> slots_;  // 1 + a record's place; 0 for an empty slot
  uint32_t counting_ = kNone;
};

}  // namespace nk::linux_front_end
