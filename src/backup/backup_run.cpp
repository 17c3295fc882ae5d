// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/backup_run.h"

#include <algorithm>
#include <string>

#include "backup/backup_stream.h"
#include "backup/run_reporter.h"
#include "backup/skip_test.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "support/debug_log.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/paths_env.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "support/text_format.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/volume.h"

namespace nk {

namespace {

// The directory's image, or null when memory is short for it (reported).
// A failed read ends the run.
DirImage* ReadForBackup(BackupWalk& walk, uint32_t firstCluster) {
  ProgramValues& p = Program();
  // An image whose very record cannot be had leaves DiskError as it was:
  // starting from no word tells that shortage of memory from a failed read.
  p.diskError = DiskErrorWord(kNoDiskError);
  DirImage* image = ReadDirectory(walk.volume, firstCluster);
  if (image == nullptr) {
    if (p.diskError == DiskErrorWord(kDirectoryTooLarge) || p.diskError == DiskErrorWord(kNoDiskError)) {
      Reporter().LowMemory();
      return nullptr;
    }
    EndWithFault(ExitCode::kDirectoryNotRead, RunFault::DirectoryNotRead,
                 {p.diskError, 0, p.currentPath});
  }
  TrimImage(*image);
  return image;
}

// Counting pass: the record carries its entry count ahead of its entries.
// False when the directory cannot be saved whole.
bool CountGroups(const DirImage& image, uint32_t& entryCount) {
  uint32_t fileCount = 0;
  entryCount = 0;
  ForEachGroup(image, [&](uint8_t* start, uint8_t*) {
    entryCount += GroupRunEntries(image, start);
    ++fileCount;
  });
  // Damaged groups can overlap, so their runs can add up to more than the
  // 16-bit count of a record holds; such a directory cannot be saved whole.
  if (entryCount > 0xFFFF) return false;
  Program().counters.files += static_cast<int32_t>(fileCount);
  if (LogIsOn())
    LogLine("Saving " + std::to_string(entryCount) + " directory entries from " + std::to_string(fileCount) +
            " files");
  return true;
}

// Writes the directory's record: its path, its entry count and its groups.
// A failed write ends the run.
void WriteRecord(BackupStream& stream, DirImage& image, uint32_t entryCount) {
  ProgramValues& p = Program();
  stream.WriteString(p.currentPath);
  uint8_t countBytes[2];
  storeLe16(countBytes, static_cast<uint16_t>(entryCount));
  stream.Write(countBytes, 2);

  // The long name is only made for the log lines that show it.
  const bool logging = p.debugLog.on && !p.debugLog.suspended;
  ForEachGroup(image, [&](uint8_t* start, uint8_t* shortEntry) {
    Reporter().NameSaved({image, start, shortEntry});
    WriteBlock(stream, start, static_cast<int32_t>(GroupRunEntries(image, start)) * kEntryBytes);
    if (logging) LogLine("Saving " + EntryName(image, start));
  });
  if (stream.status != 0)
    EndWithFault(ExitCode::kBackupFileNotWritten, RunFault::BackupFileNotWritten,
                 {stream.status, stream.errorInfo, p.backupFileName});
}

}  // namespace

void BackupDirectory(BackupWalk& walk, uint32_t firstCluster, const WalkLevel& level) {
  ProgramValues& p = Program();
  if (LogIsOn()) LogLine("Backing up " + p.currentPath + " from cluster " + std::to_string(firstCluster));
  if (IsSkipped()) return;
  p.counters.directories += 1;
  Reporter().BackupDirectoryEntered();

  if (!EnterWalkLevel(walk.limits, level, firstCluster)) {
    Reporter().LowMemory();
    return;
  }
  DirImage* image = ReadForBackup(walk, firstCluster);
  if (image == nullptr) return;
  uint32_t entryCount = 0;
  if (!CountGroups(*image, entryCount)) {
    ReleaseImage(image);
    Reporter().LowMemory();
    return;
  }
  WriteRecord(walk.stream, *image, entryCount);
  TallyMemory(static_cast<int32_t>((entryCount + image->count) * kEntryBytes));

  if (p.options.recurse) {
    LogLine("Doing subdirectories...");
    ForEachSubdirectory(*image, level, [&](uint32_t cluster, const WalkLevel& below) {
      BackupDirectory(walk, cluster, below);
    });
    LogLine("...done subdirectories");
  }
  ReleaseImage(image);
}

void RunBackup() {
  ProgramValues& p = Program();
  const std::string& fileName = p.backupFileName;

  LogLine("Opening " + fileName);
  if (FileExists(fileName) && !Reporter().ConfirmReplaceBackup(fileName)) EndRun(ExitCode::kOverwriteDeclined);

  BackupStream stream;
  stream.CreateForWriting(fileName);
  if (stream.status != 0) EndWithFault(ExitCode::kBackupFileNotOpened, RunFault::BackupFileNotCreated, {stream.status, stream.errorInfo, fileName});

  uint32_t cluster = 0;
  Volume* volume = OpenStartingDirectory(ExitCode::kBackupDriveNotOpened, cluster);

  BackupWalk walk{*volume, stream, StartWalkLimits(*volume)};
  BackupDirectory(walk, cluster);
  CloseVolume(volume);
  stream.Close();
  if (stream.status != 0) EndWithFault(ExitCode::kBackupFileNotClosed, RunFault::BackupFileNotClosed, {stream.status, 0, fileName});
  Reporter().BackupFinished(fileName);
}

}  // namespace nk
