// SPDX-License-Identifier: GPL-3.0-or-later
// What the backup, restore and listing walks tell the person who runs them,
// and the questions they ask. The walks decide and act; a front end decides
// how each event reads. Every event comes with the entries themselves (the
// image and the positions of a group's first entry and of its short entry),
// so a front end can show a long name from its UCS-2 characters or its 8.3
// name from the bytes as stored. While an event is reported, CurrentPath
// names the directory it is about (drive-relative, ending with a
// backslash) and RunCounters hold the counts so far.
//
// The front end installs its reporter in ProgramValues before a mode run;
// the walks reach it through Reporter().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_end.h"

#include "backup/rescue_proof.h"
#include "volume/dir_image.h"

namespace nk {

// One long-filename group of an image: its first entry (the slot with the
// last-slot flag) and its short entry.
struct GroupAt {
  const DirImage& image;
  const uint8_t* start;
  const uint8_t* shortEntry;
};

// One choice of an ambiguous rescue: a live entry (with the 8.3 path of its
// directory) or, when several names fit one entry, a long name.
struct RescueChoice {
  std::string directory;
  EntryBytes entry{};
  std::u16string longName;
};

// One outcome of a rescue. `group` is the long name with the live entry it
// belongs to (for a renamed entry, the old name in front of it); for a lost
// entry, the entry alone (start and short entry are the same). CurrentPath
// names the entry's directory.
struct RescueOutcome {
  RescueStatus status;
  RescueEvidenceKind evidence;
  GroupAt group;
  std::vector<RescueChoice> choices;
  // A rescued name that is proved but not written to the disk (its
  // directory has no room for it, or another entry there has that name):
  // saved in the backup file; the reporter counts it among the skipped.
  RescueNotWritten notWritten = RescueNotWritten::No;
};

struct RescueTotals {
  int32_t rescued = 0;
  int32_t ambiguous = 0;
  int32_t renamed = 0;
  int32_t lost = 0;
};

// The failures that end a mode run. The walk ends the run with its exit
// code after the reporter has said what went wrong.
enum class RunFault {
  BackupFileNotCreated,   // the backup file cannot be created (83)
  BackupFileNotOpened,    // the backup file cannot be opened for reading (83)
  BackupFileNotWritten,   // a record could not be written whole (84)
  BackupFileNotClosed,    // the backup file's close failed (82)
  DriveNotOpened,         // the volume cannot be opened (98 backup, 94 restore)
  DirectoryNotFound,      // the starting directory is not on the volume (95)
  DirectoryNotRead,       // a directory cannot be read (97)
  DirectoryNotWritten,    // a rebuilt directory cannot be written back (96)
  VolumeDamaged,          // the whole-volume check before a restore finds damage (96)
  VolumeNotChecked,       // the whole-volume check cannot read what it needs (97)
};

// The words that go with a fault: the volume's DiskError or the stream's
// status, the stream's error information, and the name concerned (the
// backup file's name; CurrentPath for the directory faults; the damage
// found for VolumeDamaged; the drive, "C:", for DriveNotOpened and
// VolumeNotChecked).
struct FaultDetail {
  int32_t error = 0;
  int32_t info = 0;
  std::string name;
};

class RunReporter {
 public:
  virtual ~RunReporter() = default;

  // --- backup -------------------------------------------------------------
  // The backup file exists already: true to replace it, false to end the
  // run without touching it.
  virtual bool ConfirmReplaceBackup(const std::string& fileName) = 0;
  // A directory is about to be saved (it counts already).
  virtual void BackupDirectoryEntered() = 0;
  // One group has gone into the directory's record.
  virtual void NameSaved(const GroupAt& group) = 0;
  // The walk is done and the backup file closed.
  virtual void BackupFinished(const std::string& fileName) = 0;

  // --- restore ------------------------------------------------------------
  // A directory with a record is about to be restored (it counts already).
  virtual void RestoreDirectoryEntered() = 0;
  // A directory of the tree has no record in the backup file.
  virtual void NoRecord() = 0;
  // A saved group whose entries are not sound is dropped; its "short
  // entry" may be a slot (the group has none).
  virtual void DamagedGroup(const GroupAt& saved) = 0;
  // A saved group is dropped because another entry of its directory ends
  // with the same long name (only under Options.uniqueLongNames).
  virtual void RepeatedLongName(const GroupAt& saved) = 0;
  // A live file whose 8.3 name a saved group carries has a long name
  // already; `differs` when the saved one is another.
  virtual void NameInPlace(const GroupAt& live, const GroupAt& saved, bool differs) = 0;
  // Asked only under prompting, for a live name that differs from the
  // saved one: true to take the live long name off so the saved one goes
  // back.
  virtual bool ConfirmReplaceName(const GroupAt& live, const GroupAt& saved) = 0;
  // The live file's size is not the saved one: true to put the name back
  // all the same.
  virtual bool ConfirmSizeChanged(const uint8_t* liveShort, const GroupAt& saved, bool forced) = 0;
  // Under keepNewerWriteTime: the live file, matched to the saved group,
  // was written after the backup; its write time and date stay.
  virtual void NewerWriteTimeKept(const uint8_t* liveShort, const GroupAt& saved) {
    (void)liveShort;
    (void)saved;
  }
  // Asked only under prompting, before a saved name goes back.
  virtual bool ConfirmPutBack(const uint8_t* liveShort, const GroupAt& saved) = 0;
  // No live short entry takes the saved group (none of its 8.3 name, or
  // the answer was no).
  virtual void NotPutBack(const GroupAt& saved) = 0;
  // The saved group goes back in front of the live entry.
  virtual void NamePutBack(const GroupAt& saved, const uint8_t* liveShort) = 0;
  // Under skipFullDirectories: the directory cannot take `groups` of the
  // saved names that would go back in it (`rootFull`: the root area is
  // full; otherwise no free cluster is left to grow it); those that fit go
  // back, and it counts among the skipped directories.
  virtual void DirectoryFull(bool rootFull, uint16_t groups) {
    (void)rootFull;
    (void)groups;
  }
  // The directory is done; `restored` groups went back in it.
  virtual void DirectoryRestored(uint16_t restored) = 0;
  // The walk is done.
  virtual void RestoreFinished() = 0;

  // --- listing ------------------------------------------------------------
  virtual void ListingStarted(const std::string& fileName) = 0;
  // A record at or below the starting directory is about to be listed.
  virtual void ListedDirectory() = 0;
  virtual void ListedName(const GroupAt& group) = 0;
  virtual void ListingFinished() = 0;

  // --- rescue -------------------------------------------------------------
  // A live subdirectory's long name met while the evidence is gathered
  // (CurrentPath names its parent), so that paths can show it.
  virtual void LiveLongName(const GroupAt&) {}
  virtual void Rescued(const RescueOutcome&) {}
  virtual void RescueFinished(const RescueTotals&) {}

  // --- every walk ---------------------------------------------------------
  // The directory CurrentPath is given up for lack of memory (or lies
  // beyond the bounds of the walk); the reporter counts it among the
  // skipped directories.
  virtual void LowMemory() = 0;
  // The run is about to end because of `fault`.
  virtual void Fault(RunFault fault, const FaultDetail& detail) = 0;
};

// The reporter installed in ProgramValues.
RunReporter& Reporter();

// Reports the fault and ends the run with `code`.
[[noreturn]] void EndWithFault(uint8_t code, RunFault fault, const FaultDetail& detail);
[[noreturn]] inline void EndWithFault(ExitCode code, RunFault fault, const FaultDetail& detail) {
  EndWithFault(CodeOf(code), fault, detail);
}

}  // namespace nk
