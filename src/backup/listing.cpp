#include "backup/listing.h"

#include <cstdint>

#include "app/command_line.h"
#include "app/console.h"
#include "app/debug_log.h"
#include "backup/backup_stream.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "support/date_format.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/dir_image.h"

namespace nk {

namespace {

constexpr size_t kShortNameColumn = 15;
constexpr size_t kSizeDigits = 11;
const char kDirectoryMark[] = "<DIR>        ";

std::string SizeColumn(const uint8_t* shortEntry) {
  const ConstDirEntry entry(shortEntry);
  if (entry.isDirectory()) return kDirectoryMark;
  const std::string digits = LongToText(static_cast<int32_t>(entry.fileSize()));
  const size_t pad = digits.size() < kSizeDigits ? kSizeDigits - digits.size() : 0;
  return std::string(pad, ' ') + digits + "  ";
}

// DOS packed date: bits 15-9 year - 1980, 8-5 month, 4-0 day.
int32_t EntryDay(uint16_t date) {
  return DayNumber(date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9));
}

// DOS packed time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
int32_t EntrySeconds(uint16_t time) {
  return SecondsOfDay(time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
}

// One line of a listed group: short name, size or directory mark, date and
// time of the short entry, long name.
std::string ListingLine(const DirImage& image, const uint8_t* groupStart, const uint8_t* shortEntry,
                        const std::string& datePicture, const std::string& timePicture) {
  const ConstDirEntry entry(shortEntry);
  return PadRight(EntryName(image, shortEntry), kShortNameColumn) + SizeColumn(shortEntry) +
         FormatDate(datePicture, EntryDay(entry.writeDate())) + " " +
         FormatTime(timePicture, EntrySeconds(entry.writeTime())) + " " + EntryName(image, groupStart);
}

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
bool ListRecord(BackupStream& stream, uint16_t entryCount, const std::string& datePicture,
                const std::string& timePicture) {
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
    ReportLine(ListingLine(*image, start, shortEntry, datePicture, timePicture));
  });
  ReleaseImage(image);
  return true;
}

}  // namespace

void ListBackup(BackupStream& stream) {
  ProgramValues& program = Program();
  ReportLine("Listing of contents of " + program.backupFileName);
  ReportLine("");
  const std::string root = program.currentPath;
  LogLine("Listing directories below " + root);

  const std::string datePicture = DatePicture(false, true);
  std::string timePicture = TimePicture(false, false, false, true);
  // A 12-hour clock shows a one-letter marker: a or p, never the m.
  if (!timePicture.empty() && timePicture.back() == 'e') timePicture.pop_back();

  // Kept wider than the file's signed 32-bit size so the sum cannot wrap;
  // the pass ends within size / 3 turns even over garbage.
  int64_t next = 0;
  const int32_t size = stream.GetSize();
  while (next < size) {
    program.currentPath = stream.ReadString().value_or(std::string());
    uint8_t countBytes[2];
    stream.Read(countBytes, 2);
    const uint16_t entryCount = loadLe16(countBytes);
    next += RecordBytes(program.currentPath.size(), entryCount);
    if (!Listed(program.currentPath, root)) {
      stream.Seek(static_cast<int32_t>(next));
      continue;
    }
    ++program.counters.directories;
    ReportLine("Dir: " + program.currentPath);
    if (!ListRecord(stream, entryCount, datePicture, timePicture)) {
      NoteLowMemory();
      stream.Seek(static_cast<int32_t>(next));
    }
  }

  if (program.counters.directories == 0) {
    MessageLine("No matching entries found.");
  } else if (program.options.verbose) {
    ReportLine("");
    ReportLine("Listed " + LongToText(program.counters.files) + " files in " +
               LongToText(program.counters.directories) + " directories.");
  }
}

void RunListing() {
  ProgramValues& program = Program();
  LogLine("Opening " + program.backupFileName);
  BackupStream stream;
  stream.OpenForReading(program.backupFileName);
  if (stream.status != StreamOk)
    FatalExit(83, "Error " + LongToText(stream.status) + " opening " + program.backupFileName);
  // Drive-relative from here on: the backup file's paths carry no drive.
  program.currentPath.erase(0, 2);
  ListBackup(stream);
  stream.Close();
  ReportLine("");
}

}  // namespace nk
