// SPDX-License-Identifier: GPL-3.0-or-later
// FAT32: the 28-bit entries read through a window of FAT sectors. The
// window is one arena block (fatTable): a header with the pages' places,
// then the pages' bytes. A page that must make room for another while it
// holds changes is written first, to every copy in use: the sectors of it
// that changed, each run of them with one write.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/fat_entries.h"
#include "volume/fat_table.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

constexpr uint32_t kPageBytes = 8192;
constexpr uint32_t kPages = 32;
constexpr uint32_t kNoPage = 0xFFFFFFFF;
constexpr uint32_t kEntryMask = 0x0FFFFFFF;
constexpr uint32_t kKeptBits = 0xF0000000;

struct WindowPage {
  uint32_t firstSector = kNoPage;  // within a FAT copy
  uint32_t firstEntry = 0;         // the cluster of its first entry
  uint32_t entries = 0;            // the whole entries it holds
  uint32_t lastUse = 0;
  uint64_t dirty = 0;  // a bit for each of its sectors that changed, from its first
};

struct Fat32Window {
  uint32_t pageSectors = 0;
  uint32_t tick = 0;
  uint32_t lastHit = 0;    // the page the last look-up found
  uint32_t lastTaken = 0;  // the last free cluster a chain took since the load, 0 for none
  bool readFailed = false;
  bool writeFailed = false;
  WindowPage pages[kPages];
};

// The header takes whole pages' worth of alignment for the bytes after it.
constexpr uint32_t kHeaderBytes = (sizeof(Fat32Window) + 15) / 16 * 16;

Fat32Window& WindowOf(const Volume& volume) { return *reinterpret_cast<Fat32Window*>(volume.fatTable); }

uint8_t* PageBytes(const Volume& volume, uint32_t page) {
  return volume.fatTable + kHeaderBytes + page * WindowOf(volume).pageSectors * BytesPerSector(volume);
}

uint32_t CopyStart(const Volume& volume, int16_t copy) {
  return ReservedSectors(volume) + static_cast<uint32_t>(copy - 1) * SectorsPerFat32(volume);
}

// Sectors of the page that starts at `first` that lie inside the FAT.
uint32_t PageLength(const Volume& volume, uint32_t first) {
  return std::min(WindowOf(volume).pageSectors, SectorsPerFat32(volume) - first);
}

// The bit of a page's sector in its `dirty` mask: a page of more than 64
// sectors shares the last bit among the rest, which are written together.
uint64_t DirtyBit(uint32_t sector) { return uint64_t{1} << std::min<uint32_t>(sector, 63); }

bool WritePage(const Volume& volume, uint32_t page) {
  Fat32Window& window = WindowOf(volume);
  WindowPage& p = window.pages[page];
  const uint32_t length = PageLength(volume, p.firstSector);
  const uint32_t bytesPerSector = BytesPerSector(volume);
  for (int16_t copy = 1; copy <= FatCount(volume); ++copy) {
    if (!FatCopyInUse(volume, copy)) continue;
    for (uint32_t from = 0; from < length;) {
      if ((p.dirty & DirtyBit(from)) == 0) {
        ++from;
        continue;
      }
      uint32_t to = from + 1;
      while (to < length && (p.dirty & DirtyBit(to)) != 0) ++to;
      if (!WriteSectors(volume, CopyStart(volume, copy) + p.firstSector + from, to - from,
                        PageBytes(volume, page) + from * bytesPerSector)) {
        window.writeFailed = true;
        return false;
      }
      from = to;
    }
  }
  p.dirty = 0;
  return true;
}

// The page holding FAT sector `sector` of the copy read, read in when it is
// not held; kNoPage when it cannot be read.
uint32_t PageFor(const Volume& volume, uint32_t sector) {
  Fat32Window& window = WindowOf(volume);
  const uint32_t first = sector / window.pageSectors * window.pageSectors;
  ++window.tick;
  if (window.pages[window.lastHit].firstSector == first) {
    window.pages[window.lastHit].lastUse = window.tick;
    return window.lastHit;
  }
  uint32_t victim = 0;
  for (uint32_t k = 0; k < kPages; ++k) {
    if (window.pages[k].firstSector == first) {
      window.pages[k].lastUse = window.tick;
      window.lastHit = k;
      return k;
    }
    if (window.pages[k].lastUse < window.pages[victim].lastUse) victim = k;
  }
  WindowPage& p = window.pages[victim];
  if (p.dirty != 0 && !WritePage(volume, victim)) return kNoPage;
  p.firstSector = kNoPage;
  if (!ReadSectors(volume, CopyStart(volume, ReadFatCopy(volume)) + first, PageLength(volume, first),
                   PageBytes(volume, victim))) {
    window.readFailed = true;
    return kNoPage;
  }
  p.firstSector = first;
  p.firstEntry = first * (BytesPerSector(volume) / 4);
  p.entries = PageLength(volume, first) * BytesPerSector(volume) / 4;
  p.lastUse = window.tick;
  window.lastHit = victim;
  return victim;
}

