// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/rescue_run.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "backup/backup_stream.h"
#include "backup/rescue_evidence.h"
#include "backup/rescue_proof.h"
#include "backup/restore_match.h"
#include "backup/restore_run.h"
#include "backup/run_reporter.h"
#include "backup/tree_walk.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "support/debug_log.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/dir_write.h"
#include "volume/volume.h"
#include "volume/volume_lock.h"

namespace nk {

namespace {

using ClusterNumber = decltype(Volume{}.highestCluster);

// A group as one run of bytes: its slots, then its live short entry.
std::vector<uint8_t> GroupBytes(const Candidate& c, const uint8_t* entry) {
  std::vector<uint8_t> bytes(c.slots, c.slots + c.SlotBytes());
  bytes.insert(bytes.end(), entry, entry + kEntryBytes);
  return bytes;
}

// One change to a directory: a candidate's slots put in front of the entry
// it was proved for, or a candidate's old place marked deleted.
// Sixteen bytes, for a large volume has hundreds of thousands of them.
struct Change {
  uint32_t slotPlace;      // the candidate's slots in the slot store
  uint32_t directory;
  uint32_t firstCluster;   // the entry's, for the check before the rewrite
  uint16_t index;          // the entry's number, or the candidate's start
  uint8_t slotCount;
  bool mark;               // the old place marked deleted, not slots put in
  uint32_t SlotBytes() const { return uint32_t{slotCount} * kEntryBytes; }
};
static_assert(sizeof(Change) == 16);

class Rescue {
 public:
  Rescue(Volume& volume, const RescueRequest& request) : volume_(volume), request_(request) {}

  void Run(const std::string& startPath) {
    RescueScope scope;
    scope.startPath = startPath;
    scope.recurse = Program().options.recurse;
    scope.codePage = request_.codePage;
    GatherEvidence(volume_, scope, evidence_);
    ProveRescues(evidence_, request_.codePage, proofs_);
    KeepNamesUnique();
    FindRoom();
    Report();
    if (!request_.outputFile.empty()) WriteBackupFile(startPath);
    WriteDirectories();
    Program().currentPath = startPath;
    Reporter().RescueFinished(totals_);
  }

 private:
  // No two entries of a directory may have one long name, compared as
  // Windows compares them: a rescued name that a live entry of its directory
  // has already, or one rescued before it there, is not written.
  void KeepNamesUnique() {
    // The findings come directory by directory: one set at a time.
    std::unordered_set<std::u16string> rescued;
    uint32_t current = kNoParent;
    for (RescueFinding& f : findings_) {
      if (f.status != RescueStatus::Rescued) continue;
      const uint32_t d = evidence_.nameless[f.target].directory;
      if (d != current) {
        rescued.clear();
        current = d;
      }
      std::u16string name = FoldedLongName(evidence_.candidates[f.candidate].slots);
      const std::vector<uint64_t>& live = evidence_.directories[d].longNames;
      const uint64_t hash = std::hash<std::u16string>{}(name);
      if (std::find(live.begin(), live.end(), hash) != live.end() || !rescued.insert(std::move(name)).second)
        f.notWritten = RescueNotWritten::NameTaken;
    }
  }

  // A directory takes its new slots only when it can hold them: the root
  // of a FAT12 or FAT16 volume cannot grow, and no image holds more than
  // 65535 entries. The names that do not fit stay proved (and saved in the
  // backup file) but are not written; nor are their old slots marked.
  void FindRoom() {
    std::map<uint32_t, uint32_t> added;
    for (RescueFinding& f : findings_) {
      if (f.status != RescueStatus::Rescued || f.notWritten != RescueNotWritten::No) continue;
      const uint32_t d = evidence_.nameless[f.target].directory;
      const RescueDirectory& dir = evidence_.directories[d];
      // A root of no fixed size (a root of clusters) grows like any other.
      const uint32_t room = dir.cluster == 0 && HasRootArea(volume_) ? RootEntries(volume_) : kMostImageEntries;
      const uint32_t slots = evidence_.candidates[f.candidate].SlotCount();
      if (dir.usedEntries + added[d] + slots > room) {
        f.notWritten = RescueNotWritten::NoRoom;
        continue;
      }
      added[d] += slots;
    }
  }

