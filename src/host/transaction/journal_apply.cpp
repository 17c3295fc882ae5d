// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_apply.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "host/transaction/image_io.h"

namespace nk::host {

bool FindSectors(int imageFd, int journalFd, const Journal& journal, SectorsFound& found) {
  found = SectorsFound{};
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> now(sectorBytes);
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    bool ended = false;
    if (!ReadAll(imageFd, sector.offset, now.data(), sectorBytes, ended)) return false;
    if (!ReadOldBytes(journalFd, sector, sectorBytes, old.data())) return false;
    const bool isOld = std::memcmp(now.data(), old.data(), sectorBytes) == 0;
    const bool isNew = !isOld && Checksum(now.data(), sectorBytes) == sector.newSum;
    if (isNew) found.anyNew = true;
    if (!isNew) found.allNew = false;
    if (!isOld && !isNew && found.allOldOrNew) {
      found.allOldOrNew = false;
      found.firstStrange = sector.offset;
    }
  }
  return true;
}

bool FatSectorsHold(int imageFd, int journalFd, const Journal& journal, uint64_t& firstStrange) {
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::unordered_map<uint64_t, const JournalSector*> journaled;
  for (const JournalSector& sector : journal.sectors) journaled[sector.offset] = &sector;
  std::vector<uint8_t> now(sectorBytes);
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalFatSector& fat : journal.fat) {
    bool ended = false;
    if (!ReadAll(imageFd, fat.offset, now.data(), sectorBytes, ended)) {
      firstStrange = fat.offset;
      return false;
    }
    if (Checksum(now.data(), sectorBytes) == fat.sum) continue;
    auto it = journaled.find(fat.offset);
    if (it != journaled.end() && ReadOldBytes(journalFd, *it->second, sectorBytes, old.data()) &&
        std::memcmp(now.data(), old.data(), sectorBytes) == 0)
      continue;
    firstStrange = fat.offset;
    return false;
  }
  return true;
}

bool PutOldBytesBack(int imageFd, int journalFd, const Journal& journal) {
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    if (!ReadOldBytes(journalFd, sector, sectorBytes, old.data())) {
      errno = EIO;
      return false;
    }
    if (!WriteAll(imageFd, sector.offset, old.data(), sectorBytes)) return false;
  }
  return fdatasync(imageFd) == 0;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace nk::host
