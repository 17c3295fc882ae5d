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

// One outcome, for the report and the writes.
struct RescueFinding {
  RescueStatus status = RescueStatus::Lost;
  RescueEvidenceKind evidence = RescueEvidenceKind::None;
  uint32_t target = 0;                // index into nameless (Rescued, Ambiguous by entry, Lost)
  uint32_t candidate = 0;             // index into candidates (Rescued, Renamed, Ambiguous by candidate)
  bool byEntry = false;               // Ambiguous: several names fit the entry `target`
  std::vector<uint32_t> choices;      // Ambiguous: candidates (byEntry) or nameless entries
  std::vector<uint32_t> moveFrom;     // Rescued: candidates in live areas to mark deleted
  bool noRoom = false;                // Rescued: its directory cannot take the slots (not written)
};

// Proves what can be proved. `findings` in the order of the targets'
// directories (the walk's order), then entry order.
void ProveRescues(const RescueEvidence& evidence, const CodePageByte& codePage, std::vector<RescueFinding>& findings);

// True for an 8.3 name with a numbered tail ("MYLETT~1"), as Windows and
// mtools give a long-named file.
bool LooksLikeAlias(const uint8_t* shortEntry);

}  // namespace nk
