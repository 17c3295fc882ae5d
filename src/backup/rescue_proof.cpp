// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/rescue_proof.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "entries/dir_entry.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk {

namespace {

// A deleted entry passes too, since the deletion mark overwrites the first byte and leaves the
// attributes. Judge relies on this for the deleted entry behind a moved group.
bool IsShortEntryShape(const uint8_t* e) {
  return !IsEndMarker(e) && !IsSlot(e) && (e[kAttributesOffset] & kAttrVolumeLabel) == 0;
}

// The same 8.3 name; for an entry marked deleted, whose first byte is gone,
// bytes 1 to 10 (the checksum has vouched for the first already).
bool SameName(const uint8_t* old, const uint8_t* live) {
  const uint32_t from = IsDeletedEntry(old) ? 1 : 0;
  return std::memcmp(old + from, live + from, kShortNameBytes - from) == 0;
}

// The first cluster, both words (the high one is FAT32's).
bool SameFirstCluster(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + kFirstClusterOffset, b + kFirstClusterOffset, 2) == 0 &&
         std::memcmp(a + kFirstClusterHighOffset, b + kFirstClusterHighOffset, 2) == 0;
}

// An empty file has cluster 0 and size 0, so between two empty files this is true and tells
// nothing; the name and the checksum must then carry the match. A directory's size field is 0, so
// there the cluster decides.
bool SameClusterAndSize(const uint8_t* a, const uint8_t* b) {
  return SameFirstCluster(a, b) && std::memcmp(a + kFileSizeOffset, b + kFileSizeOffset, 4) == 0;
}

// What one candidate's evidence says.
struct Verdict {
  std::vector<uint32_t> targets;  // distinct nameless entries its evidence names
  // The evidence that named the first target; a later one that names the same entry does not
  // replace it.
  RescueEvidenceKind kind = RescueEvidenceKind::None;
  // Once set it stays set, and ProveRescues asks for it before it looks at the targets.
  bool ambiguous = false;
  // Indices into nameless, without duplicates; never empty when `ambiguous` is set, so its front
  // may be taken.
  std::vector<uint32_t> choices;
};

// Judges one candidate at a time against the nameless entries of its checksum. It keeps references
// and indices, so the evidence must outlive it and its nameless list must not change meanwhile.
class Prover {
 public:
  Prover(const RescueEvidence& evidence, const CodePageByte& codePage) : e_(evidence), codePage_(codePage) {
    // The nameless entries come in the walk's order, so each list is sorted
    // by directory.
    for (uint32_t i = 0; i < e_.nameless.size(); ++i)
      byChecksum_[ShortNameChecksum(e_.nameless[i].entry.data())].push_back(i);
  }

