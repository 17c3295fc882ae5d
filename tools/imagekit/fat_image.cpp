// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat_image.h"

#include <algorithm>
#include <fstream>

namespace nk::kit {

namespace boot {
// Builds a FAT12 or FAT16 volume as one in-memory byte array and writes it out alone or behind a
// partition table. The constructor fixes the geometry, then fills in the boot sector and the two
// reserved FAT entries; later calls edit the same array through offsets derived from that
// geometry. Adding a file or directory allocates a zeroed cluster chain, fills it, and appends the
// entry group to the parent, growing a subdirectory when needed. The allocation hint and the
// per-directory next index carry state from call to call. The constants here are byte offsets
// within the boot sector.
constexpr int kJump = 0x00;
constexpr int kOemName = 0x03;
constexpr int kBytesPerSector = 0x0B;
constexpr int kSectorsPerCluster = 0x0D;
constexpr int kReservedSectors = 0x0E;
constexpr int kFatCount = 0x10;
constexpr int kRootEntries = 0x11;
constexpr int kTotalSectors16 = 0x13;
constexpr int kMedia = 0x15;
constexpr int kSectorsPerFat = 0x16;
constexpr int kSectorsPerTrack = 0x18;
constexpr int kHeads = 0x1A;
constexpr int kHiddenSectors = 0x1C;
constexpr int kTotalSectors32 = 0x20;
constexpr int kDriveNumber = 0x24;
constexpr int kExtendedSignature = 0x26;
constexpr int kSerial = 0x27;
constexpr int kLabel = 0x2B;
constexpr int kFsType = 0x36;
constexpr int kSignature = 0x1FE;
}  // namespace boot

namespace {

// Text longer than the field is cut and shorter text is filled with blanks; no terminating zero is
// written.
void CopyPadded(uint8_t* to, std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    to[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  }
}

}  // namespace

// The nine FAT sectors are given, so the constructor skips its search. They hold 9 * 512 * 8 / 12
// = 3072 entries, enough for the 2847 data clusters plus two reserved ones.
FatParams FatParams::Floppy1440() {
  FatParams p;
  p.fatBits = 12;
  p.sectorsPerCluster = 1;
  p.rootEntries = 224;
  p.totalSectors = 2880;
  p.media = 0xF0;
  p.sectorsPerFat = 9;
  p.sectorsPerTrack = 18;
  p.heads = 2;
  p.driveNumber = 0x00;
  return p;
}

FatParams FatParams::Fat16(uint32_t kilobytes, uint8_t sectorsPerCluster, uint16_t rootEntries) {
  FatParams p;
  // Two sectors per kilobyte holds because bytesPerSector keeps its default of 512: 16384 KB gives
  // 32768 sectors. sectorsPerFat stays 0, which makes the constructor work it out.
  p.totalSectors = kilobytes * 2;
  p.sectorsPerCluster = sectorsPerCluster;
  p.rootEntries = rootEntries;
  return p;
}

// The order matters: the FAT size fixes where the root and data areas start, and both the boot
// sector and the FAT writes need the final geometry and an allocated bytes_.
FatImage::FatImage(const FatParams& params) : params_(params) {
  const uint32_t bps = params_.bytesPerSector;
  // Rounds up to whole sectors: 224 entries take 7168 bytes, exactly 14 sectors of 512, while 225
  // would take 15.
  rootSectors_ = (uint32_t{params_.rootEntries} * 32 + bps - 1) / bps;
  // Data clusters left for a given FAT size. Returning 0 when the metadata fills the volume keeps
  // the unsigned subtraction from wrapping; sectors short of a full cluster are dropped.
  auto clustersWith = [&](uint32_t spf) -> uint32_t {
    const uint64_t used = uint64_t{params_.reservedSectors} + uint64_t{params_.fatCount} * spf +
                          rootSectors_;
    return used >= params_.totalSectors
               ? 0
               : static_cast<uint32_t>((params_.totalSectors - used) / params_.sectorsPerCluster);
  };
  sectorsPerFat_ = params_.sectorsPerFat;
  if (sectorsPerFat_ == 0) {
    // The FAT must map clusters 0 and 1 as well as every data cluster.
    sectorsPerFat_ = 1;
    // A larger FAT leaves fewer clusters to map, so the size is searched for upwards. With the
    // default parameters, 31 sectors map 7936 entries but 8170 are needed; 32 map 8192 and only
    // 8169 are needed, so the loop stops there.
    while (uint64_t{sectorsPerFat_} * bps * 8 / static_cast<uint32_t>(params_.fatBits) <
           uint64_t{clustersWith(sectorsPerFat_)} + 2) {
      ++sectorsPerFat_;
    }
  }
  rootSector_ = params_.reservedSectors + params_.fatCount * sectorsPerFat_;
  firstDataSector_ = rootSector_ + rootSectors_;
  clusterCount_ = clustersWith(sectorsPerFat_);
  // Zero bytes double as initial state: a zero FAT entry means a free cluster, and a zero first
  // byte in a directory entry marks the directory's end.
  bytes_.assign(uint64_t{params_.totalSectors} * bps, 0);
  WriteBootSector();
  // Entry 0 holds the media byte with all higher bits set, so 0xF8 becomes 0xFF8 on FAT12 and
  // 0xFFF8 on FAT16.
  const uint16_t mediaEntry =
      static_cast<uint16_t>((params_.fatBits == 12 ? 0x0F00 : 0xFF00) | params_.media);
  SetFat(0, mediaEntry);
  SetFat(1, EndOfChain());
}

void FatImage::WriteBootSector() {
  uint8_t* b = bytes_.data();
  // A short x86 jump and a NOP. Its displacement 0x3C counts from offset 2 and so lands on 0x3E,
  // the first byte after the file system type field.
  b[boot::kJump] = 0xEB;
  b[boot::kJump + 1] = 0x3C;
  b[boot::kJump + 2] = 0x90;
  CopyPadded(b + boot::kOemName, params_.oemName, 8);
  Put16(b + boot::kBytesPerSector, params_.bytesPerSector);
  b[boot::kSectorsPerCluster] = params_.sectorsPerCluster;
  Put16(b + boot::kReservedSectors, params_.reservedSectors);
  b[boot::kFatCount] = params_.fatCount;
  Put16(b + boot::kRootEntries, params_.rootEntries);
  // Only one of the two total fields is used: 65535 sectors still go into the 16-bit one, while
  // 65536 leave it 0 and go into the 32-bit one.
  Put16(b + boot::kTotalSectors16,
        params_.totalSectors < 0x10000 ? static_cast<uint16_t>(params_.totalSectors) : 0);
  b[boot::kMedia] = params_.media;
  // Takes the computed size, since the value in params_ may still be the 0 that asks for a
  // computed one.
  Put16(b + boot::kSectorsPerFat, static_cast<uint16_t>(sectorsPerFat_));
  Put16(b + boot::kSectorsPerTrack, params_.sectorsPerTrack);
  Put16(b + boot::kHeads, params_.heads);
  Put32(b + boot::kHiddenSectors, params_.hiddenSectors);
  Put32(b + boot::kTotalSectors32, params_.totalSectors < 0x10000 ? 0 : params_.totalSectors);
  b[boot::kDriveNumber] = params_.driveNumber;
  // 0x29 announces that the serial, label and file system type fields after it are present.
  b[boot::kExtendedSignature] = 0x29;
  Put32(b + boot::kSerial, params_.serial);
  CopyPadded(b + boot::kLabel, params_.label, 11);
  CopyPadded(b + boot::kFsType, params_.fatBits == 12 ? "FAT12" : "FAT16", 8);
  b[boot::kSignature] = 0x55;
  b[boot::kSignature + 1] = 0xAA;
}

uint64_t FatImage::ClusterOffset(uint16_t cluster) const {
  // Cluster numbering starts at 2, the first cluster of the data area. On the 1.44 MB floppy,
  // cluster 2 is sector 33, byte 16896. Callers pass 2 or more.
  return (uint64_t{firstDataSector_} + uint64_t{static_cast<uint32_t>(cluster - 2)} *
                                           params_.sectorsPerCluster) *
         params_.bytesPerSector;
}

uint16_t FatImage::GetFat(uint16_t cluster, int copy) const {
  const uint64_t fat = (uint64_t{FirstFatSector()} + uint64_t{sectorsPerFat_} * copy) *
                       params_.bytesPerSector;
  if (params_.fatBits == 16) return Get16(&bytes_[fat + uint64_t{cluster} * 2]);
  // Two FAT12 entries share three bytes, so an entry starts at one and a half times its number.
  // Cluster 2 reads bytes 3 and 4 and keeps the low 12 bits; cluster 3 reads bytes 4 and 5 and
  // keeps the high 12.
  const uint16_t pair = Get16(&bytes_[fat + cluster + cluster / 2]);
  return (cluster & 1) != 0 ? static_cast<uint16_t>(pair >> 4) : static_cast<uint16_t>(pair & 0xFFF);
}

void FatImage::WriteFatEntry(int copy, uint16_t cluster, uint16_t value) {
  const uint64_t fat = (uint64_t{FirstFatSector()} + uint64_t{sectorsPerFat_} * copy) *
                       params_.bytesPerSector;
  if (params_.fatBits == 16) {
    Put16(&bytes_[fat + uint64_t{cluster} * 2], value);
    return;
  }
  uint8_t* at = &bytes_[fat + cluster + cluster / 2];
  uint16_t pair = Get16(at);
  // The byte pair also holds four bits of the neighbouring entry. They are masked out and put
  // back, or writing one cluster's link would change the next or previous one.
  if ((cluster & 1) != 0) {
    pair = static_cast<uint16_t>((pair & 0x000F) | ((value & 0xFFF) << 4));
  } else {
    pair = static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
  }
  Put16(at, pair);
}

void FatImage::SetFat(uint16_t cluster, uint16_t value) {
  for (int copy = 0; copy < params_.fatCount; ++copy) WriteFatEntry(copy, cluster, value);
}

void FatImage::SetFatIn(int copy, uint16_t cluster, uint16_t value) {
  WriteFatEntry(copy, cluster, value);
}

uint32_t FatImage::FreeClusters() const {
  uint32_t free = 0;
  // The 32-bit counter can pass a highest cluster of 0xFFFF, where a 16-bit one would wrap to 0
  // and never end the loop.
  for (uint32_t c = 2; c <= HighestCluster(); ++c) {
    if (GetFat(static_cast<uint16_t>(c)) == 0) ++free;
  }
  return free;
}

// Free clusters are gathered first and the FAT is touched only once there are enough, so a failed
// call changes nothing. A result of 0 is unambiguous because no data cluster has that number.
uint16_t FatImage::AllocateChain(uint32_t clusters) {
  if (clusters == 0) return 0;
  // The search starts after the last cluster taken and wraps around to the
  // start of the FAT, looking at each cluster at most once.
  std::vector<uint16_t> taken;
  for (uint32_t c = std::max<uint32_t>(2, freeHint_); c <= HighestCluster(); ++c) {
    if (GetFat(static_cast<uint16_t>(c)) == 0) {
      taken.push_back(static_cast<uint16_t>(c));
      if (taken.size() == clusters) break;
    }
  }
  for (uint32_t c = 2; c < freeHint_ && taken.size() < clusters; ++c) {
    if (GetFat(static_cast<uint16_t>(c)) == 0) taken.push_back(static_cast<uint16_t>(c));
  }
  if (taken.size() < clusters) return 0;
  // After a wrap the list is out of order. With a hint of 8 and only clusters 3 and 10 free, the
  // search yields 10, 3; sorting links 3 to 10 and returns 3.
  std::sort(taken.begin(), taken.end());
  for (size_t i = 0; i < taken.size(); ++i) {
    SetFat(taken[i], i + 1 < taken.size() ? taken[i + 1] : EndOfChain());
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(ClusterOffset(taken[i])),
                ClusterBytes(), uint8_t{0});
  }
  freeHint_ = uint32_t{taken.back()} + 1;
  return taken.front();
}

