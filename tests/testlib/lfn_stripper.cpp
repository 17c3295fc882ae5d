// SPDX-License-Identifier: GPL-3.0-or-later
#include "lfn_stripper.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "lfn_reader.h"
#include "support/le.h"

namespace nk::test {
namespace {

// Removes long-name slots from the directories of a FAT image, by marking them deleted or by
// closing the gaps, and can also free the clusters a directory no longer needs. StripLongNames
// takes the layout, chains and entry counts from ScanVolume, then loads the same file again into
// ImageBytes and edits it through the offsets that Volume computes. The file must therefore not
// change between the two reads. All edits stay in memory until the single Save at the end, so an
// earlier return leaves the image as it was.
constexpr uint32_t kEntry = 32;
constexpr uint8_t kSlotAttributes = 0x0F;
constexpr uint8_t kDeleted = 0xE5;

class ImageBytes {
 public:
  explicit ImageBytes(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    bytes_.assign(s.begin(), s.end());
  }
  bool Save() const {
    // Opening for both reading and writing keeps the existing content and requires the file to
    // exist. The buffer never changes size, so the write covers the file exactly.
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
    return static_cast<bool>(out);
  }
  // The offset must lie inside the image. Pointers stay valid because the buffer is not resized
  // after construction.
  uint8_t* At(uint64_t offset) { return bytes_.data() + offset; }
  uint64_t size() const { return bytes_.size(); }

 private:
  std::string path_;
  std::vector<uint8_t> bytes_;
};

class Volume {
 public:
  Volume(ImageBytes& bytes, const FatGeometry& g) : bytes_(bytes), g_(g) {}

  uint64_t SectorOffset(uint64_t sector) const {
    return g_.volumeOffset + sector * g_.bytesPerSector;
  }
  // Needs c >= 2, since the subtraction is unsigned and would wrap for 0 and 1.
  uint64_t ClusterOffset(uint32_t c) const {
    return SectorOffset(g_.firstDataSector + uint64_t{c - 2u} * g_.sectorsPerCluster);
  }

  // Writes the value into every FAT copy, so copies that agreed before still agree afterwards.
  void SetFat(uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < g_.fatCount; ++copy) {
      const uint64_t fat = SectorOffset(g_.reservedSectors + uint64_t{g_.sectorsPerFat} * copy);
      if (g_.fatBits == 32) {
        uint8_t* at = bytes_.At(fat + uint64_t{cluster} * 4);
        // The top four bits of a FAT32 entry are reserved and keep their old value.
        storeLe32(at, (loadLe32(at) & 0xF0000000u) | (value & 0x0FFFFFFFu));
        continue;
      }
      if (g_.fatBits == 16) {
        storeLe16(bytes_.At(fat + uint64_t{cluster} * 2), static_cast<uint16_t>(value));
        continue;
      }
      uint8_t* at = bytes_.At(fat + cluster + cluster / 2);
      uint16_t pair = loadLe16(at);
      // A FAT12 entry shares a byte with its neighbour, whose four bits must survive. Cluster 5
      // lies at byte 7 and is odd: storing FFFh over the pair 1234h gives FFF4h, and the 4 still
      // belongs to cluster 4.
      pair = (cluster & 1) != 0 ? static_cast<uint16_t>((pair & 0x000F) | ((value & 0xFFF) << 4))
                                : static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
      storeLe16(at, pair);
    }
  }
  uint32_t EndOfChain() const { return g_.fatBits == 32 ? 0x0FFFFFFF : g_.fatBits == 16 ? 0xFFFF : 0x0FFF; }

  // FAT32: the FSInfo sector's free count, when it is sound and known,
  // follows the clusters freed, as a DOS 7.1 tool keeps it.
  void NoteFreed(uint32_t clusters) {
    if (g_.fatBits != 32 || g_.fsInfoSector == 0 || clusters == 0) return;
    uint8_t* info = bytes_.At(SectorOffset(g_.fsInfoSector));
    if (loadLe32(info) != 0x41615252 || loadLe32(info + 484) != 0x61417272 || loadLe32(info + 508) != 0xAA550000)
      return;
    const uint32_t free = loadLe32(info + 488);
    if (free != 0xFFFFFFFF) storeLe32(info + 488, free + clusters);
  }