  // Gathers what the candidate's place can prove. One target in the verdict is a proof for this
  // candidate alone; whether other candidates give that entry another name is settled later, in
  // ProveRescues.
  Verdict Judge(const Candidate& c) {
    Verdict v;
    const std::u16string name = c.LongName();
    if (name.empty()) return v;
    // A checksum is one byte, so unrelated names share it: of 2560 nameless entries about ten fall
    // into each list on average. Hence the further tests below.
    const std::vector<uint32_t>& all = byChecksum_[c.Checksum()];
    // The nameless entries of the checksum that pass the test: of one
    // directory, or of all.
    auto each = [&](auto&& test, bool oneDirectory = false) {
      auto from = all.begin();
      auto to = all.end();
      if (oneDirectory) {
        // The two searches give the half-open range of one directory: with directories 2, 5, 5, 7
        // in the list and 5 wanted, positions 1 up to but not including 3. They need the list
        // sorted by directory.
        const auto byDirectory = [&](uint32_t n, uint32_t d) { return e_.nameless[n].directory < d; };
        from = std::lower_bound(all.begin(), all.end(), c.directory, byDirectory);
        to = std::lower_bound(from, all.end(), c.directory + 1, byDirectory);
      }
      std::vector<uint32_t> found;
      for (auto it = from; it != to; ++it)
        if (test(e_.nameless[*it])) found.push_back(*it);
      return found;
    };
    const uint8_t* follower = c.Follower();

    switch (c.place) {
      case CandidatePlace::LiveArea: {
        // First evidence: the slots were moved about within their directory. The checksum is not
        // enough here, so the long name must also agree with the entry's 8.3 name.
        const std::vector<uint32_t> same = each([](const NamelessEntry&) { return true; }, true);
        std::vector<uint32_t> agreeing;
        for (uint32_t t : same)
          if (LongNameAgrees(name, e_.nameless[t].entry.data(), codePage_)) agreeing.push_back(t);
        // Other entries of the checksum that do not agree with the name are
        // no choice for it: the name cannot be theirs.
        if (agreeing.size() == 1) Add(v, agreeing[0], RescueEvidenceKind::Misplaced);
        if (agreeing.size() > 1) Ambiguous(v, agreeing);
        // Second evidence: the deleted entry behind the slots is what a move left, so its live
        // counterpart is sought in every directory. It is tried even when the first evidence found
        // an entry.
        if (follower != nullptr && IsDeletedEntry(follower) && IsShortEntryShape(follower)) {
          auto alike = [&](const NamelessEntry& n) {
            const ConstDirEntry live(n.entry.data());
            const ConstDirEntry old(follower);
            return SameName(follower, n.entry.data()) && live.attributes() == old.attributes() &&
                   live.fileSize() == old.fileSize() && live.writeTime() == old.writeTime() &&
                   live.writeDate() == old.writeDate();
          };
          // A move writes a new entry for the same data, so the first cluster stays. This is the
          // stronger match: with one entry here, any number of copies with other clusters is
          // disregarded.
          const std::vector<uint32_t> equal = each([&](const NamelessEntry& n) {
            return alike(n) && SameFirstCluster(n.entry.data(), follower);
          });
          // A copy and delete gives the data new clusters; a directory is
          // moved, never copied so.
          const std::vector<uint32_t> copies = each([&](const NamelessEntry& n) {
            const ConstDirEntry live(n.entry.data());
            return alike(n) && !live.isDirectory() && !SameFirstCluster(n.entry.data(), follower);
          });
          if (equal.size() == 1) {
            Add(v, equal[0], RescueEvidenceKind::Moved);
          } else if (equal.size() > 1) {
            Ambiguous(v, equal);
          } else if (copies.size() == 1) {
            Add(v, copies[0], RescueEvidenceKind::Moved);
          } else if (copies.size() > 1) {
            Ambiguous(v, copies);
          }
        }
        break;
      }
      case CandidatePlace::AfterEnd: {
        if (follower == nullptr) break;
        // Entries after an end marker are remains of this same directory, so no other one is
        // searched.
        const std::vector<uint32_t> found = each(
            [&](const NamelessEntry& n) {
              return SameName(follower, n.entry.data()) && SameClusterAndSize(follower, n.entry.data());
            },
            true);
        if (found.size() == 1) Add(v, found[0], RescueEvidenceKind::StaleTail);
        if (found.size() > 1) Ambiguous(v, found);
        break;
      }
      case CandidatePlace::FreeCluster: {
        if (follower == nullptr) break;
        const std::vector<uint32_t> found = each([&](const NamelessEntry& n) {
          if (!SameName(follower, n.entry.data()) || !SameClusterAndSize(follower, n.entry.data())) return false;
          // Without "." and ".." at its start the cluster does not tell whose it was, and name,
          // cluster and size must do.
          if (c.dotDotParent == kNoParent) return true;
          const RescueDirectory& d = e_.directories[n.directory];
          // The old copy and the entry's directory must have the same parent: when ".." names
          // cluster 40, an entry counts only if its directory lies in the one at cluster 40. The
          // root has no "..", so its entries are ruled out.
          return d.cluster != 0 && d.parent == c.dotDotParent;
        });
        if (found.size() == 1) Add(v, found[0], RescueEvidenceKind::OldCopy);
        if (found.size() > 1) Ambiguous(v, found);
        break;
      }
    }
    // Two kinds of evidence that name different entries contradict each other, so neither is
    // believed.
    if (v.targets.size() > 1) Ambiguous(v, v.targets);
    return v;
  }