std::vector<uint16_t> FatImage::Chain(uint16_t first) const {
  std::vector<uint16_t> chain;
  // Each walk marks the clusters it visits with its own stamp, so that a
  // cycle ends it without clearing a map of the whole volume every time.
  if (visitMarks_.size() != clusterCount_ + 2) visitMarks_.assign(clusterCount_ + 2, 0);
  // Incrementing before use makes the first stamp 1, so marks that start at 0 never look visited.
  const uint32_t stamp = ++visitStamp_;
  uint16_t cluster = first;
  // End-of-chain values need no test of their own here: they lie above the highest cluster and
  // stop the walk like any out-of-range link.
  while (cluster >= 2 && cluster <= HighestCluster() && visitMarks_[cluster] != stamp) {
    visitMarks_[cluster] = stamp;
    chain.push_back(cluster);
    const uint16_t next = GetFat(cluster);
    if (next == 0) break;  // a link into a free cluster ends the chain
    cluster = next;
  }
  return chain;
}

uint32_t FatImage::Capacity(Dir dir) const {
  if (dir.cluster == 0) return params_.rootEntries;
  return static_cast<uint32_t>(Chain(dir.cluster).size()) * (ClusterBytes() / 32);
}

// The pointer leads straight into bytes_, so writes through it change the image. Growing a
// directory does not move it, because bytes_ keeps its size.
uint8_t* FatImage::EntryAt(Dir dir, uint32_t index) {
  if (dir.cluster == 0) {
    return index < params_.rootEntries ? &bytes_[RootOffset() + uint64_t{index} * 32] : nullptr;
  }
  const uint32_t perCluster = ClusterBytes() / 32;
  const std::vector<uint16_t> chain = Chain(dir.cluster);
  const uint32_t k = index / perCluster;
  if (k >= chain.size()) return nullptr;
  return &bytes_[ClusterOffset(chain[k]) + uint64_t{index % perCluster} * 32];
}

