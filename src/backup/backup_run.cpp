#include "backup/backup_run.h"

#include <algorithm>
#include <string>

#include "app/command_line.h"
#include "app/console.h"
#include "app/debug_log.h"
#include "app/driver.h"
#include "backup/backup_stream.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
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

constexpr int16_t kNoMemoryForImage = static_cast<int16_t>(0x8006);

}  // namespace

void BackupDirectory(BackupWalk& walk, uint16_t firstCluster, const WalkLevel& level) {
  ProgramValues& p = Program();
  LogLine("Backing up " + p.currentPath + " from cluster " + std::to_string(firstCluster));
  if (IsSkipped()) return;
  p.counters.directories += 1;

  if (p.options.verbose)
    ReportLine("Dir:  " + StartDriveText() + ":" + p.currentPath);
  else if (p.counters.directories % 10 == 0)
    MessageText(".");

  if (!EnterWalkLevel(walk.limits, level, firstCluster)) {
    NoteLowMemory();
    return;
  }
  // An image whose very record cannot be had leaves DiskError as it was:
  // starting from 0 tells that shortage of memory from a failed read.
  p.diskError = 0;
  DirImage* image = ReadDirectory(walk.volume, firstCluster);
  if (image == nullptr) {
    if (p.diskError == kNoMemoryForImage || p.diskError == 0) {
      NoteLowMemory();
      return;
    }
    FatalExit(97,
              "Error " + HexWord(static_cast<uint16_t>(p.diskError)) + " reading directory " + p.currentPath);
  }
  TrimImage(*image);

  // Counting pass: the record carries its entry count ahead of its entries.
  uint32_t entryCount = 0;
  uint32_t fileCount = 0;
  ForEachGroup(*image, [&](uint8_t* start, uint8_t*) {
    entryCount += GroupRunEntries(*image, start);
    ++fileCount;
  });
  // Damaged groups can overlap, so their runs can add up to more than the
  // 16-bit count of a record holds; such a directory cannot be saved whole.
  if (entryCount > 0xFFFF) {
    ReleaseImage(image);
    NoteLowMemory();
    return;
  }
  p.counters.files += static_cast<int32_t>(fileCount);
  LogLine("Saving " + std::to_string(entryCount) + " directory entries from " + std::to_string(fileCount) +
          " files");

  BackupStream& stream = walk.stream;
  stream.WriteString(p.currentPath);
  uint8_t countBytes[2];
  storeLe16(countBytes, static_cast<uint16_t>(entryCount));
  stream.Write(countBytes, 2);

  // The long name is only made for the lines that show it.
  const bool logging = p.debugLog.on && !p.debugLog.suspended;
  ForEachGroup(*image, [&](uint8_t* start, uint8_t* shortEntry) {
    const std::string longName = p.options.verbose || logging ? EntryName(*image, start) : std::string();
    if (p.options.verbose)
      ReportLine("  " + StoredShortName(shortEntry, ' ') + " " + longName);
    WriteBlock(stream, start, static_cast<int32_t>(GroupRunEntries(*image, start)) * kEntryBytes);
    if (logging) LogLine("Saving " + longName);
  });
  if (stream.status != 0)
    FatalExit(84, "Error " + HexWord(static_cast<uint16_t>(stream.status)) + "," +
                      HexWord(static_cast<uint16_t>(stream.errorInfo)) + " writing " + p.backupFileName);

  TallyMemory(static_cast<int32_t>((entryCount + image->count) * kEntryBytes));

  if (p.options.recurse) {
    LogLine("Doing subdirectories...");
    ForEachSubdirectory(*image, level, [&](uint16_t cluster, const WalkLevel& below) {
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
  if (FileExists(fileName)) {
    MessageText("Backup file " + fileName + " already exists. ");
    if (p.options.force) {
      MessageLine("Will overwrite it (/force).");
    } else {
      if (!AskYesNo("Overwrite?", 'N')) EndRun(87);
      MessageLine("");
    }
  }

  BackupStream stream;
  stream.CreateForWriting(fileName);
  if (stream.status != 0) FatalExit(83, "Unable to open " + fileName + " for backup");

  uint16_t cluster = 0;
  Volume* volume = OpenStartingDirectory(98, cluster);

  BackupWalk walk{*volume, stream, StartWalkLimits(*volume)};
  BackupDirectory(walk, cluster);
  CloseVolume(volume);
  stream.Close();
  if (stream.status != 0) FatalExit(82, "Error closing " + fileName);

  const MemoryTally& tally = p.memoryTally;
  if (p.options.verbose) {
    ReportLine("");
    ReportLine("Used " + LongToText(tally.peakUsed / 1024) + "K; restore will require about " +
               LongToText(tally.peakProjected / 1024) + "K in DOS session.");
  }
  const int32_t files = p.counters.files;
  const int32_t directories = p.counters.directories;
  ReportLine("");
  ReportLine("Saved " + LongToText(files) + " long filename record" + ChooseByCount(files, "", "s") +
             " from " + LongToText(directories) + " director" + ChooseByCount(directories, "y", "ies") +
             " to " + fileName + ".");
}

}  // namespace nk