 private:
  // The order of calls matters: in a live area Misplaced is added before Moved, so it remains the
  // kind when both name one entry.
  static void Add(Verdict& v, uint32_t target, RescueEvidenceKind kind) {
    if (std::find(v.targets.begin(), v.targets.end(), target) != v.targets.end()) return;
    if (v.targets.empty()) v.kind = kind;
    v.targets.push_back(target);
  }
  static void Ambiguous(Verdict& v, const std::vector<uint32_t>& choices) {
    v.ambiguous = true;
    for (uint32_t t : choices)
      if (std::find(v.choices.begin(), v.choices.end(), t) == v.choices.end()) v.choices.push_back(t);
  }

  const RescueEvidence& e_;
  const CodePageByte& codePage_;
  std::array<std::vector<uint32_t>, 256> byChecksum_;
};

// Tried for a candidate that named no entry at all. The slots must stand directly before a live
// entry, which the other two places cannot offer; "." and ".." have no long names.
bool RenamedInPlace(const Candidate& c, const CodePageByte& codePage) {
  const uint8_t* live = c.Follower();
  if (c.place != CandidatePlace::LiveArea || live == nullptr) return false;
  if (!IsLiveShortEntry(live) || live[0] == kDotMark) return false;
  return CouldBeRenamed(c, live, codePage);
}

}  // namespace