bool FatImage::Grow(Dir dir, uint32_t entries) {
  if (dir.cluster == 0) return entries <= params_.rootEntries;
  // One cluster is added per round. With 512-byte clusters holding 16 entries, writing index 16
  // needs 17 entries and so a second cluster. Clusters linked before the volume runs out stay in
  // the chain.
  while (Capacity(dir) < entries) {
    const std::vector<uint16_t> chain = Chain(dir.cluster);
    const uint16_t added = AllocateChain(1);
    if (added == 0 || chain.empty()) return false;
    SetFat(chain.back(), added);
  }
  return true;
}

bool FatImage::PutEntry(Dir dir, uint32_t index, const Entry& entry) {
  if (!Grow(dir, index + 1)) return false;
  uint8_t* at = EntryAt(dir, index);
  if (at == nullptr) return false;
  std::copy(entry.begin(), entry.end(), at);
  uint32_t& next = nextIndex_[dir.cluster];
  // Keeps the highest position written plus one, so overwriting an earlier entry does not pull the
  // append position back.
  next = std::max(next, index + 1);
  return true;
}

uint32_t FatImage::NextIndex(Dir dir) const {
  const auto it = nextIndex_.find(dir.cluster);
  return it == nextIndex_.end() ? 0 : it->second;
}

