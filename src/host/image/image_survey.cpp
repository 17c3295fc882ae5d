// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/image_survey.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/image/image_fat.h"
#include "host/transaction/pager.h"
#include "host/transaction/image_identity.h"
#include "host/transaction/journal_place.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::host {
namespace {

// The descriptor belongs to this struct and is closed with it on every way out of SurveyImage, so
// it is handed on by reference only; a copy would close the same descriptor twice.
struct Opened {
  int fd = -1;
  uint64_t bytes = 0;
  uint32_t sectorBytes = 512;
  bool blockDevice = false;
  ~Opened() {
    if (fd >= 0) close(fd);
  }
};

bool OpenForSurvey(const std::string& path, Opened& image, std::string& problem) {
  // Opened without waiting: a FIFO is refused below, not waited for.
  image.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (image.fd < 0 || fstat(image.fd, &st) != 0) {
    problem = path + ": " + std::strerror(errno);
    return false;
  }
  // The flag served the open alone; the reads that follow go through a descriptor in its ordinary
  // blocking mode.
  fcntl(image.fd, F_SETFL, fcntl(image.fd, F_GETFL) & ~O_NONBLOCK);
  if (S_ISBLK(st.st_mode)) {
    image.blockDevice = true;
    int logical = 0;
    if (ioctl(image.fd, BLKGETSIZE64, &image.bytes) != 0) {
      problem = path + ": " + std::strerror(errno);
      return false;
    }
    // A failed call or an answer below 512 leaves the sector size at 512, so the partition table
    // can still be looked for.
    if (ioctl(image.fd, BLKSSZGET, &logical) == 0 && logical >= 512) image.sectorBytes = static_cast<uint32_t>(logical);
  } else if (S_ISREG(st.st_mode)) {
    image.bytes = static_cast<uint64_t>(st.st_size);
  } else {
    problem = path + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not an image file or a block device");
    return false;
  }
  return true;
}

// A sector that starts beyond the end or cannot be read in full is passed on with size 0, so the
// probe never judges a partly filled buffer.
VolumeProbe ProbeAt(const Opened& image, uint64_t offset) {
  std::array<uint8_t, 512> sector{};
  bool ended = false;
  if (offset >= image.bytes || !ReadAll(image.fd, offset, sector.data(), sector.size(), ended))
    return ProbeBootSector(sector.data(), 0);
  return ProbeBootSector(sector.data(), sector.size());
}

// An 8.3 name part that looks like a Windows alias: "~" and digits at its end.
bool LooksLikeAlias(const uint8_t* entry) {
  // Counts back over the blanks, then over the digits, and wants a "~" with at least one character
  // before it. For "AB~12" end is 5 and digits 2, so the "~" is looked for at index 2 and found;
  // "~1" fails because its "~" is at index 0.
  int end = kNameBytes;
  while (end > 0 && entry[end - 1] == ' ') --end;
  int digits = 0;
  while (end - digits - 1 >= 0 && entry[end - digits - 1] >= '0' && entry[end - digits - 1] <= '9') ++digits;
  return digits > 0 && end - digits - 1 >= 1 && entry[end - digits - 1] == '~';
}

class TreeCounter {
 public:
  // One flag more than the highest cluster lets a cluster number index visited_ directly.
  TreeCounter(Pager& pager, const ImageFat& fat, const FatLayout& layout)
      : pager_(pager), fat_(fat), layout_(layout), visited_(size_t{layout.HighestCluster()} + 1, false) {}

  TreeCounts Count(std::string& rootLabel) {
    // 0 stands for the root, which is no data cluster number; Bytes turns it into the real place
    // of the root.
    std::vector<uint32_t> pending{0};
    // Every directory is entered once (its first cluster is marked), so
    // the walk ends within as many directories as the volume has clusters.
    while (!pending.empty()) {
      const uint32_t first = pending.back();
      pending.pop_back();
      ++counts_.directories;
      Directory(first, pending, first == 0 ? &rootLabel : nullptr);
    }
    return counts_;
  }