// Where an entry lies: its page and its byte in the page; false when the FAT
// does not hold it or it cannot be read.
bool Locate(const Volume& volume, uint32_t cluster, uint32_t& page, uint32_t& at) {
  const uint32_t bytesPerSector = BytesPerSector(volume);
  const uint64_t byte = uint64_t{cluster} * 4;
  if (byte + 4 > uint64_t{SectorsPerFat32(volume)} * bytesPerSector) return false;
  const auto sector = static_cast<uint32_t>(byte / bytesPerSector);
  page = PageFor(volume, sector);
  if (page == kNoPage) return false;
  at = static_cast<uint32_t>(byte - uint64_t{WindowOf(volume).pages[page].firstSector} * bytesPerSector);
  return true;
}

bool FsInfoSound(const uint8_t* sector) {
  return loadLe32(sector + fsinfo::kLeadSignature) == fsinfo::kLeadValue &&
         loadLe32(sector + fsinfo::kStructSignature) == fsinfo::kStructValue &&
         loadLe32(sector + fsinfo::kTrailSignature) == fsinfo::kTrailValue;
}

// After clusters were taken: the FSInfo sector's free count becomes the true
// count and its hint the cluster after the last one taken, when the sector
// is sound and its count known. A sector that is not is left as it is.
bool UpdateFsInfo(Volume& volume, uint32_t lastTaken) {
  const uint16_t sector = FsInfoSector(volume);
  const uint32_t bytesPerSector = BytesPerSector(volume);
  if (sector == 0 || sector >= ReservedSectors(volume) || bytesPerSector < fsinfo::kBytes) return true;
  uint8_t* bytes = AllocBlock(static_cast<int32_t>(bytesPerSector));
  if (bytes == nullptr) return true;  // the hint only: the FAT is what counts
  bool ok = true;
  if (ReadSectors(volume, sector, 1, bytes) && FsInfoSound(bytes) &&
      loadLe32(bytes + fsinfo::kFreeCount) != fsinfo::kUnknown) {
    uint32_t next = lastTaken + 1;
    if (next > volume.highestCluster) next = kFirstDataCluster;
    storeLe32(bytes + fsinfo::kFreeCount, FreeClusterCount(volume));
    storeLe32(bytes + fsinfo::kNextFree, next);
    ok = WriteSectors(volume, sector, 1, bytes);
    if (!ok) Program().diskError = TransferErrorWord(Program().lastDosError);
  }
  FreeBlock(bytes, static_cast<int32_t>(bytesPerSector));
  return ok;
}

// Sets the bits of the free clusters among entries `from` to `to` - 1 of
// `bytes`, whose entry 0 is that of cluster `base`, in a map of one bit a
// cluster; gives their count. 64 entries that start a word of the map are
// taken at once, and at a glance when all their bytes are zero.
uint32_t MapFreeEntries(const uint8_t* bytes, uint64_t base, uint32_t from, uint32_t to, uint64_t* map) {
  uint32_t count = 0;
  for (uint32_t i = from; i < to;) {
    const uint64_t c = base + i;
    const uint8_t* p = bytes + uint64_t{i} * 4;
    if (c % 64 == 0 && to - i >= 64) {
      uint64_t any = 0;
      for (uint32_t k = 0; k < 32; ++k) any |= loadLe64(p + k * 8);
      uint64_t bits = ~uint64_t{0};
      if (any != 0) {
        bits = 0;
        for (uint32_t j = 0; j < 64; ++j)
          bits |= uint64_t{(loadLe32(p + j * 4) & kEntryMask) == kFreeCluster} << j;
      }
      map[c / 64] |= bits;
      count += static_cast<uint32_t>(__builtin_popcountll(bits));
      i += 64;
      continue;
    }
    if ((loadLe32(p) & kEntryMask) == kFreeCluster) {
      map[c / 64] |= uint64_t{1} << (c % 64);
      ++count;
    }
    ++i;
  }
  return count;
}

class Fat32Table : public FatEntries {
 public:
  uint32_t BadMark() const override { return kBadCluster32; }
  uint32_t FirstEndMark() const override { return kFirstEndOfChain32; }
  uint32_t EndMark() const override { return kEndOfChain32; }
  uint64_t BytesFor(uint32_t highest) const override { return uint64_t{highest + 1} * 4; }

