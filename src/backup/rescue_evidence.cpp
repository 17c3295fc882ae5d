// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/rescue_evidence.h"

#include <cstring>
#include <unordered_set>

#include "backup/restore_match.h"
#include "backup/run_reporter.h"
#include "backup/skip_test.h"
#include "backup/tree_walk.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/long_name_rules.h"
#include "support/debug_log.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/fat_table.h"
#include "volume/volume.h"

namespace nk {

namespace {

using ClusterNumber = decltype(Volume{}.highestCluster);

// A short entry, live or marked deleted: neither a slot nor a label.
bool IsShortEntryShape(const uint8_t* e) {
  return !IsEndMarker(e) && !IsSlot(e) && (e[kAttributesOffset] & kAttrVolumeLabel) == 0;
}

// Visits every sound slot run in entries [from, to) of the buffer with its
// group start's number and slot count; a run is passed over whole.
template <class Visitor>
void ForEachSoundRun(const uint8_t* buffer, uint32_t from, uint32_t to, Visitor&& visit) {
  for (uint32_t i = from; i < to;) {
    const uint8_t* e = buffer + i * kEntryBytes;
    const uint32_t slots = SlotNumber(e);
    if (IsGroupStart(e) && slots >= 1 && slots <= to - i && IsSoundSlotRun(e, slots)) {
      visit(i, slots);
      i += slots;
    } else {
      ++i;
    }
  }
}

Candidate MakeCandidate(SlotStore& store, CandidatePlace place, const uint8_t* buffer, uint32_t start, uint32_t slots,
                        bool keepFollower) {
  Candidate c;
  c.place = place;
  c.start = start;
  c.slotCount = static_cast<uint8_t>(slots);
  c.hasFollower = keepFollower;
  c.slots = store.Keep(buffer + start * kEntryBytes, (slots + (keepFollower ? 1 : 0)) * kEntryBytes, c.slotPlace);
  return c;
}

// The key by which a following entry names a nameless entry: name bytes 1
// to 10 (the first may be the deletion mark), the checksum of the whole
// name, the first cluster (both words) and the size.
std::string FollowerKey(const uint8_t* entry, uint8_t checksum) {
  std::string key(reinterpret_cast<const char*>(entry + 1), kShortNameBytes - 1);
  key.push_back(static_cast<char>(checksum));
  key.append(reinterpret_cast<const char*>(entry + kFirstClusterHighOffset), 2);
  key.append(reinterpret_cast<const char*>(entry + kFirstClusterOffset), 2 + 4);
  return key;
}

bool IsNameByte(uint8_t b) {
  if (b >= 0x80 || b == ' ') return true;
  if (b < 0x20 || (b >= 'a' && b <= 'z')) return false;
  return std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
}

// Whether the bytes of a free cluster read as directory entries up to its
// first end marker: every entry a slot, or a short entry (live or deleted)
// whose attributes and name bytes an 8.3 directory can hold, "." and ".."
// at the start.
bool ReadsAsDirectory(const uint8_t* buffer, uint32_t entries, uint32_t& used) {
  used = 0;
  for (; used < entries; ++used) {
    const uint8_t* e = buffer + used * kEntryBytes;
    if (IsEndMarker(e)) break;
    if (IsSlot(e)) continue;
    if ((e[kAttributesOffset] & 0xC0) != 0) return false;
    const bool dot = used < 2 && e[0] == kDotMark;
    for (uint32_t b = dot ? used + 1 : 0; b < kShortNameBytes; ++b) {
      if (b == 0 && (e[0] == kDeletedMark || e[0] == kDeletedStandIn)) continue;
      if (!IsNameByte(e[b])) return false;
    }
  }
  return used > 0;
}

class Gatherer {
 public:
  Gatherer(Volume& volume, const RescueScope& scope, RescueEvidence& evidence)
      : volume_(volume), scope_(scope), evidence_(evidence), limits_(StartWalkLimits(volume)) {}

  void Directory(uint32_t cluster, uint32_t parent, const WalkLevel& level) {
    ProgramValues& p = Program();
    if (IsSkipped()) return;
    if (!EnterWalkLevel(limits_, level, static_cast<ClusterNumber>(cluster))) {
      evidence_.incomplete = true;
      Reporter().LowMemory();
      return;
    }
    p.diskError = DiskErrorWord(kNoDiskError);
    DirImage* image = ReadDirectory(volume_, static_cast<ClusterNumber>(cluster));
    if (image == nullptr) {
      if (p.diskError == DiskErrorWord(kDirectoryTooLarge) || p.diskError == DiskErrorWord(kNoDiskError)) {
        evidence_.incomplete = true;
        Reporter().LowMemory();
        return;
      }
      EndWithFault(ExitCode::kDirectoryNotRead, RunFault::DirectoryNotRead, {p.diskError, 0, p.currentPath});
    }
    const uint32_t index = static_cast<uint32_t>(evidence_.directories.size());
    RescueDirectory dir;
    dir.cluster = cluster;
    dir.parent = parent;
    dir.shortPath = p.currentPath;
    const std::string& start = scope_.startPath;
    dir.inScope = p.currentPath.compare(0, start.size(), start) == 0 &&
                  (scope_.recurse || p.currentPath == start);
    dir.usedEntries = CountUsedEntries(*image);
    evidence_.directories.push_back(dir);

    std::vector<EntryBytes> subdirectories;
    Read(*image, index, dir.inScope, subdirectories);
    TallyMemory(0);
    ReleaseImage(image);

    for (const EntryBytes& entry : subdirectories) {
      std::string& path = p.currentPath;
      const size_t length = path.size();
      DirImage one;
      one.buffer = const_cast<uint8_t*>(entry.data());
      one.count = 1;
      const WalkLevel below = DescendInto(one, one.buffer, level);
      Directory(EntryFirstCluster(volume_, entry.data()), cluster, below);
      path.resize(length);
    }
  }

