// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/dir_read.h"

#include <algorithm>
#include <array>

#include "support/case_table.h"
#include "support/fat_layout.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/checked_directories.h"
#include "volume/dir_search_cache.h"
#include "volume/fat_table.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

using SearchKey = ShortNameKey;

// The 11-byte key of one path component: name and extension blank-padded,
// each cut to its part of the 8.3 form.
SearchKey KeyOf(const std::string& word) {
  SearchKey key;
  key.fill(' ');
  size_t dot = 0;  // 1-based position of the first ".", 0 for none
  if (word != "." && word != "..") dot = word.find('.') == std::string::npos ? 0 : word.find('.') + 1;
  const size_t nameLength = dot == 0 ? word.size() : dot - 1;
  std::copy_n(word.begin(), std::min<size_t>(nameLength, kNameBytes), key.begin());
  if (dot != 0 && word.size() > dot)
    std::copy_n(word.begin() + static_cast<std::ptrdiff_t>(dot),
                std::min<size_t>(word.size() - dot, kShortNameBytes - kNameBytes), key.begin() + kNameBytes);
  return key;
}

const uint8_t* SearchRoot(Volume& volume, const EntryTest& test) {
  const uint32_t entriesPerCluster = EntriesPerCluster(volume);
  const uint32_t rootEntries = RootEntries(volume);
  const uint32_t sectorsPerCluster = SectorsPerCluster(volume);
  uint32_t sector = RootSector(volume);
  int64_t left = RootSectorCount(volume);
  uint32_t index = 0;
  for (;;) {
    if (!CachedRead(volume, static_cast<int32_t>(sector))) return nullptr;
    left -= sectorsPerCluster;
    sector += sectorsPerCluster;
    for (uint32_t i = 0; i < entriesPerCluster; ++i) {
      const uint8_t* entry = volume.clusterBuffer + i * kEntryBytes;
      if (index >= rootEntries || entry[0] == kEndMarker) return nullptr;
      if (test(entry, 0, index)) return entry;
      ++index;
    }
    if (left <= 0) return nullptr;
  }
}

const uint8_t* SearchChain(Volume& volume, uint32_t cluster, const EntryTest& test,
                           std::vector<uint32_t>* clustersRead) {
  const uint32_t entriesPerCluster = EntriesPerCluster(volume);
  // As many clusters as a chain without a cycle can have.
  const uint32_t bound = std::max<uint32_t>(1, volume.highestCluster);
  uint32_t index = 0;
  for (uint32_t visited = 1;; ++visited) {
    if (clustersRead != nullptr) clustersRead->push_back(cluster);
    if (!ReadCluster(volume, cluster)) return nullptr;
    for (uint32_t i = 0; i < entriesPerCluster; ++i) {
      const uint8_t* entry = volume.clusterBuffer + i * kEntryBytes;
      if (entry[0] == kEndMarker) return nullptr;
      if (test(entry, cluster, index)) return entry;
      ++index;
    }
    cluster = NextCluster(volume, cluster);
    if (cluster == 0 && FatReadFailed(volume)) {
      Program().lastDosError = kFatUnreadable;
      Program().diskError = TransferErrorWord(kFatUnreadable);
      return nullptr;
    }
    if (cluster == 0 || visited >= bound) return nullptr;
  }
}

bool ReadChain(Volume& volume, uint32_t cluster, uint32_t clusters, uint8_t* p) {
  const uint32_t sectorsPerCluster = SectorsPerCluster(volume);
  for (uint32_t i = 0; i < clusters; ++i) {
    if (!ReadSectors(volume, ClusterToSector(volume, cluster), sectorsPerCluster, p)) return false;
    p += volume.bytesPerCluster;
    cluster = NextCluster(volume, cluster);
  }
  return true;
}

}  // namespace