// Looks at the 8 base characters, not the extension. The last tilde counts, with at least one
// character before it and nothing but digits after: "A~B~12" passes, "~1", "FILE~" and "AB~1X" do
// not.
bool LooksLikeAlias(const uint8_t* shortEntry) {
  std::string base(reinterpret_cast<const char*>(shortEntry), 8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  const size_t tilde = base.rfind('~');
  if (tilde == std::string::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  for (size_t i = tilde + 1; i < base.size(); ++i)
    if (base[i] < '0' || base[i] > '9') return false;
  return true;
}

// Works in two steps: each candidate is judged alone, then those that name the same entry are
// compared. Findings and choices are appended to, so `proofs` should come in empty.
void ProveRescues(const RescueEvidence& evidence, const CodePageByte& codePage, RescueProofs& proofs) {
  std::vector<RescueFinding>& findings = proofs.findings;
  proofs.movedFor.assign(evidence.candidates.size(), kNotMoved);
  Prover prover(evidence, codePage);
  // The candidates that name one entry alone: (entry, evidence, candidate).
  struct Named {
    uint32_t target;
    RescueEvidenceKind kind;
    uint32_t candidate;
  };
  std::vector<Named> byTarget;
  byTarget.reserve(evidence.candidates.size());
  std::vector<RescueFinding> other;
  for (uint32_t ci = 0; ci < evidence.candidates.size(); ++ci) {
    const Candidate& c = evidence.candidates[ci];
    const Verdict v = prover.Judge(c);
    if (v.ambiguous) {
      RescueFinding f;
      f.status = RescueStatus::Ambiguous;
      f.candidate = ci;
      f.choices = static_cast<uint32_t>(proofs.choices.size());
      proofs.choices.push_back(v.choices);
      // Gives a candidate from a free cluster, which has no directory of its own, a place in the
      // final order.
      f.target = v.choices.front();
      other.push_back(f);
    } else if (v.targets.size() == 1) {
      byTarget.push_back({v.targets.front(), v.kind, ci});
    } else if (RenamedInPlace(c, codePage)) {
      RescueFinding f;
      f.status = RescueStatus::Renamed;
      f.candidate = ci;
      other.push_back(f);
    }
  }
  // By entry; for each, in the order of preference of the evidence (the same
  // directory first), then as found.
  std::sort(byTarget.begin(), byTarget.end(), [](const Named& a, const Named& b) {
    // The kinds compare by their order in RescueEvidenceKind, so reordering that enum changes
    // which evidence is preferred.
    return std::tie(a.target, a.kind, a.candidate) < std::tie(b.target, b.kind, b.candidate);
  });

  // Counts distinct entries in the sorted list: targets 3, 3, 8 make 2.
  size_t targets = 0;
  for (size_t k = 0; k < byTarget.size(); ++k) targets += k == 0 || byTarget[k].target != byTarget[k - 1].target ? 1 : 0;
  findings.reserve(targets + other.size());
  std::vector<bool> rescued(evidence.nameless.size(), false);
  for (size_t from = 0; from < byTarget.size();) {
    size_t to = from + 1;
    while (to < byTarget.size() && byTarget[to].target == byTarget[from].target) ++to;
    const uint32_t target = byTarget[from].target;
    // The different long names among them.
    std::vector<uint32_t> names;
    // Compared exactly, so names that differ in case alone are two names and make the entry
    // ambiguous. `names` keeps the first candidate of each, the one with the best evidence.
    std::vector<std::u16string> texts;
    for (size_t k = from; k < to; ++k) {
      std::u16string name = evidence.candidates[byTarget[k].candidate].LongName();
      if (std::find(texts.begin(), texts.end(), name) != texts.end()) continue;
      texts.push_back(std::move(name));
      names.push_back(byTarget[k].candidate);
    }
    RescueFinding f;
    f.target = target;
    // No candidate gets a movedFor here, so the old slots are left untouched.
    if (names.size() > 1) {
      f.status = RescueStatus::Ambiguous;
      f.byEntry = true;
      f.choices = static_cast<uint32_t>(proofs.choices.size());
      proofs.choices.push_back(names);
      f.candidate = names.front();
    } else {
      f.status = RescueStatus::Rescued;
      f.candidate = byTarget[from].candidate;
      f.evidence = byTarget[from].kind;
      // Every live copy of the name is noted, not just the chosen one, or the others would stay
      // behind as slots without an entry. Those after an end marker or in a free cluster need no
      // mark.
      for (size_t k = from; k < to; ++k)
        if (evidence.candidates[byTarget[k].candidate].place == CandidatePlace::LiveArea)
          proofs.movedFor[byTarget[k].candidate] = target;
      rescued[target] = true;
    }
    findings.push_back(f);
    from = to;
  }
  // An entry reported as ambiguous, or as one choice of an ambiguous name,
  // is not lost: its evidence is there.
  for (const RescueFinding& f : findings)
    if (f.byEntry) rescued[f.target] = true;
  for (const RescueFinding& f : other)
    if (f.status == RescueStatus::Ambiguous)
      for (uint32_t t : proofs.choices[f.choices]) rescued[t] = true;
  // Without a numbered tail nothing suggests that the entry ever had a long name, so it is passed
  // over in silence.
  for (uint32_t t = 0; t < evidence.nameless.size(); ++t) {
    if (rescued[t] || !LooksLikeAlias(evidence.nameless[t].entry.data())) continue;
    RescueFinding f;
    f.status = RescueStatus::Lost;
    f.target = t;
    findings.push_back(f);
  }
  findings.insert(findings.end(), other.begin(), other.end());

  // In the walk's order of the directories they concern, then entry order.
  auto place = [&](const RescueFinding& f) {
    // These findings lie where the candidate lies, at the entry after its slots: a start of 10 and
    // 3 slots give 13. The rest go by their target, since a moved name's candidate may be in
    // another directory.
    if (f.status == RescueStatus::Renamed || (f.status == RescueStatus::Ambiguous && !f.byEntry &&
                                              evidence.candidates[f.candidate].place != CandidatePlace::FreeCluster)) {
      const Candidate& c = evidence.candidates[f.candidate];
      return std::make_tuple(c.directory, c.start + c.SlotCount());
    }
    const NamelessEntry& n = evidence.nameless[f.target];
    return std::make_tuple(n.directory, n.index);
  };
  // The findings of a directory must end up side by side: KeepNamesUnique holds the names of one
  // directory at a time and forgets them when the directory changes.
  std::stable_sort(findings.begin(), findings.end(),
                   [&](const RescueFinding& a, const RescueFinding& b) { return place(a) < place(b); });
}

}  // namespace nk