  void Report() {
    ProgramValues& p = Program();
    for (const RescueFinding& f : findings_) {
      const Candidate* c = f.status == RescueStatus::Lost ? nullptr : &evidence_.candidates[f.candidate];
      std::vector<uint8_t> bytes;
      uint32_t directory = 0;
      if (f.status == RescueStatus::Renamed) {
        bytes = GroupBytes(*c, c->Follower());
        directory = c->directory;
      } else if (f.status == RescueStatus::Lost) {
        const NamelessEntry& n = evidence_.nameless[f.target];
        bytes.assign(n.entry.begin(), n.entry.end());
        directory = n.directory;
      } else if (f.status == RescueStatus::Ambiguous && !f.byEntry) {
        // The candidate with the first entry it could be.
        const NamelessEntry& n = evidence_.nameless[proofs_.choices[f.choices].front()];
        bytes = GroupBytes(*c, n.entry.data());
        directory = n.directory;
      } else {
        const NamelessEntry& n = evidence_.nameless[f.target];
        bytes = GroupBytes(*c, n.entry.data());
        directory = n.directory;
      }
      DirImage image;
      image.buffer = bytes.data();
      image.count = static_cast<uint16_t>(bytes.size() / kEntryBytes);
      const uint8_t* shortEntry = EntryAt(image, image.count - 1u);
      RescueOutcome outcome{f.status, f.evidence, GroupAt{image, image.buffer, shortEntry}, {}, f.notWritten};
      if (f.status == RescueStatus::Ambiguous) {
        for (uint32_t choice : proofs_.choices[f.choices]) {
          RescueChoice rc;
          if (f.byEntry) {
            rc.longName = evidence_.candidates[choice].LongName();
          } else {
            const NamelessEntry& n = evidence_.nameless[choice];
            rc.directory = evidence_.directories[n.directory].shortPath;
            rc.entry = n.entry;
          }
          outcome.choices.push_back(rc);
        }
      }
      switch (f.status) {
        case RescueStatus::Rescued: totals_.rescued += f.notWritten == RescueNotWritten::No ? 1 : 0; break;
        case RescueStatus::Ambiguous: ++totals_.ambiguous; break;
        case RescueStatus::Renamed: ++totals_.renamed; break;
        case RescueStatus::Lost: ++totals_.lost; break;
      }
      p.currentPath = evidence_.directories[directory].shortPath;
      Reporter().Rescued(outcome);
      image.buffer = nullptr;
    }
  }

  // The rescued names as a backup: the starting directory's record first
  // (as a backup of it begins), then each other directory with rescued
  // names, in the walk's order.
  void WriteBackupFile(const std::string& startPath) {
    ProgramValues& p = Program();
    const std::string& name = request_.outputFile;
    BackupStream stream;
    stream.CreateForWriting(name);
    if (stream.status != 0)
      EndWithFault(ExitCode::kBackupFileNotOpened, RunFault::BackupFileNotCreated, {stream.status, 0, name});
    std::map<uint32_t, std::vector<uint8_t>> records;
    uint32_t start = 0;
    for (uint32_t d = 0; d < evidence_.directories.size(); ++d)
      if (evidence_.directories[d].shortPath == startPath) start = d;
    records[start];
    for (const RescueFinding& f : findings_) {
      if (f.status != RescueStatus::Rescued) continue;
      const NamelessEntry& n = evidence_.nameless[f.target];
      const std::vector<uint8_t> bytes = GroupBytes(evidence_.candidates[f.candidate], n.entry.data());
      std::vector<uint8_t>& record = records[n.directory];
      if (record.size() + bytes.size() > kMostImageEntries * kEntryBytes) continue;
      record.insert(record.end(), bytes.begin(), bytes.end());
    }
    auto write = [&](uint32_t d) {
      const std::vector<uint8_t>& record = records[d];
      stream.WriteString(evidence_.directories[d].shortPath);
      uint8_t countBytes[2];
      storeLe16(countBytes, static_cast<uint16_t>(record.size() / kEntryBytes));
      stream.Write(countBytes, 2);
      if (!record.empty()) WriteBlock(stream, record.data(), static_cast<int32_t>(record.size()));
    };
    write(start);
    for (const auto& [d, record] : records)
      if (d != start) write(d);
    if (stream.status != 0)
      EndWithFault(ExitCode::kBackupFileNotWritten, RunFault::BackupFileNotWritten, {stream.status, stream.errorInfo, name});
    stream.Close();
    if (stream.status != 0) EndWithFault(ExitCode::kBackupFileNotClosed, RunFault::BackupFileNotClosed, {stream.status, 0, name});
    (void)p;
  }