bool FatImage::AppendEntries(Dir dir, const std::vector<Entry>& entries) {
  const uint32_t start = NextIndex(dir);
  // Room for the whole group is made before the first entry is written, so a lack of space cannot
  // leave long-name slots without their short entry.
  if (!Grow(dir, start + static_cast<uint32_t>(entries.size()))) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!PutEntry(dir, start + static_cast<uint32_t>(i), entries[i])) return false;
  }
  return true;
}

ShortEntryFields FatImage::DirectoryFields() {
  ShortEntryFields fields;
  fields.attributes = attr::kDirectory;
  return fields;
}

Dir FatImage::AddDirectory(Dir parent, std::string_view shortName, std::u16string_view longName,
                           const ShortEntryFields& fields) {
  const uint16_t cluster = AllocateChain(1);
  if (cluster == 0) return Dir{0xFFFF};
  const Dir dir{cluster};
  // Both dot entries take their times from the directory's own fields, but the directory attribute
  // is forced only here. A caller that passes its own fields must set it for the parent's entry.
  ShortEntryFields dot = fields;
  dot.attributes = attr::kDirectory;
  dot.fileSize = 0;
  dot.caseFlags = 0;
  dot.firstCluster = cluster;
  PutEntry(dir, 0, MakeShortEntry(MakeShortName("."), dot));
  // A parent in the root gives 0, which is how FAT marks ".." pointing to the root.
  dot.firstCluster = parent.cluster;
  PutEntry(dir, 1, MakeShortEntry(MakeShortName(".."), dot));
  ShortEntryFields own = fields;
  own.firstCluster = cluster;
  own.fileSize = 0;
  const Entry entry = MakeShortEntry(MakeShortName(shortName), own);
  const bool appended = longName.empty() ? AppendEntry(parent, entry)
                                         : AppendEntries(parent, MakeGroup(longName, entry));
  return appended ? dir : Dir{0xFFFF};
}