  bool Load(Volume& volume) const override {
    ProgramValues& program = Program();
    const int16_t copy = ReadFatCopy(volume);
    if (copy < 1 || copy > FatCount(volume) || SectorsPerFat32(volume) == 0) {
      program.diskError = DiskErrorWord(kInvalidDriveOrFat);
      return false;
    }
    const uint32_t bytesPerSector = BytesPerSector(volume);
    const uint32_t pageSectors = std::max<uint32_t>(1, kPageBytes / bytesPerSector);
    const uint64_t bytes = kHeaderBytes + uint64_t{kPages} * pageSectors * bytesPerSector;
    volume.fatBytes = static_cast<int32_t>(bytes);
    volume.fatTable = AllocBlock(volume.fatBytes);
    if (volume.fatTable == nullptr) {
      program.diskError = DiskErrorWord(kNoDiskError);  // the caller names the shortage
      return false;
    }
    Fat32Window* window = new (volume.fatTable) Fat32Window{};
    window->pageSectors = pageSectors;
    // The first entries are read now, so that an unreadable FAT shows at once.
    if (PageFor(volume, 0) == kNoPage) {
      program.diskError = TransferErrorWord(program.lastDosError);
      Release(volume);
      return false;
    }
    return true;
  }

  void Release(Volume& volume) const override {
    FreeBlock(volume.fatTable, volume.fatBytes);
    volume.fatTable = nullptr;
  }

  uint32_t Get(const Volume& volume, uint32_t cluster) const override {
    // The page the last look-up found serves the walks that go on through
    // neighbouring entries without a search.
    const Fat32Window& window = WindowOf(volume);
    const WindowPage& hit = window.pages[window.lastHit];
    if (hit.firstSector != kNoPage && cluster - hit.firstEntry < hit.entries)
      return loadLe32(PageBytes(volume, window.lastHit) + (cluster - hit.firstEntry) * 4) & kEntryMask;
    uint32_t page = 0, at = 0;
    const uint64_t byte = uint64_t{cluster} * 4;
    if (byte + 4 > uint64_t{SectorsPerFat32(volume)} * BytesPerSector(volume)) return kEndOfChain32;
    if (!Locate(volume, cluster, page, at)) return kBadCluster32;
    return loadLe32(PageBytes(volume, page) + at) & kEntryMask;
  }

  bool Put(Volume& volume, uint32_t cluster, uint32_t value, uint32_t& old) const override {
    uint32_t page = 0, at = 0;
    if (!Locate(volume, cluster, page, at)) return false;
    uint8_t* p = PageBytes(volume, page) + at;
    const uint32_t raw = loadLe32(p);
    old = raw & kEntryMask;
    // The top 4 bits are kept as found.
    storeLe32(p, (raw & kKeptBits) | (value & kEntryMask));
    Fat32Window& window = WindowOf(volume);
    window.pages[page].dirty |= DirtyBit(at / BytesPerSector(volume));
    if (old == kFreeCluster && value != kFreeCluster) window.lastTaken = cluster;
    return true;
  }

  bool WriteChanges(Volume& volume) const override {
    Fat32Window& window = WindowOf(volume);
    if (window.writeFailed) return false;
    for (uint32_t k = 0; k < kPages; ++k)
      if (window.pages[k].dirty != 0 && window.pages[k].firstSector != kNoPage && !WritePage(volume, k)) return false;
    volume.fatChangedFirst = volume.fatChangedLast = -1;
    if (window.lastTaken == 0) return true;
    const uint32_t lastTaken = window.lastTaken;
    window.lastTaken = 0;
    return UpdateFsInfo(volume, lastTaken);
  }