  // The changes of every directory, sorted; the findings, the candidates
  // and the nameless entries are given up once they are made, since the
  // rewrites need only the slots (a large volume holds many of each).
  std::vector<Change> TakeChanges() {
    std::vector<bool> notWritten(evidence_.nameless.size(), false);
    size_t count = 0;
    for (const RescueFinding& f : findings_) {
      if (f.status != RescueStatus::Rescued) continue;
      if (f.notWritten != RescueNotWritten::No) notWritten[f.target] = true;
      else ++count;
    }
    for (const uint32_t target : proofs_.movedFor) count += target != kNotMoved && !notWritten[target] ? 1 : 0;
    std::vector<Change> changes;
    changes.reserve(count);
    for (const RescueFinding& f : findings_) {
      if (f.status != RescueStatus::Rescued || f.notWritten != RescueNotWritten::No) continue;
      const NamelessEntry& n = evidence_.nameless[f.target];
      const Candidate& c = evidence_.candidates[f.candidate];
      changes.push_back({c.slotPlace, n.directory, EntryFirstCluster(volume_, n.entry.data()),
                         static_cast<uint16_t>(n.index), c.slotCount, false});
    }
    for (uint32_t ci = 0; ci < proofs_.movedFor.size(); ++ci) {
      const uint32_t target = proofs_.movedFor[ci];
      if (target == kNotMoved || notWritten[target]) continue;
      const Candidate& c = evidence_.candidates[ci];
      changes.push_back({c.slotPlace, c.directory, 0, static_cast<uint16_t>(c.start), c.slotCount, true});
    }
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
      return std::tie(a.directory, a.index) < std::tie(b.directory, b.index);
    });
    std::vector<RescueFinding>().swap(findings_);
    std::vector<uint32_t>().swap(proofs_.movedFor);
    std::deque<Candidate>().swap(evidence_.candidates);
    std::deque<NamelessEntry>().swap(evidence_.nameless);
    return changes;
  }

  void WriteDirectories() {
    const std::vector<Change> changes = TakeChanges();
    for (size_t from = 0; from < changes.size();) {
      size_t to = from + 1;
      while (to < changes.size() && changes[to].directory == changes[from].directory) ++to;
      WriteOne(changes[from].directory, changes.data() + from, changes.data() + to);
      from = to;
    }
  }

  // The entries a rewrite of `count` entries would zero after them: to the
  // end of the sector that takes its end marker.
  uint32_t ZeroedUpTo(uint32_t count, uint32_t capacity) const {
    const uint32_t perSector = std::max<uint32_t>(1, BytesPerSector(volume_) / kEntryBytes);
    return std::min(capacity, (count / perSector + 1) * perSector);
  }

  // The new image's length: the live entries and the slots put in, and, when
  // the zeroed sector would cut an old group after the end marker in two,
  // zero entries to that group's end, so that no half of it is left for a
  // checker to call an orphan.
  uint32_t PaddedCount(const DirImage& old, uint32_t used, uint32_t count) const {
    const uint32_t capacity = old.count;
    // Each turn moves the end past one more group: at most capacity turns.
    for (uint32_t turn = 0; turn <= capacity && count < capacity; ++turn) {
      const uint32_t zeroEnd = ZeroedUpTo(count, capacity);
      bool moved = false;
      for (uint32_t i = used; i < capacity;) {
        const uint8_t* e = EntryAt(old, i);
        const uint32_t slots = SlotNumber(e);
        uint32_t last = i;
        if (IsGroupStart(e) && slots >= 1 && slots < capacity - i && IsSoundSlotRun(e, slots)) last = i + slots;
        if (i < zeroEnd && last >= zeroEnd) {
          count = std::max(count, last + 1);
          moved = true;
          break;
        }
        i = last + 1;
      }
      if (!moved) break;
    }
    return count;
  }

  // The directory read again for its rewrite holds what the evidence was
  // taken from: an entry that gets a name is a live one of its checksum and
  // first cluster; the slots to be marked are there byte for byte.
  bool StillAsGathered(const DirImage& image, uint32_t used, const Change* first, const Change* last) const {
    for (const Change* c = first; c != last; ++c) {
      if (!c->mark) {
        if (c->index >= used) return false;
        const uint8_t* entry = EntryAt(image, c->index);
        if (!IsLiveShortEntry(entry) || ShortNameChecksum(entry) != evidence_.slotStore.At(c->slotPlace)[kChecksumOffset] ||
            EntryFirstCluster(volume_, entry) != c->firstCluster)
          return false;
      } else if (c->index + c->slotCount > used || std::memcmp(EntryAt(image, c->index), evidence_.slotStore.At(c->slotPlace), c->SlotBytes()) != 0) {
        return false;
      }
    }
    return true;
  }