 private:
  std::vector<uint8_t> Bytes(uint32_t first) {
    std::vector<uint8_t> bytes;
    const uint32_t sectorBytes = layout_.bytesPerSector;
    uint16_t error = 0;
    // The FAT12 and FAT16 root is a fixed run of sectors outside the cluster area, so there is no
    // chain to follow.
    if (first == 0 && !layout_.fat32) {
      bytes.resize(size_t{layout_.rootSectors} * sectorBytes);
      if (!pager_.ReadSectors(layout_.firstRootSector, layout_.rootSectors, bytes.data(), error)) {
        counts_.complete = false;
        bytes.clear();
      }
      return bytes;
    }
    const uint32_t start = first == 0 ? layout_.rootCluster : first;
    // A directory holds at most 65536 entries.
    for (uint32_t c : fat_.Chain(start)) {
      if (bytes.size() >= 65536u * kEntryBytes) break;
      const size_t at = bytes.size();
      bytes.resize(at + layout_.BytesPerCluster());
      if (!pager_.ReadSectors(layout_.ClusterSector(c), layout_.sectorsPerCluster, bytes.data() + at, error)) {
        counts_.complete = false;
        // The cluster that failed is cut off again, and the entries read before it are still
        // counted.
        bytes.resize(at);
        break;
      }
    }
    return bytes;
  }

  void Directory(uint32_t first, std::vector<uint32_t>& pending, std::string* rootLabel) {
    const std::vector<uint8_t> bytes = Bytes(first);
    int expected = -1;  // the slot number due next in a long name, -1 for none
    uint8_t checksum = 0;
    for (size_t at = 0; at + kEntryBytes <= bytes.size(); at += kEntryBytes) {
      const uint8_t* e = bytes.data() + at;
      // Nothing after the end marker belongs to the directory, whatever bytes are left there.
      if (e[0] == kEndMarker) break;
      if (e[0] == kDeletedMark) {
        expected = -1;
        continue;
      }
      const uint8_t attributes = e[kAttributesOffset];
      if (attributes == kSlotAttributes) {
        // The slots come from the one marked last down to 1, with one checksum.
        const int number = e[kSequenceOffset] & kSlotNumberMask;
        // A name of three slots comes as 43h, 02h, 01h and takes expected to 2, 1 and 0. Only at 0
        // can the short entry that follows claim the name; a gap, a wrong order or another
        // checksum puts it back to -1.
        if ((e[kSequenceOffset] & kLastSlotFlag) != 0) {
          checksum = e[kChecksumOffset];
          expected = number >= 1 ? number - 1 : -1;
        } else if (expected > 0 && number == expected && e[kChecksumOffset] == checksum) {
          expected = number - 1;
        } else {
          expected = -1;
        }
        continue;
      }
      // Taken before expected is reset, since a run of slots serves only the entry directly behind
      // it.
      const bool named = expected == 0 && checksum == ShortNameChecksum(e);
      expected = -1;
      if ((attributes & kAttrVolumeLabel) != 0) {
        // Only the root passes a string here, and the first label that is not blank is kept.
        if (rootLabel != nullptr && rootLabel->empty()) {
          rootLabel->assign(reinterpret_cast<const char*>(e), kShortNameBytes);
          const size_t end = rootLabel->find_last_not_of(' ');
          rootLabel->resize(end == std::string::npos ? 0 : end + 1);
        }
        continue;
      }
      if (e[0] == kDotMark) continue;
      // Counted ahead of the directory test, so names of files and of directories both go in.
      if (named) ++counts_.longNames;
      else if (LooksLikeAlias(e)) ++counts_.aliasesWithoutLongName;
      if ((attributes & kAttrDirectory) == 0) {
        ++counts_.files;
        continue;
      }
      uint32_t cluster = loadLe16(e + kFirstClusterOffset);
      // Only FAT32 keeps the upper half of the cluster number here: high word 0002h and low word
      // 0005h give cluster 20005h.
      if (layout_.fat32) cluster |= uint32_t{loadLe16(e + kFirstClusterHighOffset)} << 16;
      // The range test must come first, as it guards the index into visited_. A damaged or
      // repeated cluster is not entered, which keeps a looped tree from running on.
      if (!fat_.IsDataCluster(cluster) || visited_[cluster]) continue;
      visited_[cluster] = true;
      pending.push_back(cluster);
    }
  }