  void FreeClusters() {
    std::unordered_set<std::string> wanted;
    for (const NamelessEntry& n : evidence_.nameless)
      wanted.insert(FollowerKey(n.entry.data(), ShortNameChecksum(n.entry.data())));
    if (wanted.empty()) return;
    const uint32_t entries = EntriesPerCluster(volume_);
    // The previous free cluster, when it read as directory entries to its
    // end: an old directory's chain runs upward as a rule (the clusters in
    // use between its clusters were its files'), and a group that a cluster's
    // end cut in two goes on in the next. Whatever joins, a group is kept
    // only on the proof its following entry gives.
    std::vector<uint8_t> carried;
    // Every cluster number once: the bound of the pass.
    for (uint32_t cluster = kFirstDataCluster; cluster <= volume_.highestCluster; ++cluster) {
      const auto number = static_cast<ClusterNumber>(cluster);
      if (GetFatEntry(volume_, number) != kFreeCluster) continue;
      std::vector<uint8_t> previous;
      previous.swap(carried);
      if (!ReadCluster(volume_, number)) continue;  // an unreadable free cluster holds no evidence
      const uint8_t* buffer = volume_.clusterBuffer;
      uint32_t used = 0;
      if (!ReadsAsDirectory(buffer, entries, used)) continue;
      uint32_t dotDot = kNoParent;
      if (used >= 2 && buffer[0] == kDotMark && buffer[kEntryBytes] == kDotMark && buffer[kEntryBytes + 1] == kDotMark &&
          (buffer[kEntryBytes + kAttributesOffset] & kAttrDirectory) != 0)
        dotDot = EntryFirstCluster(volume_, buffer + kEntryBytes);
      Scan(buffer, 0, used, dotDot, wanted);
      if (!previous.empty()) {
        // The groups that begin in the previous cluster and end in this one.
        const uint32_t before = static_cast<uint32_t>(previous.size() / kEntryBytes);
        previous.insert(previous.end(), buffer, buffer + used * kEntryBytes);
        Scan(previous.data(), before, before + used, kNoParent, wanted);
      }
      if (used == entries) carried.assign(buffer, buffer + used * kEntryBytes);
    }
  }

 private:
  // Keeps the sound groups of entries [0, used) of a free cluster's bytes
  // whose following entry names a wanted nameless entry; with `from` not 0,
  // only the groups that begin before entry `from` and end at or after it.
  void Scan(const uint8_t* buffer, uint32_t from, uint32_t used, uint32_t dotDot,
            const std::unordered_set<std::string>& wanted) {
    ForEachSoundRun(buffer, 0, used, [&](uint32_t start, uint32_t slots) {
      if (start + slots >= used) return;
      if (from != 0 && (start >= from || start + slots < from)) return;
      const uint8_t* follower = buffer + (start + slots) * kEntryBytes;
      if (!IsShortEntryShape(follower) || !IsValidLongName(buffer + start * kEntryBytes, slots)) return;
      const uint8_t checksum = buffer[start * kEntryBytes + kChecksumOffset];
      if (wanted.count(FollowerKey(follower, checksum)) == 0) return;
      Candidate c = MakeCandidate(evidence_.slotStore, CandidatePlace::FreeCluster, buffer, start, slots, true);
      c.dotDotParent = dotDot;
      evidence_.candidates.push_back(std::move(c));
    });
  }