  // Rebuilds one directory with its changes (sorted by entry number) and
  // writes it.
  void WriteOne(uint32_t d, const Change* first, const Change* last) {
    ProgramValues& p = Program();
    const RescueDirectory& dir = evidence_.directories[d];
    p.currentPath = dir.shortPath;
    DirImage* old = ReadDirectory(volume_, static_cast<ClusterNumber>(dir.cluster));
    if (old == nullptr) EndWithFault(ExitCode::kDirectoryNotRead, RunFault::DirectoryNotRead, {p.diskError, 0, p.currentPath});
    const uint32_t used = CountUsedEntries(*old);
    if (!StillAsGathered(*old, used, first, last)) {
      ReleaseImage(old);
      EndWithFault(ExitCode::kDirectoryNotWritten, RunFault::DirectoryNotWritten,
                   {DiskErrorWord(kDirectoryNotFoundAgain), 0, p.currentPath});
    }

    uint32_t added = 0;
    for (const Change* c = first; c != last; ++c)
      if (!c->mark) added += c->slotCount;
    const uint32_t count = PaddedCount(*old, used, used + added);
    DirImage* fresh = NewEmptyImage();
    uint8_t* buffer = fresh == nullptr || count > kMostImageEntries ? nullptr : AllocBlock(static_cast<int32_t>(count * kEntryBytes));
    // One directory left unwritten could leave a moved name's old slots
    // marked deleted in another with the name not put back: the whole run
    // then ends unwritten.
    if (buffer == nullptr) {
      if (fresh != nullptr) ReleaseImage(fresh);
      ReleaseImage(old);
      EndWithFault(ExitCode::kDirectoryNotWritten, RunFault::DirectoryNotWritten,
                   {DiskErrorWord(kDirectoryTooLarge), 0, p.currentPath});
    }
    fresh->buffer = buffer;
    fresh->count = static_cast<uint16_t>(count);
    FillBlock(buffer, static_cast<int32_t>(count * kEntryBytes), 0);

    // The entries up to the next change are copied as they are.
    uint8_t* out = buffer;
    uint32_t copied = 0;
    auto copyUpTo = [&](uint32_t end) {
      if (end <= copied) return;
      MoveBlock(EntryAt(*old, copied), out, static_cast<int32_t>((end - copied) * kEntryBytes));
      out += (end - copied) * kEntryBytes;
      copied = end;
    };
    for (const Change* c = first; c != last; ++c) {
      copyUpTo(c->index);
      if (!c->mark) {
        std::memcpy(out, evidence_.slotStore.At(c->slotPlace), c->SlotBytes());
        out += c->SlotBytes();
        continue;
      }
      // The old copy of a moved group, marked deleted as a checker marks it.
      for (uint32_t k = 0; k < c->slotCount && copied < used; ++k) {
        std::memcpy(out, EntryAt(*old, copied), kEntryBytes);
        out[0] = kDeletedMark;
        out += kEntryBytes;
        ++copied;
      }
    }
    copyUpTo(used);

    LogLine("Replacing directory");
    SetLockLevel(3, p.startDrive, 0);
    if (!WriteDirectory(p.currentPath, static_cast<ClusterNumber>(dir.cluster), *fresh, volume_)) {
      SetLockLevel(-1, p.startDrive, 0);
      EndWithFault(ExitCode::kDirectoryNotWritten, RunFault::DirectoryNotWritten, {p.diskError, 0, p.currentPath});
    }
    SetLockLevel(2, p.startDrive, 0);
    TallyMemory(0);
    ReleaseImage(fresh);
    ReleaseImage(old);
  }

  Volume& volume_;
  const RescueRequest& request_;
  RescueEvidence evidence_;
  RescueProofs proofs_;
  std::vector<RescueFinding>& findings_ = proofs_.findings;
  RescueTotals totals_;
};

}  // namespace

void RunRescue(const RescueRequest& request) {
  uint32_t cluster = 0;
  Volume* volume = OpenStartingDirectory(ExitCode::kRestoreDriveNotOpened, cluster);
  if (request.checkVolume) CheckBeforeWriting(*volume);
  const std::string startPath = Program().currentPath;
  Rescue(*volume, request).Run(startPath);
  CloseVolume(volume);
}

}  // namespace nk
