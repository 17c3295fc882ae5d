// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/image_files.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/drive/dos_errors.h"
#include "host/image/image_fat.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::host {
namespace {

// A directory never holds more than 65536 entries; a longer chain is damaged
// and only its first 65536 entries are looked at.
constexpr size_t kMaxDirectoryEntries = 65536;
// A long name has at most 255 characters: 20 slots of 13.
constexpr int kMaxSlots = 20;
constexpr size_t kCharsPerSlot = kSlotChars;

// One live entry of a directory (no slot, label, deleted entry, `.` or
// `..`), with the long name that its intact slots give, if any.
struct Item {
  std::array<uint8_t, kEntryBytes> entry{};
  std::u16string longName;
  bool fat32 = false;

  uint8_t attributes() const { return entry[kAttributesOffset]; }
  bool directory() const { return (attributes() & kAttrDirectory) != 0; }
  // On FAT32 with its high word (Walk fills `fat32`).
  uint32_t firstCluster() const {
    const uint32_t low = loadLe16(entry.data() + kFirstClusterOffset);
    return fat32 ? low | uint32_t{loadLe16(entry.data() + kFirstClusterHighOffset)} << 16 : low;
  }
  uint32_t size() const { return loadLe32(entry.data() + kFileSizeOffset); }
};

// Collects the slots in front of a short entry. A long name counts only when
// its slots come in order from the one marked last down to 1, all with the
// checksum of the short entry that follows them.
class SlotCollector {
 public:
  void Slot(const uint8_t* e) {
    const int number = e[kSequenceOffset] & kSlotNumberMask;
    if (e[kSequenceOffset] & kLastSlotFlag) {
      expected_ = (number >= 1 && number <= kMaxSlots) ? number : -1;
      checksum_ = e[kChecksumOffset];
      chars_.assign(static_cast<size_t>(std::max(expected_, 0)) * kCharsPerSlot, 0);
    } else if (expected_ < 1 || number != expected_ || e[kChecksumOffset] != checksum_) {
      expected_ = -1;
      return;
    }
    if (expected_ < 1) return;
    const SlotCharacters characters = CharactersOfSlot(e);
    std::copy(characters.begin(), characters.end(), chars_.begin() + (number - 1) * kCharsPerSlot);
    --expected_;
  }
  void Reset() { expected_ = -1; }
  // The long name of the short entry `e`, empty when it has none.
  std::u16string Take(const uint8_t* e) {
    std::u16string name;
    if (expected_ == 0 && ShortNameChecksum(e) == checksum_) {
      for (char16_t c : chars_) {
        if (c == 0) break;
        name.push_back(c);
      }
    }
    expected_ = -1;
    return name;
  }

 private:
  int expected_ = -1;  // the number of the next slot; 0: complete; -1: none
  uint8_t checksum_ = 0;
  std::u16string chars_;
};

std::vector<Item> ItemsOf(const std::vector<uint8_t>& bytes, bool fat32) {
  std::vector<Item> items;
  SlotCollector slots;
  for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
    const uint8_t* e = bytes.data() + at;
    if (e[0] == kEndMarker) break;
    if (e[0] == kDeletedMark) {
      slots.Reset();
      continue;
    }
    if (e[kAttributesOffset] == kSlotAttributes) {
      slots.Slot(e);
      continue;
    }
    if (e[kAttributesOffset] & kAttrVolumeLabel) {
      slots.Reset();
      continue;
    }
    Item item;
    std::memcpy(item.entry.data(), e, kEntryBytes);
    item.fat32 = fat32;
    item.longName = slots.Take(e);
    if (e[0] == kDotMark) continue;
    items.push_back(std::move(item));
  }
  return items;
}

// One call's view of the volume: the FAT as it is now, and the directories
// read from it on the way down a path.
class Walk {
 public:
  explicit Walk(Pager& pager) : pager_(pager), layout_(pager.layout()), fat_(pager) {}