namespace {

// The directory's image, whole or (`trimmed`) cut before its end marker as
// TrimImage cuts it; a trimmed image is taken from what the check kept when
// it holds the directory. Either way the image's memory is had and given
// back in the same steps.
DirImage* ReadImage(Volume& volume, uint32_t firstCluster, bool trimmed) {
  ProgramValues& program = Program();
  DirImage* image = NewEmptyImage();
  if (image == nullptr) return nullptr;
  image->dirCluster = firstCluster;
  image->volume = &volume;

  // The count and the read follow the same walk of the chain, so the reads
  // fill the buffer exactly.
  uint64_t capacity = RootEntries(volume);
  ChainExtent chain;
  const bool rootArea = firstCluster == 0 && HasRootArea(volume);
  const uint32_t chainStart = ChainOfDirectory(volume, firstCluster);
  if (!rootArea) {
    chain = MeasureChain(volume, chainStart);
    capacity = uint64_t{chain.clusters} * EntriesPerCluster(volume);
    // A FAT sector that could not be read would cut the chain short.
    if (FatReadFailed(volume)) {
      program.lastDosError = kFatUnreadable;
      program.diskError = TransferErrorWord(kFatUnreadable);
      ReleaseImage(image);
      return nullptr;
    }
  }
  if (chain.endless || capacity > kMostImageEntries) {
    program.diskError = DiskErrorWord(kDirectoryTooLarge);
    ReleaseImage(image);
    return nullptr;
  }
  image->count = static_cast<uint16_t>(capacity);
  image->buffer = AllocBlock(image->count * kEntryBytes);
  if (image->buffer == nullptr) {
    program.diskError = DiskErrorWord(kDirectoryTooLarge);
    ReleaseImage(image);
    return nullptr;
  }

  uint32_t kept = 0;
  if (trimmed && TakeKeptDirectory(volume, firstCluster, image->buffer, image->count, kept)) {
    if (kept < image->count) {
      FreeBlock(image->buffer + kept * kEntryBytes, (image->count - kept) * kEntryBytes);
      if (kept == 0) image->buffer = nullptr;
      image->count = static_cast<uint16_t>(kept);
    }
    return image;
  }

  bool ok;
  if (rootArea) {
    const uint32_t sectors = RootSectorCount(volume);
    ok = ReadSectors(volume, RootSector(volume), sectors, image->buffer);
    // A root area that ends inside a sector leaves a tail that no read
    // filled: it holds no entries.
    const int32_t filled = static_cast<int32_t>(sectors * BytesPerSector(volume));
    FillBlock(image->buffer + filled, image->count * kEntryBytes - filled, 0);
  } else {
    ok = ReadChain(volume, chainStart, chain.clusters, image->buffer);
  }
  if (!ok) {
    program.diskError = TransferErrorWord(program.lastDosError);
    ReleaseImage(image);
    return nullptr;
  }
  if (trimmed) TrimImage(*image);
  return image;
}

}  // namespace

DirImage* ReadDirectory(Volume& volume, uint32_t firstCluster) { return ReadImage(volume, firstCluster, false); }

DirImage* ReadDirectoryEntries(Volume& volume, uint32_t firstCluster) {
  return ReadImage(volume, firstCluster, true);
}

const uint8_t* SearchDirectory(Volume& volume, uint32_t firstCluster, const EntryTest& test,
                               std::vector<uint32_t>* clustersRead) {
  if (firstCluster == 0 && HasRootArea(volume)) return SearchRoot(volume, test);
  return SearchChain(volume, ChainOfDirectory(volume, firstCluster), test, clustersRead);
}

int32_t FindDirectory(const std::string& path, Volume& volume) {
  if (path == "\\") return 0;
  const std::string delimiter = "\\";
  int32_t cluster = 0;
  for (const std::string& word : Words(path, delimiter)) {
    const SearchKey key = KeyOf(UpCaseString(word));
    bool found = false;
    uint32_t next = 0;
    if (LookUpHeldName(volume, static_cast<uint32_t>(cluster), key, found, next)) {
      if (!found) return -1;
      cluster = static_cast<int32_t>(next);
      continue;
    }
    const uint8_t* entry = SearchDirectory(
        volume, static_cast<uint32_t>(cluster),
        [&key](const uint8_t* e, uint32_t, uint32_t) { return std::equal(key.begin(), key.end(), e); });
    if (entry == nullptr) return -1;
    cluster = static_cast<int32_t>(EntryFirstCluster(volume, entry));
  }
  return cluster;
}

}  // namespace nk