// Content longer than the chain is cut at its end. Bytes after shorter content keep their old
// values, which are zero in a freshly allocated chain.
void FatImage::WriteChain(uint16_t first, std::string_view content) {
  size_t done = 0;
  for (uint16_t cluster : Chain(first)) {
    if (done >= content.size()) break;
    const size_t n = std::min<size_t>(ClusterBytes(), content.size() - done);
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(done), n,
                bytes_.begin() + static_cast<std::ptrdiff_t>(ClusterOffset(cluster)));
    done += n;
  }
}

uint16_t FatImage::AddFile(Dir dir, std::string_view shortName, std::string_view content,
                           std::u16string_view longName, const ShortEntryFields& fields) {
  const uint32_t clusters =
      static_cast<uint32_t>((content.size() + ClusterBytes() - 1) / ClusterBytes());
  uint16_t first = 0;
  if (clusters > 0) {
    first = AllocateChain(clusters);
    if (first == 0) return 0xFFFF;
    WriteChain(first, content);
  }
  ShortEntryFields own = fields;
  own.firstCluster = first;
  own.fileSize = static_cast<uint32_t>(content.size());
  const Entry entry = MakeShortEntry(MakeShortName(shortName), own);
  const bool appended = longName.empty() ? AppendEntry(dir, entry)
                                         : AppendEntries(dir, MakeGroup(longName, entry));
  return appended ? first : 0xFFFF;
}

// Both copies are cut to 11 bytes or filled with blanks, and a dot in the label is kept as an
// ordinary character.
bool FatImage::AddVolumeLabel(std::string_view label) {
  // DOS keeps the label twice; tools that check a volume expect both alike.
  params_.label = std::string(label);
  CopyPadded(bytes_.data() + boot::kLabel, label, 11);
  return AppendEntry(Root(), MakeVolumeLabel(label));
}

bool FatImage::Save(const std::string& path) const {
  // If the path cannot be opened, the stream is already in a failed state, the write does nothing
  // and the result is false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  return static_cast<bool>(out);
}

// The MBR always takes sector 0, so startSector must be at least 1 for the partition entry to
// match where the volume lands.
bool FatImage::SavePartitioned(const std::string& path, uint32_t startSector,
                               uint32_t diskSectors, uint8_t type) const {
  const uint32_t bps = params_.bytesPerSector;
  // Raising the disk size to the end of the volume also keeps the subtraction for the trailing
  // sectors from going below zero.
  diskSectors = std::max(diskSectors, startSector + params_.totalSectors);
  std::vector<uint8_t> mbr(bps, 0);
  // The first of four 16-byte partition slots. The other three stay zero, meaning unused, and so
  // does byte 0 here, meaning not active.
  uint8_t* entry = &mbr[446];
  // CHS fields carry the "beyond CHS" values; only the LBA fields count.
  entry[1] = 0xFE;
  entry[2] = 0xFF;
  entry[3] = 0xFF;
  entry[4] = type;
  entry[5] = 0xFE;
  entry[6] = 0xFF;
  entry[7] = 0xFF;
  Put32(entry + 8, startSector);
  Put32(entry + 12, params_.totalSectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(mbr.data()), static_cast<std::streamsize>(bps));
  const std::vector<uint8_t> gap(bps, 0);
  for (uint32_t s = 1; s < startSector; ++s) {
    out.write(reinterpret_cast<const char*>(gap.data()), static_cast<std::streamsize>(bps));
  }
  out.write(reinterpret_cast<const char*>(bytes_.data()),
            static_cast<std::streamsize>(bytes_.size()));
  // A start of 63 and a volume of 32768 sectors on a disk of 40000 leave 7169 zero sectors to
  // write.
  const uint32_t after = diskSectors - startSector - params_.totalSectors;
  for (uint32_t s = 0; s < after; ++s) {
    out.write(reinterpret_cast<const char*>(gap.data()), static_cast<std::streamsize>(bps));
  }
  return static_cast<bool>(out);
}

}  // namespace nk::kit