  // The entries of the directory that starts at `cluster` (0: the root).
  std::vector<Item> Directory(uint32_t cluster) {
    std::vector<uint8_t> bytes;
    const size_t sectorBytes = layout_.bytesPerSector;
    if (cluster == 0 && layout_.fat32) cluster = layout_.rootCluster;
    if (cluster == 0) {
      bytes.resize(layout_.rootSectors * sectorBytes);
      for (uint32_t s = 0; s < layout_.rootSectors; ++s) {
        uint16_t error = 0;
        if (!pager_.ReadSectors(layout_.firstRootSector + s, 1, bytes.data() + s * sectorBytes,
                             error)) {
          bytes.resize(s * sectorBytes);
          break;
        }
      }
      return ItemsOf(bytes, layout_.fat32);
    }
    const size_t clusterBytes = layout_.BytesPerCluster();
    for (uint32_t c : fat_.Chain(cluster)) {
      if (bytes.size() >= kMaxDirectoryEntries * kEntryBytes) break;
      const size_t at = bytes.size();
      bytes.resize(at + clusterBytes);
      uint16_t error = 0;
      if (!pager_.ReadSectors(layout_.ClusterSector(c), layout_.sectorsPerCluster, bytes.data() + at,
                           error)) {
        bytes.resize(at);
        break;
      }
    }
    return ItemsOf(bytes, layout_.fat32);
  }

  const ImageFat& fat() const { return fat_; }

 private:
  Pager& pager_;
  const FatLayout& layout_;
  ImageFat fat_;
};

struct Resolved {
  EntryKind kind = EntryKind::PathMissing;
  std::vector<Item> items;  // the entries matched, one per component found
};

// Follows the components from the root; at most one directory read per
// component.
Resolved Resolve(Walk& walk, const Components& path, bool longNames, const CodePage& codePage) {
  Resolved result;
  uint32_t cluster = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::vector<Item> items = walk.Directory(cluster);
    const auto match = std::find_if(items.begin(), items.end(), [&](const Item& item) {
      return MatchesShortName(path[i], item.entry.data(), codePage) ||
             (longNames && !item.longName.empty() && MatchesLongName(path[i], item.longName, codePage));
    });
    if (match == items.end()) {
      result.kind = i + 1 == path.size() ? EntryKind::Missing : EntryKind::PathMissing;
      return result;
    }
    result.items.push_back(*match);
    if (i + 1 == path.size()) break;
    // A subdirectory entry with cluster 0 is damaged; it leads nowhere.
    if (!match->directory() || match->firstCluster() == 0) {
      result.kind = EntryKind::PathMissing;
      return result;
    }
    cluster = match->firstCluster();
  }
  result.kind = result.items.empty() || result.items.back().directory() ? EntryKind::Directory
                                                                         : EntryKind::File;
  return result;
}

// A file of the image, open for reading. Its chain is taken when it is
// opened; reads end where the chain ends even when the size says more.
class ImageFile : public HostFile {
 public:
  ImageFile(std::shared_ptr<Pager> pager, std::vector<uint32_t> chain, uint32_t size)
      : pager_(std::move(pager)), chain_(std::move(chain)), size_(size) {}

  bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    const FatLayout& layout = pager_->layout();
    const uint32_t clusterBytes = layout.BytesPerCluster();
    done = 0;
    while (done < count && position_ < size_) {
      const size_t index = position_ / clusterBytes;
      if (index >= chain_.size()) break;
      const uint32_t within = position_ % clusterBytes;
      const uint32_t chunk = std::min({static_cast<uint32_t>(count - done), clusterBytes - within,
                                       size_ - position_});
      const uint64_t at =
          static_cast<uint64_t>(layout.ClusterSector(chain_[index])) * layout.bytesPerSector +
          within;
      if (!pager_->ReadBytes(at, buffer + done, chunk)) {
        if (done > 0) return true;
        error = kReadFault;
        return false;
      }
      done = static_cast<uint16_t>(done + chunk);
      position_ += chunk;
    }
    return true;
  }

  bool Write(const uint8_t*, uint16_t, uint16_t& done, uint16_t& error) override {
    done = 0;
    error = kAccessDenied;
    return false;
  }

  bool Seek(SeekOrigin origin, int32_t distance, uint32_t& position, uint16_t& error) override {
    int64_t base = 0;
    if (origin == SeekOrigin::Current) base = position_;
    if (origin == SeekOrigin::End) base = size_;
    if (!SeekTarget(base, distance, position, error)) return false;
    position_ = position;
    return true;
  }

  bool Close(uint16_t&) override { return true; }

 private:
  std::shared_ptr<Pager> pager_;
  std::vector<uint32_t> chain_;
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace

