// SPDX-License-Identifier: GPL-3.0-or-later
// What a journal's sectors read as on the image, and putting its old bytes
// back: the common steps of a failed commit, of recovery and of undo.
#pragma once

#include <cstdint>
#include <string>

#include "host/posix/posix_io.h"
#include "host/transaction/rollback_journal.h"

namespace nk::host {

// What the journaled sectors of an image hold now.
struct SectorsFound {
  bool allOldOrNew = true;  // each holds its old or its new bytes
  bool allNew = true;       // each holds its new bytes
  bool anyNew = false;
  uint64_t firstStrange = 0;  // the image offset of the first that holds neither
};

// Reads every journaled sector of the image (`imageFd`, open for reading)
// and compares it with the journal; false when a read fails.
bool FindSectors(int imageFd, int journalFd, const Journal& journal, SectorsFound& found);

// True when every FAT sector the journal sums holds those bytes, or (when it
// is a journaled sector) its old bytes; `firstStrange` names the first that
// does not.
bool FatSectorsHold(int imageFd, int journalFd, const Journal& journal, uint64_t& firstStrange);

// True when the journal fits the volume it names on the image (`imageFd`,
// `imageBytes` long): a FAT12 or FAT16 volume at its volume offset, with its
// sector size, and every sector it names whole inside the image and in the
// volume's FAT, root folder or data area, or FAT32's FSInfo sector (namekeep
// writes nothing else);
// `strange` names the first offset that does not fit (or the volume offset).
bool JournalFitsVolume(int imageFd, const Journal& journal, uint64_t imageBytes, uint64_t& strange);

// Writes the old bytes of every journaled sector to the image (`imageFd`,
// open for writing) and fdatasyncs it; false with errno set when a step fails.
bool PutOldBytesBack(int imageFd, int journalFd, const Journal& journal);

}  // namespace nk::host
