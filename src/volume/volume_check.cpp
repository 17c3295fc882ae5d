// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/volume_check.h"

#include <algorithm>
#include <array>

#include "support/fat_layout.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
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

bool IsDotEntryOf(const uint8_t* entry, const char* dotName, uint16_t cluster) {
  for (uint32_t i = 0; i < kShortNameBytes; ++i) {
    const char wanted = *dotName != 0 ? *dotName++ : ' ';
    if (entry[i] != static_cast<uint8_t>(wanted)) return false;
  }
  return (entry[kAttributesOffset] & kAttrDirectory) != 0 && loadLe16(entry + kFirstClusterOffset) == cluster;
}

// One directory being walked: where its next entry is and how long its path
// (with the trailing backslash) is. While the walk is below it, its image
// keeps the cluster it stands in, so that coming back to it needs no second
// read.
struct Frame {
  uint16_t first = 0;    // 0 for the root
  uint16_t cluster = 0;  // subdirectory: the cluster holding entry `index`, 0 past the chain
  uint32_t index = 0;    // the next entry to look at
  uint32_t pathLength = 0;
  uint8_t* image = nullptr;  // an arena block of one cluster, or null
  int32_t imageSector = -1;  // the first sector the image holds, -1 for none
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
// chain gets the next ordinal number; in checking mode its chain's clusters
// are marked with that number, in finding mode the walk stops at the entry of
// one number and gives its path. Both modes take the same steps, so an owner
// number found while checking leads the finding walk to its entry.
class TreeWalk {
 public:
  TreeWalk(Volume& volume, uint8_t* owners, uint16_t wanted)
      : volume_(volume), owners_(owners), wanted_(wanted), stack_(volume.bytesPerCluster) {}

  VolumeCheckResult Run() {
    path_ = "\\";
    if (!PushFrame(Frame{0, 0, 0, 1})) return CannotCheck(kDirectoryTooLarge);
    while (!stack_.Empty()) {
      Frame& frame = stack_.Top();
      const uint8_t* entry = nullptr;
      if (!NextEntry(frame, entry)) {
        result_.unreadDirectory = path_;
        return CannotCheck(0);
      }
      if (entry == nullptr) {
        stack_.Pop();
        if (!stack_.Empty()) path_.resize(stack_.Top().pathLength);
        continue;
      }
      // The entry lies in the cluster buffer, which the reads below reuse.
      std::array<uint8_t, kEntryBytes> copy;
      std::copy_n(entry, kEntryBytes, copy.begin());
      Advance(frame);
      if (!Visit(copy.data())) return result_;
    }
    if (!sizeProblem_.empty()) Damaged(sizeProblem_);
    return result_;
  }

  const std::string& foundPath() const { return foundPath_; }

 private:
  VolumeCheckResult CannotCheck(uint16_t diskError) {
    if (diskError != kNoDiskError) Program().diskError = DiskErrorWord(diskError);
    result_.outcome = VolumeCheckOutcome::CannotCheck;
    return result_;
  }
  bool Damaged(const std::string& problem) {
    result_.outcome = VolumeCheckOutcome::Damaged;
    result_.problem = problem;
    return false;
  }
  bool checking() const { return wanted_ == 0; }

  // Pushes a frame and, when checking, gives it an image if the arena has
  // one. The images never cost the walk a frame: when a frame cannot be
  // had, they are given back and the frame tried again.
  bool PushFrame(const Frame& frame) {
    if (!stack_.Push(frame)) {
      stack_.ReleaseImages();
      if (!stack_.Push(frame)) return false;
    }
    if (checking()) stack_.Top().image = AllocBlock(volume_.bytesPerCluster);
    return true;
  }