std::string ShortEntryText(const uint8_t* entry) {
  std::string name(entry + kNameOffset, entry + kNameOffset + kNameBytes);
  std::string extension(entry + kExtensionOffset, entry + kExtensionOffset + kExtensionBytes);
  if (!name.empty() && static_cast<uint8_t>(name[0]) == kDeletedStandIn)
    name[0] = static_cast<char>(kDeletedMark);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  return extension.empty() ? name : name + "." + extension;
}

bool MatchesShortName(const std::string& component, const uint8_t* entry, const CodePage& codePage) {
  const size_t dot = component.find('.');
  const std::string name = component.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (name.empty() || name.size() > kNameBytes || extension.size() > kExtensionBytes ||
      extension.find('.') != std::string::npos) {
    return false;
  }
  std::array<uint8_t, kShortNameBytes> wanted;
  wanted.fill(' ');
  std::memcpy(wanted.data() + kNameOffset, name.data(), name.size());
  std::memcpy(wanted.data() + kExtensionOffset, extension.data(), extension.size());
  // A first byte E5h is kept on the disk as 05h.
  if (wanted[0] == kDeletedMark) wanted[0] = kDeletedStandIn;
  const std::string typed(wanted.begin(), wanted.end());
  const std::string stored(entry, entry + kShortNameBytes);
  return codePage.Upper(typed) == codePage.Upper(stored);
}

bool MatchesLongName(const std::string& component, const std::u16string& longName, const CodePage& codePage) {
  const std::u32string typed = codePage.Decode(component);
  if (typed.size() != longName.size()) return false;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char32_t stored = longName[i];
    if (codePage.CapitalOf(typed[i]) == codePage.CapitalOf(stored)) continue;
    // A code page folds some letters onto a plain capital (437: e acute to
    // E); a typed name that DOS upper-cased matches the stored letter it
    // came from.
    bool lossless = true;
    const std::string storedBytes = codePage.Encode(std::u32string(1, stored), &lossless);
    if (!lossless) return false;
    if (codePage.Upper(storedBytes) != codePage.Upper(codePage.Encode(std::u32string(1, typed[i])))) return false;
  }
  return true;
}

ImageFiles::ImageFiles(std::shared_ptr<Pager> pager) : pager_(std::move(pager)), codePage_(OpenCodePage437()) {}

EntryKind ImageFiles::Lookup(const Components& path, uint16_t& attributes) {
  Walk walk(*pager_);
  const Resolved found = Resolve(walk, path, false, *codePage_);
  if (found.kind == EntryKind::Directory || found.kind == EntryKind::File) {
    attributes = found.items.empty() ? kAttrDirectory : found.items.back().attributes();
  }
  return found.kind;
}

Components ImageFiles::Canonical(const Components& path) {
  Walk walk(*pager_);
  const Resolved found = Resolve(walk, path, false, *codePage_);
  Components result;
  for (size_t i = 0; i < path.size(); ++i) {
    result.push_back(i < found.items.size() ? ShortEntryText(found.items[i].entry.data())
                                            : codePage_->Upper(path[i]));
  }
  return result;
}

bool ImageFiles::ShortForm(const Components& path, Components& shortForm, uint16_t& error) {
  Walk walk(*pager_);
  const Resolved found = Resolve(walk, path, true, *codePage_);
  if (!Found(found.kind, error)) return false;
  shortForm.clear();
  for (const Item& item : found.items) shortForm.push_back(ShortEntryText(item.entry.data()));
  return true;
}

std::unique_ptr<HostFile> ImageFiles::Open(const Components& path, OpenMode mode,
                                           uint16_t& error) {
  Walk walk(*pager_);
  const Resolved found = Resolve(walk, path, false, *codePage_);
  if (!Found(found.kind, error)) return nullptr;
  if (found.kind == EntryKind::Directory || mode != OpenMode::Read) {
    error = kAccessDenied;
    return nullptr;
  }
  const Item& item = found.items.back();
  return std::make_unique<ImageFile>(pager_, walk.fat().Chain(item.firstCluster()), item.size());
}

}  // namespace nk::host
