// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/short_name_index.h"

#include <algorithm>
#include <cstdlib>

#include "support/fat_layout.h"

namespace nk {

namespace {

uint64_t NameKey(const uint8_t* name) {
  uint64_t key = 0;
  for (int i = 0; i < 8; ++i) key = (key << 8) | name[i];
  return key;
}

uint32_t ExtensionKey(const uint8_t* name) {
  return (uint32_t{name[8]} << 16) | (uint32_t{name[9]} << 8) | name[10];
}

}  // namespace

bool ShortNameIndex::Reserve(uint32_t most) {
  if (items_ != nullptr || most == 0) return false;
  items_ = static_cast<Item*>(std::malloc(sizeof(Item) * most));
  cursor_ = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * most));
  if (items_ == nullptr || cursor_ == nullptr) {
    std::free(items_);
    std::free(cursor_);
    items_ = nullptr;
    cursor_ = nullptr;
    return false;
  }
  room_ = most;
  return true;
}

ShortNameIndex::~ShortNameIndex() {
  std::free(items_);
  std::free(cursor_);
}

void ShortNameIndex::Add(const DirImage& image, const uint8_t* start, const uint8_t* shortEntry) {
  if (items_ == nullptr || count_ == room_) return;
  base_ = image.buffer;
  Item& item = items_[count_++];
  item.name = NameKey(shortEntry);
  const auto startIndex = static_cast<uint32_t>((start - image.buffer) / kEntryBytes);
  const auto shortIndex = static_cast<uint32_t>((shortEntry - image.buffer) / kEntryBytes);
  // A group's short entry lies at most 31 entries after its start.
  item.tail = (ExtensionKey(shortEntry) << 8) | ((shortIndex - startIndex) & 0xFF);
  item.start = startIndex;
}

bool ShortNameIndex::Before(const Item& a, const Item& b) {
  if (a.name != b.name) return a.name < b.name;
  if ((a.tail >> 8) != (b.tail >> 8)) return (a.tail >> 8) < (b.tail >> 8);
  return a.start < b.start;  // directory order inside a name
}

void ShortNameIndex::Finish() {
  if (items_ == nullptr) return;
  std::sort(items_, items_ + count_, Before);
  for (uint32_t i = 0; i < count_; ++i) cursor_[i] = i;
}

ShortNameIndex::Run ShortNameIndex::Find(const uint8_t* name) const {
  Run run;
  if (items_ == nullptr) return run;
  const uint64_t key = NameKey(name);
  const uint32_t extension = ExtensionKey(name);
  const auto below = [&](const Item& item) {
    return item.name < key || (item.name == key && (item.tail >> 8) < extension);
  };
  const Item* end = items_ + count_;
  const Item* head = std::partition_point(static_cast<const Item*>(items_), end, below);
  if (head == end || head->name != key || (head->tail >> 8) != extension) return run;
  const Item* last = std::partition_point(
      head, end, [&](const Item& item) { return item.name == key && (item.tail >> 8) == extension; });
  run.head = static_cast<uint32_t>(head - items_);
  run.first = std::max(run.head, cursor_[run.head]);
  run.end = static_cast<uint32_t>(last - items_);
  return run;
}

}  // namespace nk
