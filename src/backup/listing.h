// The listing run (/l): prints a backup file's records at or below the
// starting directory, one line per saved long name, from the file alone.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

class BackupStream;
struct DirImage;

// Opens the backup file, lists it and closes it. Ends the run (exit code
// 83) when the file cannot be opened.
void RunListing();

// Lists the records of a stream open for reading at its start, with
// CurrentPath holding the starting directory's drive-relative path.
void ListBackup(BackupStream& stream);

// One line of a listed group: short name, size or directory mark, date and
// time of the short entry, long name.
std::string ListingLine(const DirImage& image, const uint8_t* groupStart, const uint8_t* shortEntry,
                        const std::string& datePicture, const std::string& timePicture);

}  // namespace nk
