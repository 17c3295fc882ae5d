// SPDX-License-Identifier: GPL-3.0-or-later
// The proofs that attach a candidate long name to a live short entry that
// has none. A candidate is attached only when its evidence names exactly one
// entry, and an entry only when every candidate that names it carries the
// same long name; a checksum alone never suffices. What cannot be proved is
// left where it lies.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/rescue_alias.h"
#include "backup/rescue_evidence.h"

namespace nk {

enum class RescueEvidenceKind {
  Misplaced,  // in the same directory, away from its entry (a sorting tool)
  Moved,      // in front of a deleted copy of the entry (an 8.3-only move)
  StaleTail,  // after the directory's end marker with its old entry
  OldCopy,    // in a free cluster that held an old copy of the directory
  None,
};

enum class RescueStatus { Rescued, Ambiguous, Renamed, Lost };

// Why a proved name is not written (it is still saved with -o).
enum class RescueNotWritten {
  No,
  NoRoom,     // its directory cannot take the slots (a full root)
  NameTaken,  // another entry of its directory has that long name (case-blind)
};

// One outcome, for the report and the writes.
struct RescueFinding {
  RescueStatus status = RescueStatus::Lost;
  RescueEvidenceKind evidence = RescueEvidenceKind::None;
  uint32_t target = 0;                // index into nameless (Rescued, Ambiguous by entry, Lost)
  uint32_t candidate = 0;             // index into candidates (Rescued, Renamed, Ambiguous by candidate)
  bool byEntry = false;               // Ambiguous: several names fit the entry `target`
  uint32_t choices = 0;               // Ambiguous: its list in RescueProofs::choices
  RescueNotWritten notWritten = RescueNotWritten::No;  // Rescued: why it is not written
};

constexpr uint32_t kNotMoved = 0xFFFFFFFF;

struct RescueProofs {
  // In the order of the targets' directories (the walk's order), then entry
  // order.
  std::vector<RescueFinding> findings;
  // By candidate: the nameless entry whose name it is, when it lies in a
  // live area and its old place is to be marked deleted as the name goes
  // to its entry; else kNotMoved.
  std::vector<uint32_t> movedFor;
  // The choices of each ambiguous finding: candidates (several names for
  // one entry) or nameless entries (one name for several). Kept apart, since
  // few findings have them.
  std::vector<std::vector<uint32_t>> choices;
};

// Proves what can be proved.
void ProveRescues(const RescueEvidence& evidence, const CodePageByte& codePage, RescueProofs& proofs);

// True for an 8.3 name with a numbered tail ("MYLETT~1"), as Windows and
// mtools give a long-named file.
bool LooksLikeAlias(const uint8_t* shortEntry);

}  // namespace nk