  Pager& pager_;
  const ImageFat& fat_;
  const FatLayout& layout_;
  std::vector<bool> visited_;
  TreeCounts counts_;
};

void CountVolume(const std::string& path, const Opened& image, SurveyedVolume& v) {
  // The pager works on a duplicate, while image.fd stays open for IdentifyImage and for the next
  // volume.
  const int fd = dup(image.fd);
  if (fd < 0) return;
  Pager pager(RawImage(fd, v.start, v.bytes, image.bytes, v.probe.layout, true, path));
  const ImageFat fat(pager);
  v.freeClusters = fat.FreeCount();
  v.tree = TreeCounter(pager, fat, v.probe.layout).Count(v.rootLabel);
  // The walk follows chains taken from the FAT, so trouble there makes the counts incomplete even
  // if each directory read went well.
  if (!fat.complete()) v.tree.complete = false;
  JournalTarget target;
  target.imagePath = path;
  target.blockDevice = image.blockDevice;
  target.serial = v.probe.serial;
  target.imageBytes = image.bytes;
  IdentifyImage(image.fd, target.identity);
  std::vector<std::string> unseen;
  for (const JournalPlace& place : JournalCandidates(target, unseen)) {
    struct stat st {};
    if (::stat(place.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Elsewhere than the image's own places a journal counts only when it
    // names the image.
    if (!place.own) {
      Journal journal;
      const JournalRead read = ReadJournal(place.path, journal);
      if (read.state != JournalState::Complete || !SameImage(journal.identity.image, target.identity)) continue;
    }
    // The first place that passes wins, so the order of the candidates decides.
    v.journal = place.path;
    break;
  }
}

}  // namespace

std::string KindName(const VolumeProbe& probe) {
  switch (probe.kind) {
    case VolumeKind::Fat12:
      return "FAT12";
    case VolumeKind::Fat16:
      return "FAT16";
    case VolumeKind::Fat32:
      return "FAT32";
    case VolumeKind::ExFat:
      return "exFAT";
    case VolumeKind::Ntfs:
      return "NTFS";
    case VolumeKind::None:
      break;
  }
  return "none";
}

// An offset takes precedence over a partition number. Whenever this returns false, volumes is
// empty.
bool SurveyImage(const std::string& path, int partition, std::optional<uint64_t> offset, bool counts,
                 std::vector<SurveyedVolume>& volumes, std::string& problem) {
  volumes.clear();
  Opened image;
  if (!OpenForSurvey(path, image, problem)) return false;
  if (offset) {
    // An offset equal to the image size is refused too, and the subtraction below cannot wrap.
    if (*offset >= image.bytes) {
      problem = path + " at offset " + std::to_string(*offset) + ": the offset lies beyond the end of the image (" +
                std::to_string(image.bytes) + " bytes)";
      return false;
    }
    SurveyedVolume v;
    v.start = *offset;
    v.bytes = image.bytes - *offset;
    v.probe = ProbeAt(image, v.start);
    volumes.push_back(v);
  } else {
    const VolumeProbe bare = ProbeAt(image, 0);
    // Asking for a partition by number skips the bare volume even when sector 0 looks like one.
    if (partition == 0 && bare.kind != VolumeKind::None) {
      SurveyedVolume v;
      v.bytes = image.bytes;
      v.probe = bare;
      volumes.push_back(v);
    } else {
      for (const Partition& p : ReadPartitionTable(image.fd, image.bytes, image.sectorBytes)) {
        if (partition != 0 && p.number != partition) continue;
        SurveyedVolume v;
        v.number = p.number;
        v.partitioned = true;
        v.partition = p;
        v.start = p.firstByte;
        v.bytes = p.byteCount;
        // An extended partition is only a container for others, so it is listed without a probe.
        if (!p.extended) v.probe = ProbeAt(image, p.firstByte);
        volumes.push_back(v);
      }
      // Tested before the missing partition, so that an unreadable table is not reported as a
      // wrong number.
      if (volumes.empty() && !PartitionReaderProblem().empty()) {
        problem = path + ": its partition table cannot be read (" + PartitionReaderProblem() + ")";
        return false;
      }
      // Without a number, an image with no partitions is a success with an empty list.
      if (partition != 0 && volumes.empty()) {
        problem = path + ": no partition " + std::to_string(partition);
        return false;
      }
    }
  }
  if (counts)
    for (SurveyedVolume& v : volumes)
      if (IsReadableFat(v)) CountVolume(path, image, v);
  return true;
}

}  // namespace nk::host