  // The entry at the frame's index, or null when the directory ends there
  // (its end marker, the end of the root area or of the chain). False when a
  // read fails (DiskError set by the cache).
  bool NextEntry(Frame& frame, const uint8_t*& entry) {
    const uint32_t perCluster = EntriesPerCluster(volume_);
    entry = nullptr;
    int32_t sector = 0;
    if (frame.first == 0) {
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
      const bool read = frame.first == 0 ? CachedRead(volume_, sector) : ReadCluster(volume_, frame.cluster);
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
    if (frame.first != 0 && frame.index % EntriesPerCluster(volume_) == 0)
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
    const uint16_t first = loadLe16(entry + kFirstClusterOffset);
    // The entry's path is made only when a message or the finding needs it.
    auto entryPath = [&] { return path_ + ShortNameText(entry) + (isDirectory ? "\\" : ""); };
    if (first == 0) {
      if (isDirectory && checking()) return Damaged("the directory " + entryPath() + " starts at cluster 0");
      return true;
    }
    ++ordinal_;
    if (!checking()) {
      if (ordinal_ == wanted_) {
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
    const std::string directoryPath = entryPath();

    const uint16_t parent = stack_.Top().first;
    const size_t before = path_.size();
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
    if (!IsDotEntryOf(dot, ".", first) || !IsDotEntryOf(dot + kEntryBytes, "..", parent))
      return Damaged(directoryPath + " does not start with its . and .. entries");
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
  bool MarkChain(uint16_t first, const PathOf& entryPath) {
    const uint16_t highest = volume_.highestCluster;
    uint16_t c = first;
    chainClusters_ = 0;
    if (c < kFirstDataCluster || c > highest)
      return Damaged("the chain of " + entryPath() + " leaves the volume at cluster " + Decimal(c));
    // Every step marks a cluster that was unowned, so the loop ends within
    // highestCluster steps.
    for (;;) {
      ++chainClusters_;
      const uint16_t owner = loadLe16(owners_ + uint32_t{c} * 2);
      if (owner == ordinal_) return Damaged("the chain of " + entryPath() + " runs in a cycle");
      if (owner != 0) return Damaged("clusters of " + OwnerPath(owner) + " are also used by " + entryPath());
      storeLe16(owners_ + uint32_t{c} * 2, ordinal_);
      const uint16_t next = GetFatEntry(volume_, c);
      if (next >= kFirstEndOfChain) return true;
      if (next == kFreeCluster)
        return Damaged("the chain of " + entryPath() + " runs through free cluster " + Decimal(c));
      if (next == kBadCluster)
        return Damaged("the chain of " + entryPath() + " runs through bad cluster " + Decimal(c));
      if (next < kFirstDataCluster || next > highest)
        return Damaged("the chain of " + entryPath() + " leaves the volume at cluster " + Decimal(next));
      c = next;
    }
  }

  std::string OwnerPath(uint16_t owner) {
    // The finding walk has the memory that the images took.
    stack_.ReleaseImages();
    TreeWalk finder(volume_, owners_, owner);
    finder.Run();
    return finder.foundPath_.empty() ? std::string("another entry") : finder.foundPath_;
  }

  Volume& volume_;
  uint8_t* owners_;
  uint16_t wanted_;  // 0 when checking
  uint16_t ordinal_ = 0;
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
  const uint64_t fatSectors = uint64_t{FatCount(volume)} * SectorsPerFat(volume);
  const uint64_t rootStart = ReservedSectors(volume) + fatSectors;
  const uint64_t dataStart = rootStart + RootSectorCount(volume);
  const uint64_t total = TotalSectors(volume);
  const uint32_t highest = volume.highestCluster;
  const uint64_t clusterSectors =
      highest >= kFirstDataCluster ? uint64_t{highest - 1} * SectorsPerCluster(volume) : 0;
  // The root's place is a 16-bit sum, as the drive's layout is addressed.
  if (FatCount(volume) == 0 || rootStart > 0xFFFF || dataStart + clusterSectors > total)
    return "the layout of its boot sector does not fit the volume";
  const uint64_t fatBytes = uint64_t{SectorsPerFat(volume)} * BytesPerSector(volume);
  const uint64_t needed = volume.isFat12 ? (uint64_t{highest + 1} * 3 + 1) / 2 : uint64_t{highest + 1} * 2;
  if (fatBytes < needed) return "its FAT is too small for its " + Decimal(highest - 1) + " clusters";
  // The volume's last sector must be on the disk; the disk may go on after it.
  volume.bufferSector = -1;
  volume.bufferCluster = 0;
  if (total == 0 || !ReadSectors(volume, static_cast<uint32_t>(total - 1), 1, volume.clusterBuffer))
    return "its last sector " + Decimal(static_cast<uint32_t>(total - 1)) + " lies past the end of the disk";
  return "";
}

// FAT copies 2 on against copy 1 (the table in memory), from cluster 2 on.
VolumeCheckResult CompareFatCopies(Volume& volume) {
  VolumeCheckResult result;
  const int32_t tableBytes = volume.fatBytes;
  for (int16_t copy = 2; copy <= FatCount(volume); ++copy) {
    uint8_t* other = LoadFat(volume, copy);
    volume.fatBytes = tableBytes;
    if (other == nullptr) {
      // A shortage of memory is named here; a failed read keeps its word.
      if (Program().diskError == DiskErrorWord(kNoDiskError))
        Program().diskError = DiskErrorWord(kDirectoryTooLarge);
      result.outcome = VolumeCheckOutcome::CannotCheck;
      return result;
    }
    const uint32_t entries =
        std::min<uint32_t>(uint32_t{volume.highestCluster} + 1, static_cast<uint32_t>(tableBytes) / 2);
    uint32_t differs = 0;
    for (uint32_t c = kFirstDataCluster; c < entries && differs == 0; ++c)
      if (loadLe16(other + c * 2) != loadLe16(volume.fatTable + c * 2)) differs = c;
    FreeBlock(other, tableBytes);
    if (differs != 0) {
      result.outcome = VolumeCheckOutcome::Damaged;
      result.problem = "the FAT copies differ at cluster " + Decimal(differs);
      return result;
    }
  }
  return result;
}

// Clusters in use that no chain of the tree reached. A directory's chain
// that damage has turned into a file's clusters leaves the directory's own
// later clusters behind this way (and the files named there): the file's
// data then looks like part of the directory, and a rewrite of the
// directory would go over it.
VolumeCheckResult LostClusters(const Volume& volume, const uint8_t* owners) {
  VolumeCheckResult result;
  uint32_t first = 0, count = 0;
  for (uint32_t c = kFirstDataCluster; c <= volume.highestCluster; ++c) {
    const uint16_t entry = GetFatEntry(volume, static_cast<uint16_t>(c));
    if (entry == kFreeCluster || entry == kBadCluster || loadLe16(owners + c * 2) != 0) continue;
    if (count++ == 0) first = c;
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
  result = CompareFatCopies(volume);
  if (result.outcome != VolumeCheckOutcome::Sound) return result;

  const int32_t ownerBytes = (int32_t{volume.highestCluster} + 1) * 2;
  uint8_t* owners = AllocBlock(ownerBytes);
  if (owners == nullptr) {
    Program().diskError = DiskErrorWord(kDirectoryTooLarge);
    result.outcome = VolumeCheckOutcome::CannotCheck;
    return result;
  }
  FillBlock(owners, ownerBytes, 0);
  {
    TreeWalk walk(volume, owners, 0);
    result = walk.Run();
  }
  if (result.outcome == VolumeCheckOutcome::Sound) result = LostClusters(volume, owners);
  FreeBlock(owners, ownerBytes);
  return result;
}

}  // namespace nk