  void Read(const DirImage& image, uint32_t directory, bool inScope, std::vector<EntryBytes>& subdirectories) {
    const uint32_t count = image.count;
    const uint32_t used = CountUsedEntries(image);
    const uint8_t* buffer = image.buffer;
    std::vector<bool> named(used, false);

    ForEachSoundRun(buffer, 0, used, [&](uint32_t start, uint32_t slots) {
      const uint32_t at = start + slots;
      const uint8_t* follower = at < used ? buffer + at * kEntryBytes : nullptr;
      if (follower != nullptr && IsLiveShortEntry(follower) &&
          ShortNameChecksum(follower) == buffer[start * kEntryBytes + kChecksumOffset]) {
        named[at] = true;
        if (IsValidLongName(buffer + start * kEntryBytes, slots))
          evidence_.directories[directory].longNames.push_back(
              std::hash<std::u16string>{}(FoldedLongName(buffer + start * kEntryBytes)));
        DirImage& view = const_cast<DirImage&>(image);
        if (IsSubdirectoryEntry(follower)) Reporter().LiveLongName({view, EntryAt(view, start), EntryAt(view, at)});
        return;
      }
      // A name Windows would refuse is never written back.
      if (!IsValidLongName(buffer + start * kEntryBytes, slots)) return;
      bool keep = false;
      if (follower != nullptr && IsDeletedEntry(follower)) keep = IsShortEntryShape(follower);
      if (follower != nullptr && IsLiveShortEntry(follower) && follower[0] != kDotMark) {
        Candidate probe;
        probe.slots = buffer + start * kEntryBytes;
        probe.slotCount = static_cast<uint8_t>(slots);
        keep = CouldBeRenamed(probe, follower, scope_.codePage);
      }
      Candidate c = MakeCandidate(evidence_.slotStore, CandidatePlace::LiveArea, buffer, start, slots, keep);
      c.directory = directory;
      evidence_.candidates.push_back(std::move(c));
    });
    ForEachSoundRun(buffer, used, count, [&](uint32_t start, uint32_t slots) {
      const uint32_t at = start + slots;
      if (at >= count || !IsShortEntryShape(buffer + at * kEntryBytes)) return;
      if (!IsValidLongName(buffer + start * kEntryBytes, slots)) return;
      Candidate c = MakeCandidate(evidence_.slotStore, CandidatePlace::AfterEnd, buffer, start, slots, true);
      c.directory = directory;
      evidence_.candidates.push_back(std::move(c));
    });

    for (uint32_t i = 0; i < used; ++i) {
      const uint8_t* e = buffer + i * kEntryBytes;
      if (!IsLiveShortEntry(e) || e[0] == kDotMark) continue;
      if (IsSubdirectoryEntry(e)) {
        EntryBytes copy;
        std::memcpy(copy.data(), e, kEntryBytes);
        subdirectories.push_back(copy);
      }
      if (!inScope || named[i]) continue;
      NamelessEntry n;
      n.directory = directory;
      n.index = i;
      std::memcpy(n.entry.data(), e, kEntryBytes);
      evidence_.nameless.push_back(n);
    }
  }

  Volume& volume_;
  const RescueScope& scope_;
  RescueEvidence& evidence_;
  WalkLimits limits_;
};

}  // namespace

const uint8_t* SlotStore::Keep(const uint8_t* bytes, uint32_t count, uint32_t& place) {
  if (used_ + count > kBlockBytes) {
    blocks_.push_back(std::make_unique<uint8_t[]>(kBlockBytes));
    used_ = 0;
  }
  place = static_cast<uint32_t>((blocks_.size() - 1) << kOffsetBits) | used_;
  uint8_t* at = blocks_.back().get() + used_;
  std::memcpy(at, bytes, count);
  used_ += count;
  return at;
}

std::u16string Candidate::LongName() const {
  std::u16string name;
  const uint32_t count = SlotCount();
  // Slot 1, holding the first characters, stands last.
  for (uint32_t k = count; k-- > 0;) {
    const uint8_t* slot = slots + k * kEntryBytes;
    const uint32_t offsets[] = {kChars1Offset, kChars2Offset, kChars3Offset};
    const uint32_t counts[] = {kChars1Count, kChars2Count, kChars3Count};
    for (int part = 0; part < 3; ++part) {
      for (uint32_t c = 0; c < counts[part]; ++c) {
        const char16_t ch = loadLe16(slot + offsets[part] + 2 * c);
        if (ch == 0) return name;
        name.push_back(ch);
      }
    }
  }
  return name;
}

bool CouldBeRenamed(const Candidate& c, const uint8_t* live, const CodePageByte& codePage) {
  if (ShortNameChecksum(live) == c.Checksum()) return false;
  const std::u16string name = c.LongName();
  if (name.empty()) return false;
  for (const std::string& alias : LikelyAliases(name, codePage))
    if (ShortNameChecksum(reinterpret_cast<const uint8_t*>(alias.data())) == c.Checksum()) return true;
  return false;
}

bool IsSoundSlotRun(const uint8_t* group, uint32_t count) {
  if (count == 0 || count > kSlotNumberMask) return false;
  const uint8_t checksum = group[kChecksumOffset];
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* slot = group + k * kEntryBytes;
    const uint8_t sequence = static_cast<uint8_t>((k == 0 ? kLastSlotFlag : 0) | (count - k));
    if (slot[kSequenceOffset] != sequence || slot[kSlotAttributesOffset] != kSlotAttributes ||
        slot[kSlotTypeOffset] != 0 || loadLe16(slot + kSlotClusterOffset) != 0 || slot[kChecksumOffset] != checksum)
      return false;
  }
  return true;
}

void GatherEvidence(Volume& volume, const RescueScope& scope, RescueEvidence& evidence) {
  ProgramValues& p = Program();
  const std::string saved = p.currentPath;
  p.currentPath.assign(1, '\\');
  Gatherer gatherer(volume, scope, evidence);
  LogLine("Gathering evidence of lost long names");
  gatherer.Directory(0, kNoParent, WalkLevel{});
  gatherer.FreeClusters();
  p.currentPath = saved;
}

}  // namespace nk
