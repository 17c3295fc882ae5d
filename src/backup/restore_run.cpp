// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/restore_run.h"

#include <string>

#include "backup/backup_stream.h"
#include "backup/restore_build.h"
#include "backup/restore_match.h"
#include "backup/run_reporter.h"
#include "backup/skip_test.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "support/debug_log.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/checked_directories.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/dir_write.h"
#include "volume/volume.h"
#include "volume/volume_check.h"
#include "volume/volume_lock.h"

namespace nk {

namespace {

// Puts saved long names back into directories, one directory at a time down the tree. RunRestore
// opens the backup file and the volume, has the volume checked, then calls RestoreDirectory, which
// reads the live entries, looks up the record and hands both to RestoreFromRecord. There the saved
// groups are narrowed down by marks in the saved image, and RebuildAndReplace merges what is left
// into a new image and writes it. RestoreSubdirectories calls RestoreDirectory again for each
// child. Volume, stream and walk limits travel in one RestoreWalk, while options, counters and
// CurrentPath are shared through ProgramValues.
constexpr uint32_t kMostEntries = 0xFFFF;  // an image's entry count is 16-bit

// Builds the new image and writes it over the directory. Leaves the
// directory unchanged when the new image cannot be held.
void RebuildAndReplace(RestoreWalk& walk, const DirImage& liveImage, DirImage& savedImage,
                       SlotNeeds needs, uint16_t& restoredCount) {
  ProgramValues& p = Program();
  if (p.options.skipFullDirectories) {
    const uint32_t most = MostEntries(walk.volume, liveImage.dirCluster);
    // With room for 512 entries, 500 live and 20 slots needed, 520 exceeds 512 and room is 12. A
    // live count already at or above the limit gives room 0 instead of an unsigned wrap.
    if (uint32_t{liveImage.count} + needs.slotsNeeded > most) {
      const uint32_t room = most > liveImage.count ? most - liveImage.count : 0;
      const uint16_t left = KeepGroupsThatFit(savedImage, room);
      p.counters.skipped += 1;
      Reporter().DirectoryFull(ChainOfDirectory(walk.volume, liveImage.dirCluster) == 0, left);
      // KeepGroupsThatFit has marked groups deleted, so the old counts no longer match the saved
      // image; the new buffer is sized from this recount.
      needs = CountNeededSlots(savedImage);
      if (needs.slotsNeeded == 0) return;
    }
  }
  const uint16_t slotsNeeded = needs.slotsNeeded;
  DirImage* newImage = NewEmptyImage();
  if (newImage == nullptr) {
    Reporter().LowMemory();
    return;
  }
  // Added in 32 bits so that an oversized sum is seen: 65,000 live and 1,000 new entries give
  // 66,000, above 65,535, and take the low-memory path instead of being cut to 464.
  const uint32_t count = static_cast<uint32_t>(liveImage.count) + slotsNeeded;
  uint8_t* buffer = count > kMostEntries ? nullptr : AllocBlock(static_cast<int32_t>(count) * kEntryBytes);
  if (buffer == nullptr) {
    Reporter().LowMemory();
    TallyMemory(0);
    ReleaseImage(newImage);
    return;
  }
  newImage->buffer = buffer;
  newImage->count = static_cast<uint16_t>(count);
  BuildNewImage(liveImage, savedImage, *newImage, restoredCount);

  LogLine("Replacing directory");
  // Level 3 is held only around the write. The failure path sets its own level first, because
  // EndWithFault does not return to the line that goes back to 2.
  SetLockLevel(3, p.startDrive, 0);
  // The directory found again by CurrentPath must be the one that was read.
  if (!WriteDirectory(p.currentPath, liveImage.dirCluster, *newImage, walk.volume)) {
    SetLockLevel(-1, p.startDrive, 0);
    EndWithFault(ExitCode::kDirectoryNotWritten, RunFault::DirectoryNotWritten, {p.diskError, 0, p.currentPath});
  }
  SetLockLevel(2, p.startDrive, 0);
  TallyMemory(0);
  ReleaseImage(newImage);
}

// The work on a directory whose record was found: the saved groups read,
// matched and, when any are left, put back.
void RestoreFromRecord(RestoreWalk& walk, DirImage& liveImage, uint16_t entryCount, uint16_t& restoredCount) {
  Reporter().RestoreDirectoryEntered();

  DirImage* savedImage = NewEmptyImage();
  if (savedImage == nullptr) {
    Reporter().LowMemory();
    return;
  }
  const int32_t bytes = static_cast<int32_t>(entryCount) * kEntryBytes;
  savedImage->buffer = AllocBlock(bytes);
  if (entryCount != 0 && savedImage->buffer == nullptr) {
    Reporter().LowMemory();
    TallyMemory(0);
    ReleaseImage(savedImage);
    return;
  }
  // A record cut short reads as zero bytes, in which no group is found.
  ReadBlock(walk.stream, savedImage->buffer, bytes);
  savedImage->count = entryCount;

  DropUnsoundGroups(*savedImage);
  CheckExistingNames(liveImage, *savedImage);
  MatchSavedGroups(*savedImage, liveImage);
  if (Program().options.uniqueLongNames) DropRepeatedLongNames(liveImage, *savedImage);
  const SlotNeeds needs = CountNeededSlots(*savedImage);
  if (LogIsOn())
    LogLine("Needs " + std::to_string(needs.slotsNeeded) + " new directory entries for " +
            std::to_string(needs.groupsNeeded) + " files");
  // Changes the passes made to the live image can reach the disk only through this call; with no
  // slot to add, the directory is not written.
  if (needs.slotsNeeded > 0)
    RebuildAndReplace(walk, liveImage, *savedImage, needs, restoredCount);
  TallyMemory(0);
  ReleaseImage(savedImage);
}

}  // namespace

// Returns only when the outcome is neither Damaged nor CannotCheck. A check that could not be done
// names the unread directory when there is one, else the drive.
void CheckBeforeWriting(Volume& volume) {
  ProgramValues& p = Program();
  const VolumeCheckResult check = CheckVolume(volume);
  if (check.outcome == VolumeCheckOutcome::Damaged)
    EndWithFault(ExitCode::kDirectoryNotWritten, RunFault::VolumeDamaged, {0, 0, check.problem});
  if (check.outcome == VolumeCheckOutcome::CannotCheck && !check.unreadDirectory.empty())
    EndWithFault(ExitCode::kDirectoryNotRead, RunFault::DirectoryNotRead, {p.diskError, 0, check.unreadDirectory});
  if (check.outcome == VolumeCheckOutcome::CannotCheck)
    EndWithFault(ExitCode::kDirectoryNotRead, RunFault::VolumeNotChecked, {p.diskError, 0, StartDriveText() + ":"});
}

void RestoreSubdirectories(RestoreWalk& walk, const DirImage& liveImage, const WalkLevel& level) {
  ForEachSubdirectory(liveImage, level, [&](uint32_t cluster, const WalkLevel& below) {
    RestoreDirectory(walk, cluster, below);
  });
}

void RestoreDirectory(RestoreWalk& walk, uint32_t firstCluster, const WalkLevel& level) {
  ProgramValues& p = Program();
  if (LogIsOn()) LogLine("Directory " + p.currentPath + " in cluster " + std::to_string(firstCluster));
  if (IsSkipped()) return;
  if (!EnterWalkLevel(walk.limits, level, firstCluster)) {
    p.counters.directories += 1;
    Reporter().LowMemory();
    return;
  }
  const bool logSuspended = LogUnderCurrentPath();
  if (logSuspended) SuspendLog();
  p.counters.directories += 1;
  uint16_t restoredCount = 0;

  DirImage* liveImage = ReadDirectoryEntries(walk.volume, firstCluster);
  if (liveImage == nullptr) EndWithFault(ExitCode::kDirectoryNotRead, RunFault::DirectoryNotRead, {p.diskError, 0, p.currentPath});

  uint16_t entryCount = 0;
  // Without a record the walk stops on this branch, even if the file holds records for directories
  // further down; the directory is still reported, with 0 restored.
  if (!FindBackupRecord(walk.stream, p.currentPath, entryCount)) {
    Reporter().NoRecord();
    if (logSuspended) ResumeLog();
  } else {
    RestoreFromRecord(walk, *liveImage, entryCount, restoredCount);
    // Resumed before the recursion, so that a parent's suspension does not carry over to its
    // subdirectories.
    if (logSuspended) ResumeLog();
    if (p.options.recurse) {
      LogLine("Doing subdirectories...");
      RestoreSubdirectories(walk, *liveImage, level);
      if (LogIsOn()) LogLine("...done subdirectories of " + p.currentPath);
    }
  }
  TallyMemory(0);
  ReleaseImage(liveImage);

  // Runs after the subdirectories: for a parent with 3 names and one child with 2, files grows by
  // 2 first, then by 3.
  p.counters.files += restoredCount;
  Reporter().DirectoryRestored(restoredCount);
}

void RunRestore() {
  ProgramValues& p = Program();
  const std::string& fileName = p.backupFileName;

  LogLine("Opening " + fileName);
  BackupStream stream;
  // Opened before the volume, so a backup file that cannot be opened ends the run before the drive
  // is touched.
  stream.OpenForReading(fileName);
  if (stream.status != 0) EndWithFault(ExitCode::kBackupFileNotOpened, RunFault::BackupFileNotOpened, {stream.status, stream.errorInfo, fileName});

  uint32_t cluster = 0;
  Volume* volume = OpenStartingDirectory(ExitCode::kRestoreDriveNotOpened, cluster);
  // The walk below takes each directory from what the check read of it.
  KeepCheckedDirectories(*volume);
  CheckBeforeWriting(*volume);

  RestoreWalk walk{*volume, stream, StartWalkLimits(*volume)};
  RestoreDirectory(walk, cluster);
  // The last directory's record read is checked as every earlier one is at
  // the next lookup.
  EndOnReadFault(stream);
  CloseVolume(volume);
  stream.Close();
  Reporter().RestoreFinished();
}

}  // namespace nk