  // The places of a directory's entries, in order.
  std::vector<uint64_t> EntryOffsets(const std::vector<uint32_t>& chain, bool root) const {
    std::vector<uint64_t> offsets;
    // The FAT12 and FAT16 root is a fixed area outside the clusters, so its places come from
    // rootEntries and the chain is not used.
    if (root && g_.fatBits != 32) {
      for (uint32_t i = 0; i < g_.rootEntries; ++i) {
        offsets.push_back(SectorOffset(g_.rootSector) + uint64_t{i} * kEntry);
      }
      return offsets;
    }
    for (uint32_t c : chain) {
      for (uint32_t i = 0; i < g_.clusterBytes() / kEntry; ++i) {
        offsets.push_back(ClusterOffset(c) + uint64_t{i} * kEntry);
      }
    }
    return offsets;
  }

 private:
  ImageBytes& bytes_;
  const FatGeometry& g_;
};

}  // namespace

const char* StripModeName(StripMode mode) {
  switch (mode) {
    case StripMode::Compact:
      return "compacted";
    case StripMode::MarkDeleted:
      return "slots marked deleted";
    case StripMode::CompactAndShorten:
      return "compacted and chains shortened";
  }
  return "?";
}

StripResult StripLongNames(const std::string& image, StripMode mode, uint64_t offset,
                           const std::set<std::string>& onlyPaths) {
  StripResult result;
  const VolumeScan scan = ScanVolume(image, offset);
  if (!scan.ok) {
    result.problem = scan.problem;
    return result;
  }
  ImageBytes bytes(image);
  Volume volume(bytes, scan.geometry);
  const uint32_t perCluster = scan.geometry.clusterBytes() / kEntry;
  std::set<uint32_t> done;  // a directory reached twice is stripped once
  for (const FoundDirectory& dir : scan.directories) {
    if (!onlyPaths.empty() && onlyPaths.count(dir.path) == 0) continue;
    // The root is recorded with first cluster 0. A second pass over the same directory would work
    // from the entry count and chain scanned before the first pass, and would count it twice.
    if (!done.insert(dir.firstCluster).second) continue;
    const bool root = dir.firstCluster == 0;
    const std::vector<uint32_t>& chain = dir.chain;
    const std::vector<uint64_t> places = volume.EntryOffsets(chain, root);
    if (places.size() < dir.usedEntries) {
      result.problem = "directory " + dir.path + " is shorter than its entries";
      return result;
    }
    // Holds copies of the entries, because the rewrite below overwrites the bytes they come from.
    std::vector<std::vector<uint8_t>> kept;
    for (uint32_t i = 0; i < dir.usedEntries; ++i) {
      uint8_t* e = bytes.At(places[i]);
      // Only the attribute byte is tested, so slots that were already deleted are counted and
      // removed as well, while deleted short entries are kept.
      const bool slot = e[11] == kSlotAttributes;
      if (slot) ++result.slotsRemoved;
      if (mode == StripMode::MarkDeleted) {
        if (slot) e[0] = kDeleted;
      } else if (!slot) {
        kept.emplace_back(e, e + kEntry);
      }
    }
    if (mode != StripMode::MarkDeleted) {
      // Rewrites the whole space, not just the used part. With 10 used entries and 4 slots,
      // entries 0 to 5 are filled and everything from 6 on becomes zero, which puts the end marker
      // right after the last kept entry.
      for (size_t i = 0; i < places.size(); ++i) {
        uint8_t* e = bytes.At(places[i]);
        if (i < kept.size()) {
          std::copy(kept[i].begin(), kept[i].end(), e);
        } else {
          std::fill_n(e, kEntry, uint8_t{0});
        }
      }
    }
    if (mode == StripMode::CompactAndShorten && (!root || scan.geometry.fatBits == 32)) {
      // Rounds up to whole clusters: 70 entries at 64 per cluster need (70 + 63) / 64 = 2. At
      // least one cluster stays, because the parent's entry or the boot sector still points to it.
      const size_t needed =
          std::max<size_t>(1, (kept.size() + perCluster - 1) / perCluster);
      if (needed < chain.size()) {
        // The last cluster kept becomes the new end, and the rest are set to 0, meaning free. The
        // loop follows the scanned list, so clearing an entry does not lose the way to the next
        // cluster.
        volume.SetFat(chain[needed - 1], volume.EndOfChain());
        for (size_t i = needed; i < chain.size(); ++i) {
          volume.SetFat(chain[i], 0);
          ++result.clustersFreed;
        }
        volume.NoteFreed(static_cast<uint32_t>(chain.size() - needed));
      }
    }
    ++result.directories;
  }
  if (!bytes.Save()) {
    result.problem = "cannot write " + image;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace nk::test