  bool CompareCopy(Volume& volume, int16_t copy, uint32_t& firstDifference) const override {
    ProgramValues& program = Program();
    firstDifference = 0;
    if (copy < 1 || copy > FatCount(volume)) {
      program.diskError = DiskErrorWord(kInvalidDriveOrFat);
      return false;
    }
    const uint32_t bytesPerSector = BytesPerSector(volume);
    const uint32_t runSectors = std::max<uint32_t>(1, kPageBytes / bytesPerSector);
    const auto runBytes = static_cast<int32_t>(runSectors * bytesPerSector);
    uint8_t* mine = AllocBlock(runBytes);
    uint8_t* other = AllocBlock(runBytes);
    if (mine == nullptr || other == nullptr) {
      FreeBlock(mine, runBytes);
      FreeBlock(other, runBytes);
      program.diskError = DiskErrorWord(kDirectoryTooLarge);
      return false;
    }
    const uint64_t lastByte = std::min<uint64_t>(uint64_t{volume.highestCluster} * 4 + 4,
                                                 uint64_t{SectorsPerFat32(volume)} * bytesPerSector);
    const auto sectors = static_cast<uint32_t>((lastByte + bytesPerSector - 1) / bytesPerSector);
    const uint32_t readFrom = CopyStart(volume, ReadFatCopy(volume));
    const uint32_t otherFrom = CopyStart(volume, copy);
    bool ok = true;
    for (uint32_t s = 0; s < sectors && firstDifference == 0; s += runSectors) {
      const uint32_t count = std::min(runSectors, sectors - s);
      if (!ReadSectors(volume, readFrom + s, count, mine) || !ReadSectors(volume, otherFrom + s, count, other)) {
        program.diskError = TransferErrorWord(program.lastDosError);
        ok = false;
        break;
      }
      const uint64_t base = uint64_t{s} * bytesPerSector / 4;
      const uint32_t entries = count * bytesPerSector / 4;
      for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t c = base + i;
        if (c < kFirstDataCluster || c > volume.highestCluster) continue;
        if ((loadLe32(mine + i * 4) & kEntryMask) != (loadLe32(other + i * 4) & kEntryMask)) {
          firstDifference = static_cast<uint32_t>(c);
          break;
        }
      }
    }
    FreeBlock(other, runBytes);
    FreeBlock(mine, runBytes);
    return ok;
  }

  bool Survey(Volume& volume, FatSurvey& survey) const override {
    survey = FatSurvey{};
    const uint32_t highest = volume.highestCluster;
    const int16_t read = ReadFatCopy(volume);
    if (highest < kFirstDataCluster || read < 1 || read > FatCount(volume)) return false;
    std::vector<int16_t> others;
    for (int16_t copy = 1; copy <= FatCount(volume); ++copy)
      if (copy != read && FatCopyInUse(volume, copy)) others.push_back(copy);
    std::vector<uint32_t> differences(others.size(), 0);

    const uint32_t bytesPerSector = BytesPerSector(volume);
    const uint32_t runSectors = std::max<uint32_t>(1, kMaxTransferBytes / bytesPerSector);
    const auto runBytes = static_cast<int32_t>(runSectors * bytesPerSector);
    auto* map = static_cast<uint64_t*>(std::calloc((uint64_t{highest} + 1 + 63) / 64, sizeof(uint64_t)));
    uint8_t* mine = AllocBlock(runBytes);
    uint8_t* other = others.empty() ? nullptr : AllocBlock(runBytes);
    const auto release = [&] {
      FreeBlock(other, runBytes);
      FreeBlock(mine, runBytes);
    };
    if (map == nullptr || mine == nullptr || (!others.empty() && other == nullptr)) {
      release();
      std::free(map);
      return false;
    }
    const uint64_t lastByte =
        std::min<uint64_t>(uint64_t{highest} * 4 + 4, uint64_t{SectorsPerFat32(volume)} * bytesPerSector);
    const auto sectors = static_cast<uint32_t>((lastByte + bytesPerSector - 1) / bytesPerSector);
    uint32_t freeCount = 0;
    // The pass ends early once the first copy to compare is known to
    // differ: what it says is then decided.
    for (uint32_t s = 0; s < sectors && (others.empty() || differences[0] == 0); s += runSectors) {
      const uint32_t count = std::min(runSectors, sectors - s);
      if (!ReadSectors(volume, CopyStart(volume, read) + s, count, mine)) {
        release();
        std::free(map);
        return false;
      }
      const uint64_t base = uint64_t{s} * bytesPerSector / 4;
      const uint32_t entries = count * bytesPerSector / 4;
      const uint32_t from = base < kFirstDataCluster ? static_cast<uint32_t>(kFirstDataCluster - base) : 0;
      const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(entries, uint64_t{highest} + 1 - base));
      freeCount += MapFreeEntries(mine, base, from, to, map);
      for (size_t k = 0; k < others.size(); ++k) {
        if (differences[k] != 0) continue;
        if (!ReadSectors(volume, CopyStart(volume, others[k]) + s, count, other)) {
          release();
          std::free(map);
          return false;
        }
        // Entries that differ in their top 4 bits alone do not count.
        if (std::memcmp(mine + from * 4, other + from * 4, (to - from) * 4) == 0) continue;
        for (uint32_t i = from; i < to; ++i) {
          if ((loadLe32(mine + i * 4) & kEntryMask) != (loadLe32(other + i * 4) & kEntryMask)) {
            differences[k] = static_cast<uint32_t>(base + i);
            break;
          }
        }
      }
    }
    release();
    for (const uint32_t difference : differences) {
      if (difference != 0) {
        survey.firstDifference = difference;
        break;
      }
    }
    if (survey.firstDifference != 0) {
      std::free(map);
      return true;
    }
    survey.freeMap = map;
    survey.freeCount = freeCount;
    return true;
  }

  bool ReadFailed(const Volume& volume) const override {
    return volume.fatTable != nullptr && WindowOf(volume).readFailed;
  }
};

}  // namespace

const FatEntries& Fat32Entries() {
  static const Fat32Table entries;
  return entries;
}

}  // namespace nk
