// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/record_paths.h"

#include <algorithm>
#include <cstring>

namespace nk::linux_front_end {

namespace {

// Eight bytes of the path at a time (the last ones padded with zeros), each
// word mixed in by a multiplication; the length is mixed in first, so that
// the padding cannot make two paths alike.
uint32_t HashOf(std::string_view path) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ path.size();
  for (size_t at = 0; at < path.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, path.data() + at, std::min<size_t>(8, path.size() - at));
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  return static_cast<uint32_t>(hash);
}

}  // namespace

uint32_t RecordPaths::Find(std::string_view path, uint32_t hash) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const uint32_t at = slots_[s] - 1;
    if (records_[at].hash == hash && PathAt(at) == path) return at;
  }
  return kNone;
}

void RecordPaths::Grow() {
  const size_t size = slots_.empty() ? 64 : 2 * slots_.size();
  slots_.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < records_.size(); ++i) {
    size_t s = records_[i].hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
}

bool RecordPaths::Add(std::string_view path) { return Add(path, 0); }

bool RecordPaths::Add(std::string_view path, uint64_t offset) {
  const uint32_t hash = HashOf(path);
  if (Find(path, hash) != kNone) {
    counting_ = kNone;
    return false;
  }
  // The table is kept at most half full.
  if (2 * (records_.size() + 1) > slots_.size()) Grow();
  counting_ = static_cast<uint32_t>(records_.size());
  records_.push_back(Record{offset, hash, static_cast<uint32_t>(bytes_.size()), static_cast<uint16_t>(path.size()), false, 0});
  bytes_.append(path);
  const size_t mask = slots_.size() - 1;
  size_t s = hash & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = counting_ + 1;
  return true;
}

void RecordPaths::CountName() {
  if (counting_ != kNone) ++records_[counting_].names;
}

void RecordPaths::MarkVisited(std::string_view path) {
  const uint32_t at = Find(path, HashOf(path));
  if (at != kNone) records_[at].visited = true;
}

bool RecordPaths::AnyStartsWith(std::string_view prefix) const {
  for (size_t i = 0; i < records_.size(); ++i)
    if (PathAt(i).substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace nk::linux_front_end
