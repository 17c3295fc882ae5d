// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_apply.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "host/geometry/volume_probe.h"
#include "host/posix/posix_io.h"

namespace nk::host {

// Stops at the first read that fails, so `found` then covers only the sectors before it and must
// not be used.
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
    // The new bytes are known only by their checksum, while the old ones can be compared in full.
    // Old is tested first: a sector the commit left unchanged counts as old, so it clears `allNew`
    // and does not set `anyNew`.
    const bool isNew = !isOld && Checksum(now.data(), sectorBytes) == sector.newSum;
    if (isNew) found.anyNew = true;
    if (!isNew) found.allNew = false;
    // `allOldOrNew` is still true only at the first strange sector, so later ones do not overwrite
    // its offset.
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
    // A commit cut short may leave this FAT sector unwritten, so its journaled old bytes are
    // accepted too. Old bytes that cannot be read count as a mismatch.
    if (it != journaled.end() && ReadOldBytes(journalFd, *it->second, sectorBytes, old.data()) &&
        std::memcmp(now.data(), old.data(), sectorBytes) == 0)
      continue;
    firstStrange = fat.offset;
    return false;
  }
  return true;
}

bool JournalFitsVolume(int imageFd, const Journal& journal, uint64_t imageBytes, uint64_t& strange) {
  const JournalIdentity& id = journal.identity;
  // Set up front, so that the early returns below blame the volume offset.
  strange = id.volumeStart;
  std::vector<uint8_t> boot(512);
  bool ended = false;
  if (id.volumeStart >= imageBytes || !ReadAll(imageFd, id.volumeStart, boot.data(), boot.size(), ended))
    return false;
  const VolumeProbe probe = ProbeBootSector(boot.data(), boot.size());
  // The layout counts in the volume's own sectors, so the divisions by `id.sectorBytes` below give
  // matching numbers only when both sizes agree.
  if (!IsMountable(probe, true) || probe.layout.bytesPerSector != id.sectorBytes) return false;
  const FatLayout& layout = probe.layout;
  // The sector of the volume at `offset`, when it lies in [first, end).
  const auto inside = [&](uint64_t offset, uint32_t first, uint32_t end) {
    if (offset < id.volumeStart || (offset - id.volumeStart) % id.sectorBytes != 0) return false;
    // The first test keeps the unsigned subtraction from wrapping; adding the sector size to
    // `offset` instead could overflow.
    if (offset > imageBytes || imageBytes - offset < id.sectorBytes) return false;
    // With the volume at 32256 and 512-byte sectors, offset 33280 gives (33280 - 32256) / 512 =
    // sector 2.
    const uint64_t sector = (offset - id.volumeStart) / id.sectorBytes;
    return sector >= first && sector < end;
  };
  // FAT32 keeps its free count in the FSInfo sector, among the reserved ones.
  const bool fsInfo = layout.fat32 && layout.fsInfoSector != 0 && layout.fsInfoSector < layout.reservedSectors;
  for (const JournalSector& sector : journal.sectors) {
    if (inside(sector.offset, layout.reservedSectors, layout.totalSectors)) continue;
    if (fsInfo && inside(sector.offset, layout.fsInfoSector, layout.fsInfoSector + 1u)) continue;
    strange = sector.offset;
    return false;
  }
  for (const JournalFatSector& fat : journal.fat) {
    // Narrower than for journaled sectors: the sums may name only sectors between the reserved
    // ones and the root folder.
    if (inside(fat.offset, layout.reservedSectors, layout.firstRootSector)) continue;
    strange = fat.offset;
    return false;
  }
  return true;
}

bool PutOldBytesBack(int imageFd, int journalFd, const Journal& journal) {
  const uint32_t sectorBytes = journal.identity.sectorBytes;
  std::vector<uint8_t> old(sectorBytes);
  for (const JournalSector& sector : journal.sectors) {
    // The caller reports errno, so a failed journal read is given a definite one.
    if (!ReadOldBytes(journalFd, sector, sectorBytes, old.data())) {
      errno = EIO;
      return false;
    }
    // Sectors already put back stay so on a failure. The journal is still there, and a later run
    // accepts the mix of old and new bytes and starts over.
    if (!WriteAll(imageFd, sector.offset, old.data(), sectorBytes)) return false;
  }
  // The old bytes must be on the disk before the caller removes the journal, their only other
  // copy.
  return fdatasync(imageFd) == 0;
}

}  // namespace nk::host
