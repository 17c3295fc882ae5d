// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/restore_build.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/restore_match.h"
#include "backup/run_reporter.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "support/debug_log.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/volume.h"

namespace nk {

namespace {

// The write position in newImage, which never passes the image's end.
class NewImageCursor {
 public:
  explicit NewImageCursor(DirImage& image)
      : next_(image.buffer), end_(image.buffer + static_cast<uint32_t>(image.count) * kEntryBytes) {}

  uint32_t Room() const { return next_ == nullptr ? 0 : AddressDistance(end_, next_); }

  // Copies up to `bytes` bytes, as many as there is room for.
  void Copy(const uint8_t* from, uint32_t bytes) {
    bytes = std::min(bytes, Room());
    if (bytes == 0) return;
    MoveBlock(from, next_, static_cast<int32_t>(bytes));
    next_ += bytes;
  }

  uint8_t* Position() const { return next_; }

  // Whatever the copy did not reach becomes zero bytes.
  void ZeroRest() {
    const uint32_t rest = Room();
    if (rest > 0) FillBlock(next_, static_cast<int32_t>(rest), 0);
    next_ += rest;
  }

 private:
  uint8_t* next_;
  uint8_t* end_;
};

// The intact groups of the saved image by 8.3 name, each name's in
// directory order: the group that a walk from the image's start would find
// first for a name, without the walk. A group taken (and marked deleted) is
// passed over from then on; nothing else changes the saved image while the
// new one is built, so the answers are those of the walk. The index lives on
// the host's heap, like the program's strings; when it cannot be had, every
// lookup walks the image, with the same answers.
class SavedGroups {
 public:
  struct Group {
    // A copy of the 8.3 name: taking a group marks its short entry deleted.
    std::array<uint8_t, kShortNameBytes> name;
    uint8_t* start;
    uint8_t* shortEntry;
  };

  explicit SavedGroups(DirImage& savedImage) : savedImage_(savedImage) {
    if (savedImage.count == 0) return;
    groups_ = static_cast<Group*>(std::malloc(sizeof(Group) * savedImage.count));
    if (groups_ == nullptr) return;
    ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
      if (!IsIntactGroup(start, shortEntry) || count_ == savedImage.count) return;
      Group& group = groups_[count_++];
      std::memcpy(group.name.data(), shortEntry, kShortNameBytes);
      group.start = start;
      group.shortEntry = shortEntry;
    });
    // Stable: each name's groups stay in directory order.
    std::stable_sort(groups_, groups_ + count_, [](const Group& a, const Group& b) { return a.name < b.name; });
  }
  ~SavedGroups() { std::free(groups_); }
  SavedGroups(const SavedGroups&) = delete;
  SavedGroups& operator=(const SavedGroups&) = delete;

  // The first group not yet taken (a taken one has its start marked
  // deleted) whose short entry has the 8.3 name of `live`: its slots' start
  // and its short entry, or false.
  bool First(const uint8_t* live, uint8_t*& start, uint8_t*& shortEntry) {
    if (groups_ == nullptr) return Walk(live, start, shortEntry);
    Group* at = std::lower_bound(groups_, groups_ + count_, live, [](const Group& g, const uint8_t* name) {
      return std::memcmp(g.name.data(), name, kShortNameBytes) < 0;
    });
    for (; at != groups_ + count_ && SameShortName(at->name.data(), live); ++at) {
      if (IsDeletedEntry(at->start)) continue;
      start = at->start;
      shortEntry = at->shortEntry;
      return true;
    }
    return false;
  }

 private:
  // Without the index: the walk from the image's start, which passes over
  // the groups taken since they are marked deleted.
  bool Walk(const uint8_t* live, uint8_t*& start, uint8_t*& shortEntry) {
    uint8_t* savedShort = nullptr;
    uint8_t* savedStart = FindGroup(savedImage_, [&](uint8_t* groupStart, uint8_t* groupShort) {
      if (!SameShortName(live, groupShort) || !IsIntactGroup(groupStart, groupShort)) return false;
      savedShort = groupShort;
      return true;
    });
    if (savedStart == nullptr) return false;
    start = savedStart;
    shortEntry = savedShort;
    return true;
  }

  DirImage& savedImage_;
  Group* groups_ = nullptr;
  uint32_t count_ = 0;
};

}  // namespace

void BuildNewImage(const DirImage& liveImage, DirImage& savedImage, DirImage& newImage,
                   uint16_t& restoredCount) {
  NewImageCursor dst(newImage);
  const uint8_t* src = liveImage.buffer;
  SavedGroups saved(savedImage);

  ForEachShortEntry(liveImage, [&](uint8_t* live) {
    LogLine("Copying entries to new");
    dst.Copy(src, AddressDistance(live, src));
    src = live;

    uint8_t* savedStart = nullptr;
    uint8_t* savedShort = nullptr;
    saved.First(live, savedStart, savedShort);
    const uint32_t groupBytes =
        savedStart == nullptr ? 0 : (static_cast<uint32_t>(SlotNumber(savedStart)) + 1) * kEntryBytes;

    if (savedStart != nullptr && groupBytes <= dst.Room()) {
      Reporter().NamePutBack({savedImage, savedStart, savedShort}, live);
      uint8_t* copiedShort = dst.Position() + groupBytes - kEntryBytes;
      dst.Copy(savedStart, groupBytes);
      const DirEntry copied(copiedShort);
      copied.setFirstCluster(ConstDirEntry(live).firstCluster());
      // On FAT32 the first cluster's high word is the live entry's too.
      if (liveImage.volume != nullptr && liveImage.volume->isFat32)
        std::copy_n(live + kFirstClusterHighOffset, 2, copiedShort + kFirstClusterHighOffset);
      copied.setAttributes(ConstDirEntry(live).attributes());
      restoredCount = static_cast<uint16_t>(restoredCount + 1);
      // A group goes back in front of one live entry only: a second live
      // entry of the same 8.3 name would otherwise take it again and the
      // copy would outgrow the room counted for it.
      MarkDeleted(savedStart, savedShort);
    } else {
      dst.Copy(live, kEntryBytes);
    }
    src = live + kEntryBytes;
  });

  if (src != nullptr) {
    const uint32_t done = AddressDistance(src, liveImage.buffer);
    const uint32_t total = static_cast<uint32_t>(liveImage.count) * kEntryBytes;
    if (done < total) dst.Copy(src, total - done);
  }
  dst.ZeroRest();
}

}  // namespace nk
