#include "backup/restore_build.h"

#include <algorithm>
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

}  // namespace

void BuildNewImage(const DirImage& liveImage, DirImage& savedImage, DirImage& newImage,
                   uint16_t& restoredCount) {
  NewImageCursor dst(newImage);
  const uint8_t* src = liveImage.buffer;

  ForEachShortEntry(liveImage, [&](uint8_t* live) {
    LogLine("Copying entries to new");
    dst.Copy(src, AddressDistance(live, src));
    src = live;

    uint8_t* savedShort = nullptr;
    uint8_t* savedStart = FindGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
      if (!SameShortName(live, shortEntry) || !IsIntactGroup(start, shortEntry)) return false;
      savedShort = shortEntry;
      return true;
    });
    const uint32_t groupBytes =
        savedStart == nullptr ? 0 : (static_cast<uint32_t>(SlotNumber(savedStart)) + 1) * kEntryBytes;

    if (savedStart != nullptr && groupBytes <= dst.Room()) {
      Reporter().NamePutBack({savedImage, savedStart, savedShort}, live);
      uint8_t* copiedShort = dst.Position() + groupBytes - kEntryBytes;
      dst.Copy(savedStart, groupBytes);
      const DirEntry copied(copiedShort);
      copied.setFirstCluster(ConstDirEntry(live).firstCluster());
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
