// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/restore_build.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "backup/restore_match.h"
#include "backup/run_reporter.h"
#include "backup/short_name_index.h"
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

  uint32_t Room() const { return next_ == nullptr ? 0 : static_cast<uint32_t>(end_ - next_); }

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
// new one is built, so the answers are those of the walk. When the index
// cannot be had, every lookup walks the image, with the same answers.
class SavedGroups {
 public:
  explicit SavedGroups(DirImage& savedImage) : savedImage_(savedImage) {
    if (!index_.Reserve(savedImage.count)) return;
    ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
      if (IsIntactGroup(start, shortEntry)) index_.Add(savedImage, start, shortEntry);
    });
    index_.Finish();
  }

  // The first group not yet taken (a taken one has its start marked
  // deleted) whose short entry has the 8.3 name of `live`: its slots' start
  // and its short entry, or false.
  bool First(const uint8_t* live, uint8_t*& start, uint8_t*& shortEntry) {
    if (!index_.Ready()) return Walk(live, start, shortEntry);
    const ShortNameIndex::Run run = index_.Find(live);
    for (uint32_t at = run.first; at != ShortNameIndex::kEnd; at = index_.Next(at)) {
      if (IsDeletedEntry(index_.Start(at))) {
        index_.PassOver(run, at);
        continue;
      }
      start = index_.Start(at);
      shortEntry = index_.ShortEntry(at);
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
  ShortNameIndex index_;
};

}  // namespace

void BuildNewImage(const DirImage& liveImage, DirImage& savedImage, DirImage& newImage,
                   uint16_t& restoredCount) {
  NewImageCursor dst(newImage);
  const uint8_t* src = liveImage.buffer;
  SavedGroups saved(savedImage);
  // Nothing shown while the directory is rebuilt turns the log on or off.
  const bool logging = LogIsOn();

  ForEachShortEntry(liveImage, [&](uint8_t* live) {
    if (logging) LogLine("Copying entries to new");
    // Every live short entry lies at or after the copy's source.
    dst.Copy(src, static_cast<uint32_t>(live - src));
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
    const auto done = static_cast<uint32_t>(src - liveImage.buffer);
    const uint32_t total = static_cast<uint32_t>(liveImage.count) * kEntryBytes;
    if (done < total) dst.Copy(src, total - done);
  }
  dst.ZeroRest();
}

}  // namespace nk
