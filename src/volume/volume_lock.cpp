// SPDX-License-Identifier: GPL-3.0-or-later
#include "volume/volume_lock.h"

#include "support/console.h"
#include "support/case_table.h"
#include "support/program_values.h"
#include "support/run_end.h"

namespace nk {

namespace {

// Moves a drive's volume lock from the level held in the program values to a requested one,
// through single DOS lock and unlock calls. SetLockLevel plans the steps from the recorded level,
// and the two wrappers carry them out, each call leaving its error, or 0, in lastDosError. The
// first call that fails ends the move.
constexpr int16_t kNoLock = -1;
constexpr int16_t kExclusive = 0;
constexpr int16_t kTopLevel = 3;

}  // namespace

bool LockVolume(uint8_t level, uint8_t drive, uint16_t permissions) {
  uint16_t error = 0;
  const bool ok = Dos().LockVolume(drive, level, permissions, error);
  Program().lastDosError = ok ? 0 : error;
  return ok;
}

bool UnlockVolume(uint8_t drive) {
  uint16_t error = 0;
  const bool ok = Dos().UnlockVolume(drive, error);
  Program().lastDosError = ok ? 0 : error;
  return ok;
}

bool SetLockLevel(int16_t level, char driveLetter, uint16_t permissions) {
  ProgramValues& p = Program();
  if (!p.dos7Kernel) return false;
  // Drives count from 1 here, so 'c' and 'C' both give 3.
  const auto drive = static_cast<uint8_t>(UpCaseChar(driveLetter) - 'A' + 1);
  if (level < kNoLock || level > kTopLevel) {
    MessageLine("Invalid lock level request!");
    EndRun(ExitCode::kNormalEnd);
  }
  const int16_t current = p.lockLevel;
  int unlocks = 0;
  int16_t firstLock = 1;  // the ladder's levels firstLock..lastLock are taken
  int16_t lastLock = 0;
  if (level == kNoLock) {
    // Level 0 is one lock; a ladder level L is L of them.
    if (current == kExclusive) unlocks = 1;
    if (current > kExclusive) unlocks = current;
  } else if (current == kNoLock) {
    if (level == kExclusive) {
      firstLock = lastLock = kExclusive;
    } else {
      // firstLock stays 1, so a request for level 3 takes 1, 2 and 3 in that order.
      lastLock = level;
    }
  } else if (current != kExclusive && level != kExclusive) {
    if (level > current) {
      firstLock = static_cast<int16_t>(current + 1);
      lastLock = level;
    } else {
      // From 3 down to 1 takes two unlocks and no new lock.
      unlocks = current - level;
    }
  }
  bool called = false;
  for (int n = 0; n < unlocks; ++n) {
    called = true;
    if (!UnlockVolume(drive)) return false;
  }
  for (int16_t l = firstLock; l <= lastLock; ++l) {
    called = true;
    if (!LockVolume(static_cast<uint8_t>(l), drive, permissions)) return false;
  }
  // With no step planned, as between level 0 and the ladder, the recorded level stays and the
  // result is still true.
  if (called) p.lockLevel = level;
  return true;
}

}  // namespace nk
