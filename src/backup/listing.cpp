// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/listing.h"

#include <cstdint>

#include "backup/backup_stream.h"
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
#include "volume/dir_image.h"

namespace nk {

namespace {

// Whether a record's path lies in the listed range; logs a skipped one.
bool Listed(const std::string& path, const std::string& root) {
  if (Program().options.recurse) {
    if (path.compare(0, root.size(), root) != 0) return false;
  } else if (path != root) {
    return false;
  }
  return !IsSkipped();
}

// Reads one listed record's entries into a temporary image and prints its
// groups. The stream stands at the record's first entry; when memory is
// short it is left there and the caller seeks on.
bool ListRecord(BackupStream& stream, uint16_t entryCount) {
  DirImage* image = NewEmptyImage();
  if (image == nullptr) return false;
  const int32_t bytes = int32_t{entryCount} * kEntryBytes;
  uint8_t* buffer = AllocBlock(bytes);
  if (entryCount != 0 && buffer == nullptr) {
    ReleaseImage(image);
    return false;
  }
  ReadBlock(stream, buffer, bytes);
  image->buffer = buffer;
  image->count = entryCount;
  RunCounters& counters = Program().counters;
  ForEachGroup(*image, [&](uint8_t* start, uint8_t* shortEntry) {
    ++counters.files;
    Reporter().ListedName({*image, start, shortEntry});
  });
  ReleaseImage(image);
  return true;
}

}  // namespace

void ListBackup(BackupStream& stream) {
  ProgramValues& program = Program();
  Reporter().ListingStarted(program.backupFileName);
  const std::string root = program.currentPath;
  LogLine("Listing directories below " + root);

  // Kept wider than the file's signed 32-bit size so the sum cannot wrap;
  // the pass ends within size / 3 turns even over garbage.
  int64_t next = 0;
  const int32_t size = stream.GetSize();
  while (next < size) {
    program.currentPath = stream.ReadString().value_or(std::string());
    uint8_t countBytes[2];
    stream.Read(countBytes, 2);
    const uint16_t entryCount = loadLe16(countBytes);
    // A failed read gives zeros, not the file's records.
    EndOnReadFault(stream);
    next += RecordBytes(program.currentPath.size(), entryCount);
    if (!Listed(program.currentPath, root)) {
      stream.Seek(static_cast<int32_t>(next));
      // A record of no path and no entries is three zero bytes: a run of
      // them (a file of zeros) is passed over at once.
      if (program.currentPath.empty() && entryCount == 0)
        next += int64_t{3} * stream.SkipZeroRecords(static_cast<uint32_t>(size));
      continue;
    }
    ++program.counters.directories;
    Reporter().ListedDirectory();
    if (!ListRecord(stream, entryCount)) {
      Reporter().LowMemory();
      stream.Seek(static_cast<int32_t>(next));
    }
  }
}

void RunListing() {
  ProgramValues& program = Program();
  LogLine("Opening " + program.backupFileName);
  BackupStream stream;
  stream.OpenForReading(program.backupFileName);
  if (stream.status != StreamOk)
    EndWithFault(ExitCode::kBackupFileNotOpened, RunFault::BackupFileNotOpened, {stream.status, stream.errorInfo, program.backupFileName});
  // Drive-relative from here on: the backup file's paths carry no drive.
  program.currentPath.erase(0, 2);
  ListBackup(stream);
  EndOnReadFault(stream);
  stream.Close();
  Reporter().ListingFinished();
}

}  // namespace nk
