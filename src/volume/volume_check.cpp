// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/volume_check.h"

#include <algorithm>
#include <array>

#include "support/fat_layout.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/checked_directories.h"
#include "volume/dir_read.h"
#include "volume/fat_table.h"
#include "volume/sector_io.h"
#include "volume/volume.h"

namespace nk {

namespace {

constexpr size_t kMostPathText = 255;

std::string Decimal(uint32_t n) { return std::to_string(n); }

// "README.TXT" from the 11 bytes of a short entry, blanks cut.
std::string ShortNameText(const uint8_t* entry) {
  auto part = [](const uint8_t* p, uint32_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
  };
  std::string name = part(entry, kNameBytes);
  const std::string extension = part(entry + kNameBytes, kExtensionBytes);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

bool IsDotEntryOf(const Volume& volume, const uint8_t* entry, const char* dotName, uint32_t cluster) {
  for (uint32_t i = 0; i < kShortNameBytes; ++i) {
    const char wanted = *dotName != 0 ? *dotName++ : ' ';
    if (entry[i] != static_cast<uint8_t>(wanted)) return false;
  }
  return (entry[kAttributesOffset] & kAttrDirectory) != 0 && EntryFirstCluster(volume, entry) == cluster;
}

// Which entry's chain owns each cluster. FAT12 and FAT16 keep the owner's
// ordinal number, 16 bits per cluster (a volume of at most 65525 clusters
// has fewer chains than that). FAT32 keeps one bit per cluster, so that the
// map stays small on a volume of millions of clusters; the owner of a
// cluster met twice is found by walking the tree again.
class OwnerMap {
 public:
  explicit OwnerMap(const Volume& volume)
      : wide_(!volume.isFat32),
        bytes_(static_cast<int32_t>(wide_ ? (uint64_t{volume.highestCluster} + 1) * 2
                                          : (uint64_t{volume.highestCluster} + 8) / 8)),
        map_(AllocBlock(bytes_)) {
    if (map_ != nullptr) FillBlock(map_, bytes_, 0);
  }
  ~OwnerMap() { FreeBlock(map_, bytes_); }
  OwnerMap(const OwnerMap&) = delete;
  OwnerMap& operator=(const OwnerMap&) = delete;

  bool held() const { return map_ != nullptr; }
  // True when the map knows owners by number (OwnerOf), else only that a
  // cluster has one.
  bool numbered() const { return wide_; }
  // The owner's number, or 1 for any owner when the map is not numbered; 0
  // for none.
  uint32_t OwnerOf(uint32_t c) const {
    if (wide_) return loadLe16(map_ + c * 2);
    return (map_[c / 8] >> (c % 8)) & 1u;
  }
  // Map of one bit per cluster only: clusters 64 * w to 64 * w + 63, bit
  // c % 64 set while cluster c has an owner (clusters past the map's end
  // read as unowned).
  uint64_t Word(uint32_t w) const {
    const auto at = static_cast<int64_t>(w) * 8;
    if (at + 8 <= bytes_) return loadLe64(map_ + at);
    uint64_t bits = 0;
    for (int64_t i = at; i < bytes_; ++i) bits |= uint64_t{map_[i]} << ((i - at) * 8);
    return bits;
  }
  void Own(uint32_t c, uint32_t ordinal) {
    if (wide_)
      storeLe16(map_ + c * 2, static_cast<uint16_t>(ordinal));
    else
      map_[c / 8] = static_cast<uint8_t>(map_[c / 8] | (1u << (c % 8)));
  }

 private:
  bool wide_;
  int32_t bytes_;
  uint8_t* map_;
};

// One directory being walked: where its next entry is and how long its path
// (with the trailing backslash) is. While the walk is below it, its image
// keeps the cluster it stands in, so that coming back to it needs no second
// read.
struct Frame {
  uint32_t first = 0;    // 0 for the root
  uint32_t cluster = 0;  // a chain's cluster holding entry `index`, 0 past the chain
  uint32_t index = 0;    // the next entry to look at
  uint32_t pathLength = 0;
  uint8_t* image = nullptr;  // an arena block of one cluster, or null
  int32_t imageSector = -1;  // the first sector the image holds, -1 for none
  uint32_t kept = kNotKept;  // its number among the directories kept for the restore
};

// Frames live in arena blocks of a fixed number each, linked downwards, so
// the stack takes memory only as deep as the tree goes.
constexpr uint32_t kFramesPerBlock = 64;
struct FrameBlock {
  FrameBlock* below = nullptr;
  uint32_t used = 0;
  Frame frames[kFramesPerBlock];
};

class FrameStack {
 public:
  explicit FrameStack(int32_t imageBytes) : imageBytes_(imageBytes) {}
  ~FrameStack() {
    while (top_ != nullptr) Pop();
  }
  bool Push(const Frame& frame) {
    if (top_ == nullptr || top_->used == kFramesPerBlock) {
      FrameBlock* block = NewRecord<FrameBlock>();
      if (block == nullptr) return false;
      block->below = top_;
      top_ = block;
    }
    top_->frames[top_->used++] = frame;
    return true;
  }
  bool Empty() const { return top_ == nullptr; }
  Frame& Top() { return top_->frames[top_->used - 1]; }
  void Pop() {
    Frame& top = Top();
    FreeBlock(top.image, imageBytes_);
    top.image = nullptr;
    if (--top_->used == 0) PopBlock();
  }
  // Gives the images of every frame back to the arena: the walk goes on
  // without them, reading what it comes back to again.
  void ReleaseImages() {
    for (FrameBlock* block = top_; block != nullptr; block = block->below) {
      for (uint32_t k = 0; k < block->used; ++k) {
        FreeBlock(block->frames[k].image, imageBytes_);
        block->frames[k].image = nullptr;
        block->frames[k].imageSector = -1;
      }
    }
  }

 private:
  void PopBlock() {
    FrameBlock* below = top_->below;
    DisposeRecord(top_);
    top_ = below;
  }
  FrameBlock* top_ = nullptr;
  int32_t imageBytes_;
};

// The walk over the tree, depth first in directory order. Every entry with a
// chain gets the next ordinal number (on FAT32 the root's chain comes
// first, as number 1); in checking mode its chain's clusters are marked as
// its own, in finding mode the walk stops at the entry of one number, or at
// the first entry whose chain holds one cluster, and gives its path. Both
// modes take the same steps, so what the checking walk met leads the
// finding walk to its entry.
class TreeWalk {
 public:
  TreeWalk(Volume& volume, OwnerMap* owners, uint32_t wanted, uint32_t wantedCluster = 0)
      : volume_(volume), owners_(owners), wanted_(wanted), wantedCluster_(wantedCluster),
        stack_(volume.bytesPerCluster) {}

  VolumeCheckResult Run() {
    path_ = "\\";
    Frame root{0, 0, 0, 1};
    if (!HasRootArea(volume_)) {
      root.cluster = RootCluster(volume_);
      ++ordinal_;
      if (!checking()) {
        if (Wanted(root.cluster)) {
          foundPath_ = path_;
          return result_;
        }
      } else if (!MarkChain(root.cluster, [&] { return std::string("\\"); })) {
        return result_;
      }
    }
    if (!PushFrame(root)) return CannotCheck(kDirectoryTooLarge);
    while (!stack_.Empty()) {
      Frame& frame = stack_.Top();
      const uint8_t* entry = nullptr;
      if (!NextEntry(frame, entry)) {
        result_.unreadDirectory = path_;
        return CannotCheck(0);
      }
      if (entry == nullptr) {
        EndKept(volume_, frame.kept);
        stack_.Pop();
        if (!stack_.Empty()) path_.resize(stack_.Top().pathLength);
        continue;
      }
      // The entry lies in the cluster buffer, which the reads below reuse.
      std::array<uint8_t, kEntryBytes> copy;
      std::copy_n(entry, kEntryBytes, copy.begin());
      KeepEntry(volume_, frame.kept, InArea(frame) ? 0 : frame.cluster, entry);
      Advance(frame);
      if (!Visit(copy.data())) return result_;
    }
    if (checking() && FatReadFailed(volume_)) return CannotCheck(0);
    if (!sizeProblem_.empty()) Damaged(sizeProblem_);
    return result_;
  }

  const std::string& foundPath() const { return foundPath_; }
  uint32_t foundOrdinal() const { return foundOrdinal_; }

 private:
  VolumeCheckResult CannotCheck(uint16_t diskError) {
    if (diskError != kNoDiskError) Program().diskError = DiskErrorWord(diskError);
    if (diskError == kNoDiskError && FatReadFailed(volume_) &&
        Program().diskError == DiskErrorWord(kNoDiskError))
      Program().diskError = TransferErrorWord(kFatUnreadable);
    result_.outcome = VolumeCheckOutcome::CannotCheck;
    return result_;
  }
  bool Damaged(const std::string& problem) {
    result_.outcome = VolumeCheckOutcome::Damaged;
    result_.problem = problem;
    return false;
  }
  bool checking() const { return wanted_ == 0 && wantedCluster_ == 0; }
  bool InArea(const Frame& frame) const { return frame.first == 0 && HasRootArea(volume_); }

  // Finding mode: true for the entry sought, the chain from `first` being
  // its own.
  bool Wanted(uint32_t first) {
    if (wanted_ != 0 ? ordinal_ != wanted_ : !ChainHolds(first, wantedCluster_)) return false;
    foundOrdinal_ = ordinal_;
    return true;
  }

  // True when the chain from `first` reaches `cluster`, walked as MarkChain
  // walks it, within as many steps as the volume has clusters.
  bool ChainHolds(uint32_t first, uint32_t cluster) const {
    uint32_t c = first;
    for (uint32_t steps = 0; steps <= volume_.highestCluster; ++steps) {
      if (c == cluster) return true;
      const uint32_t next = GetFatEntry(volume_, c);
      if (next < kFirstDataCluster || next > volume_.highestCluster) return false;
      c = next;
    }
    return false;
  }

  // Pushes a frame and, when checking, gives it an image if the arena has
  // one. The images never cost the walk a frame: when a frame cannot be
  // had, they are given back and the frame tried again.
  bool PushFrame(const Frame& frame) {
    if (!stack_.Push(frame)) {
      stack_.ReleaseImages();
      if (!stack_.Push(frame)) return false;
    }
    if (checking()) {
      stack_.Top().image = AllocBlock(volume_.bytesPerCluster);
      stack_.Top().kept = BeginKept(volume_, frame.first);
    }
    return true;
  }

  // The entry at the frame's index, or null when the directory ends there
  // (its end marker, the end of the root area or of the chain). False when a
  // read fails (DiskError set by the cache).
  bool NextEntry(Frame& frame, const uint8_t*& entry) {
    const uint32_t perCluster = EntriesPerCluster(volume_);
    entry = nullptr;
    int32_t sector = 0;
    if (InArea(frame)) {
      const uint32_t rootLimit =
          std::min<uint32_t>(RootEntries(volume_), RootSectorCount(volume_) * BytesPerSector(volume_) / 32);
      if (frame.index >= rootLimit) return true;
      sector = static_cast<int32_t>(RootSector(volume_) + frame.index / perCluster * SectorsPerCluster(volume_));
    } else {
      if (frame.cluster == 0) return true;
      sector = static_cast<int32_t>(ClusterToSector(volume_, frame.cluster));
    }
    const uint8_t* held = volume_.clusterBuffer;
    if (frame.image != nullptr && frame.imageSector == sector) {
      held = frame.image;
    } else {
      const bool read = InArea(frame) ? CachedRead(volume_, sector) : ReadCluster(volume_, frame.cluster);
      if (!read) return false;
      if (frame.image != nullptr) {
        MoveBlock(volume_.clusterBuffer, frame.image, volume_.bytesPerCluster);
        frame.imageSector = sector;
      }
    }
    const uint8_t* e = held + frame.index % perCluster * kEntryBytes;
    if (e[0] != kEndMarker) entry = e;
    return true;
  }

  void Advance(Frame& frame) {
    ++frame.index;
    if (!InArea(frame) && frame.index % EntriesPerCluster(volume_) == 0)
      frame.cluster = NextCluster(volume_, frame.cluster);
  }

  // False when the walk ends here: a problem found, memory short, or (in
  // finding mode) the wanted entry reached.
  bool Visit(const uint8_t* entry) {
    const uint8_t attributes = entry[kAttributesOffset];
    // Slots and the volume label carry the label bit; "." and ".." were
    // checked when their directory was entered.
    if (entry[0] == kDeletedMark || (attributes & kAttrVolumeLabel) != 0 || entry[0] == kDotMark) return true;
    const bool isDirectory = (attributes & kAttrDirectory) != 0;
    const uint32_t first = EntryFirstCluster(volume_, entry);
    // The entry's path is made only when a message or the finding needs it.
    auto entryPath = [&] { return path_ + ShortNameText(entry) + (isDirectory ? "\\" : ""); };
    if (first == 0) {
      if (isDirectory && checking()) return Damaged("the directory " + entryPath() + " starts at cluster 0");
      return true;
    }
    ++ordinal_;
    if (!checking()) {
      if (Wanted(first)) {
        foundPath_ = entryPath();
        return false;
      }
    } else if (!MarkChain(first, entryPath)) {
      return false;
    }
    if (!isDirectory) {
      if (checking() && sizeProblem_.empty()) sizeProblem_ = ChainSizeProblem(entry, entryPath);
      return true;
    }
    const std::string name = ShortNameText(entry);
    const uint32_t parent = stack_.Top().first;
    const size_t before = path_.size();
    // The path of the directory entered, made only for a message.
    auto directoryPath = [&] { return path_.substr(0, before) + name + "\\"; };
    if (before + name.size() + 1 <= kMostPathText) path_ += name + "\\";
    if (!PushFrame(Frame{first, first, 0, static_cast<uint32_t>(path_.size())})) {
      path_.resize(before);
      CannotCheck(kDirectoryTooLarge);
      return false;
    }
    if (!checking()) return true;
    // The chain was just walked without fault, so its first cluster, which
    // holds both dot entries (a cluster holds at least two entries), is
    // inside the volume.
    if (!ReadCluster(volume_, first)) {
      result_.unreadDirectory = path_;
      CannotCheck(0);
      return false;
    }
    const uint8_t* dot = volume_.clusterBuffer;
    if (!IsDotEntryOf(volume_, dot, ".", first) || !IsDotEntryOf(volume_, dot + kEntryBytes, "..", parent))
      return Damaged(directoryPath() + " does not start with its . and .. entries");
    return true;
  }

  // A file's chain holds the clusters its size needs, no more and no fewer;
  // empty when it does, else the problem. A boot sector whose cluster size
  // lies shows here: the chains were made for clusters of another size. The
  // restore would otherwise take a directory at cluster 2 for larger than it
  // is, its first sector being where the lie leaves it, and write its
  // entries over the next file. The walk names this problem only when it
  // finds no other: a chain that runs into another file's is better named
  // as the clusters they share.
  template <class PathOf>
  std::string ChainSizeProblem(const uint8_t* entry, const PathOf& entryPath) const {
    const uint32_t size = loadLe32(entry + kFileSizeOffset);
    const uint64_t needed = (uint64_t{size} + volume_.bytesPerCluster - 1) / volume_.bytesPerCluster;
    if (needed == chainClusters_) return std::string();
    return "the chain of " + entryPath() + " holds " + Decimal(chainClusters_) +
           ChooseByCount(static_cast<int32_t>(chainClusters_), " cluster", " clusters") + " for its " +
           Decimal(size) + " bytes";
  }

  // Marks the clusters of one entry's chain as its own and counts them.
  // False at the first fault, which the result then names.
  template <class PathOf>
  bool MarkChain(uint32_t first, const PathOf& entryPath) {
    const uint32_t highest = volume_.highestCluster;
    const uint32_t bad = BadClusterMark(volume_);
    uint32_t c = first;
    chainClusters_ = 0;
    if (c < kFirstDataCluster || c > highest)
      return Damaged("the chain of " + entryPath() + " leaves the volume at cluster " + Decimal(c));
    // Every step marks a cluster that was unowned, so the loop ends within
    // highestCluster steps.
    for (;;) {
      ++chainClusters_;
      if (const uint32_t owner = owners_->OwnerOf(c); owner != 0) return SharedCluster(c, owner, entryPath);
      owners_->Own(c, ordinal_);
      const uint32_t next = GetFatEntry(volume_, c);
      if (FatReadFailed(volume_)) {
        CannotCheck(0);
        return false;
      }
      if (EndsChain(volume_, next)) return true;
      if (next == kFreeCluster)
        return Damaged("the chain of " + entryPath() + " runs through free cluster " + Decimal(c));
      if (next == bad)
        return Damaged("the chain of " + entryPath() + " runs through bad cluster " + Decimal(c));
      if (next < kFirstDataCluster || next > highest)
        return Damaged("the chain of " + entryPath() + " leaves the volume at cluster " + Decimal(next));
      c = next;
    }
  }

  // A cluster that the chain being marked meets with an owner: its own
  // cycle, or a cluster shared with an earlier chain.
  template <class PathOf>
  bool SharedCluster(uint32_t cluster, uint32_t owner, const PathOf& entryPath) {
    // The owner's number, when the map does not keep it: the first chain in
    // walk order that holds the cluster.
    if (owners_->numbered() && owner == ordinal_) return Damaged("the chain of " + entryPath() + " runs in a cycle");
    const Found found = owners_->numbered() ? Find(owner, 0) : Find(0, cluster);
    if (found.ordinal == ordinal_) return Damaged("the chain of " + entryPath() + " runs in a cycle");
    return Damaged("clusters of " + found.path + " are also used by " + entryPath());
  }

  struct Found {
    uint32_t ordinal = 0;
    std::string path;
  };

  // A finding walk: by number, or by a cluster its chain holds.
  Found Find(uint32_t wanted, uint32_t wantedCluster) {
    // The finding walk has the memory that the images took.
    stack_.ReleaseImages();
    TreeWalk finder(volume_, owners_, wanted, wantedCluster);
    finder.Run();
    Found found;
    found.ordinal = wanted != 0 ? wanted : finder.foundOrdinal_;
    found.path = finder.foundPath_.empty() ? std::string("another entry") : finder.foundPath_;
    return found;
  }

  Volume& volume_;
  OwnerMap* owners_;
  uint32_t wanted_;         // finding by number; 0 otherwise
  uint32_t wantedCluster_;  // finding by cluster; 0 otherwise
  uint32_t ordinal_ = 0;
  uint32_t foundOrdinal_ = 0;
  uint32_t chainClusters_ = 0;  // of the chain MarkChain walked last
  std::string sizeProblem_;     // the first file whose chain does not fit its size
  std::string path_;
  std::string foundPath_;
  FrameStack stack_;
  VolumeCheckResult result_;
};

uint32_t TotalSectors(const Volume& volume) {
  return TotalSectors16(volume) != 0 ? TotalSectors16(volume) : TotalSectors32(volume);
}

// The layout of the parameter block against the volume and the disk.
std::string LayoutProblem(Volume& volume) {
  const uint64_t fatSectors = uint64_t{FatCount(volume)} * FatSectors(volume);
  const uint64_t rootStart = ReservedSectors(volume) + fatSectors;
  const uint64_t dataStart = rootStart + RootSectorCount(volume);
  const uint64_t total = TotalSectors(volume);
  const uint32_t highest = volume.highestCluster;
  const uint64_t clusterSectors =
      highest >= kFirstDataCluster ? uint64_t{highest - 1} * SectorsPerCluster(volume) : 0;
  // The root's place is a 16-bit sum, as the drive's layout is addressed.
  if (FatCount(volume) == 0 || (HasRootArea(volume) && rootStart > 0xFFFF) || dataStart + clusterSectors > total)
    return "the layout of its boot sector does not fit the volume";
  const uint64_t fatBytes = uint64_t{FatSectors(volume)} * BytesPerSector(volume);
  if (fatBytes < FatBytesNeeded(volume))
    return "its FAT is too small for its " + Decimal(highest - 1) + " clusters";
  if (volume.isFat32 && (OnlyFatCopy(volume) > FatCount(volume)))
    return "its active FAT " + Decimal(static_cast<uint32_t>(OnlyFatCopy(volume))) + " is not one of its " +
           Decimal(FatCount(volume)) + " FAT copies";
  // The volume's last sector must be on the disk; the disk may go on after it.
  volume.bufferSector = -1;
  volume.bufferCluster = 0;
  if (total == 0 || !ReadSectors(volume, static_cast<uint32_t>(total - 1), 1, volume.clusterBuffer))
    return "its last sector " + Decimal(static_cast<uint32_t>(total - 1)) + " lies past the end of the disk";
  return "";
}

VolumeCheckResult CopiesDiffer(uint32_t cluster) {
  VolumeCheckResult result;
  result.outcome = VolumeCheckOutcome::Damaged;
  result.problem = "the FAT copies differ at cluster " + Decimal(cluster);
  return result;
}

// The FAT copies in use against the copy read, from cluster 2 on. Where the
// FAT is not held whole, one pass over the copies compares them and maps the
// free clusters (`surveyed` then true), so that the lost-cluster pass and
// the restore's search for free clusters need not read the FAT again; where
// that pass cannot be made, the copies are compared one by one.
VolumeCheckResult CompareFatCopies(Volume& volume, bool& surveyed) {
  VolumeCheckResult result;
  uint32_t differs = 0;
  surveyed = SurveyFat(volume, differs);
  if (surveyed) return differs != 0 ? CopiesDiffer(differs) : result;
  const int16_t read = ReadFatCopy(volume);
  for (int16_t copy = 1; copy <= FatCount(volume); ++copy) {
    if (copy == read || !FatCopyInUse(volume, copy)) continue;
    if (!CompareFatCopy(volume, copy, differs)) {
      result.outcome = VolumeCheckOutcome::CannotCheck;
      return result;
    }
    if (differs != 0) return CopiesDiffer(differs);
  }
  return result;
}

// Clusters in use that no chain of the tree reached. A directory's chain
// that damage has turned into a file's clusters leaves the directory's own
// later clusters behind this way (and the files named there): the file's
// data then looks like part of the directory, and a rewrite of the
// directory would go over it.
//
// With the map of free clusters and an owner map of one bit per cluster,
// the clusters neither free nor owned are found 64 at a time, and only
// their entries are read, to pass over the bad ones: on a sound volume that
// is the bad clusters alone.
VolumeCheckResult LostClusters(const Volume& volume, const OwnerMap& owners, bool surveyed) {
  VolumeCheckResult result;
  const uint32_t bad = BadClusterMark(volume);
  const uint32_t highest = volume.highestCluster;
  uint32_t first = 0, count = 0;
  const uint64_t* freeMap = FreeClusterMap(volume);
  if (surveyed && freeMap != nullptr && !owners.numbered()) {
    for (uint32_t word = 0; word <= highest / 64; ++word) {
      uint64_t unaccounted = ~(freeMap[word] | owners.Word(word));
      if (word == 0) unaccounted &= ~uint64_t{0} << kFirstDataCluster;
      if (word == highest / 64 && highest % 64 != 63) unaccounted &= (uint64_t{1} << (highest % 64 + 1)) - 1;
      // Each step clears one bit of the word.
      while (unaccounted != 0) {
        const uint32_t c = word * 64 + static_cast<uint32_t>(__builtin_ctzll(unaccounted));
        unaccounted &= unaccounted - 1;
        if (GetFatEntry(volume, c) == bad) continue;
        if (count++ == 0) first = c;
      }
    }
  } else {
    for (uint32_t c = kFirstDataCluster; c <= highest; ++c) {
      const uint32_t entry = GetFatEntry(volume, c);
      if (entry == kFreeCluster || entry == bad || owners.OwnerOf(c) != 0) continue;
      if (count++ == 0) first = c;
    }
  }
  if (FatReadFailed(volume)) {
    Program().diskError = TransferErrorWord(kFatUnreadable);
    result.outcome = VolumeCheckOutcome::CannotCheck;
    return result;
  }
  if (count != 0) {
    result.outcome = VolumeCheckOutcome::Damaged;
    result.problem = "cluster " + Decimal(first) + " is in use but belongs to no file (" + Decimal(count) +
                     ChooseByCount(static_cast<int32_t>(count), " such cluster)", " such clusters)");
  }
  return result;
}

}  // namespace

VolumeCheckResult CheckVolume(Volume& volume) {
  VolumeCheckResult result;
  const std::string layout = LayoutProblem(volume);
  if (!layout.empty()) {
    result.outcome = VolumeCheckOutcome::Damaged;
    result.problem = layout;
    return result;
  }
  if (volume.fatTable == nullptr) {
    Program().diskError = DiskErrorWord(kDirectoryTooLarge);
    result.outcome = VolumeCheckOutcome::CannotCheck;
    return result;
  }
  bool surveyed = false;
  result = CompareFatCopies(volume, surveyed);
  if (result.outcome != VolumeCheckOutcome::Sound) return result;

  OwnerMap owners(volume);
  if (!owners.held()) {
    Program().diskError = DiskErrorWord(kDirectoryTooLarge);
    result.outcome = VolumeCheckOutcome::CannotCheck;
    return result;
  }
  {
    TreeWalk walk(volume, &owners, 0);
    result = walk.Run();
  }
  if (result.outcome == VolumeCheckOutcome::Sound) result = LostClusters(volume, owners, surveyed);
  return result;
}

}  // namespace nk
