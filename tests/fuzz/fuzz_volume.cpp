// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz_volume.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "app/dos_reporter.h"
#include "backup/backup_run.h"
#include "backup/rescue_run.h"
#include "backup/restore_run.h"
#include "fat_image.h"
#include "fuzz_images.h"
#include "kit_entries.h"
#include "support/arena.h"
#include "support/le.h"
#include "support/program_values.h"

namespace nk::fuzz {

namespace {

constexpr const char* kBackupPath = "H:\\BACKUP.LFN";

// The layout as the program derives it from the boot sector (16-bit sums
// where the program's are 16-bit), or none when it gives no layout.
struct Layout {
  uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0, rootEntries = 0;
  uint32_t sectorsPerFat = 0, rootStart = 0, rootSectors = 0, dataStart = 0, highest = 0;
  bool fat12 = false;
  bool fat32 = false;  // the root a chain from rootCluster, 28-bit entries
  uint32_t rootCluster = 0;
};

std::optional<Layout> LayoutOf(const std::vector<uint8_t>& image) {
  if (image.size() < 512) return std::nullopt;
  const uint8_t* b = image.data();
  Layout l;
  l.bytesPerSector = loadLe16(b + 11);
  l.sectorsPerCluster = b[13];
  if (l.bytesPerSector == 0 || l.sectorsPerCluster == 0) return std::nullopt;
  l.reserved = loadLe16(b + 14);
  l.fats = b[16];
  l.rootEntries = loadLe16(b + 17);
  l.sectorsPerFat = loadLe16(b + 22);
  // FAT32 as the program takes it: no 16-bit FAT size, no root area, and
  // clusters past FAT16's.
  if (l.sectorsPerFat == 0 && l.rootEntries == 0 && loadLe32(b + 36) != 0) {
    const uint64_t total = loadLe16(b + 19) != 0 ? loadLe16(b + 19) : loadLe32(b + 32);
    const uint64_t used = l.reserved + uint64_t{l.fats} * loadLe32(b + 36);
    const uint64_t clusters = total > used ? (total - used) / l.sectorsPerCluster : 0;
    // 65,525 is the fewest clusters a FAT32 volume may have; with fewer, the code goes on to the
    // 16-bit rules below. The Fat32Seed volume has 70,000 - 6 = 69,994 clusters, so its highest
    // cluster is 69,995.
    if (clusters >= 65525) {
      l.fat32 = true;
      l.sectorsPerFat = loadLe32(b + 36);
      l.rootCluster = loadLe32(b + 44);
      l.rootStart = l.dataStart = static_cast<uint32_t>(used);
      l.highest = static_cast<uint32_t>(std::min<uint64_t>(clusters + 1, 0x0FFFFFF6));
      return l;
    }
  }
  // The division rounds down: 33 entries at 128 bytes a sector give 1,056 / 128 = 8 sectors, so
  // the last entry falls outside the root area.
  l.rootSectors = l.rootEntries * 32 / l.bytesPerSector;
  const uint16_t fatSectors = static_cast<uint16_t>(l.fats * l.sectorsPerFat);
  l.rootStart = static_cast<uint16_t>(l.reserved + fatSectors);
  l.dataStart = l.rootStart + l.rootSectors;
  const uint16_t total16 = loadLe16(b + 19);
  if (total16 != 0) {
    // The cast lets an impossible total wrap: 3 sectors in all, less 4 reserved, 4 of FATs and 8
    // of root, give 65,523.
    const uint16_t data =
        static_cast<uint16_t>(total16 - l.reserved - fatSectors - static_cast<uint16_t>(l.rootSectors));
    l.highest = static_cast<uint16_t>(data / l.sectorsPerCluster + 1);
  } else {
    const uint32_t data = loadLe32(b + 32) - l.reserved - fatSectors - l.rootSectors;
    l.highest = static_cast<uint16_t>(data / l.sectorsPerCluster + 1);
  }
  l.fat12 = l.highest <= 0x0FF0;
  // A volume with too many clusters for FAT12 whose FAT is too small for two-byte entries is read
  // with 12-bit entries. A total that wrapped to some 65,000 clusters over a FAT of 2 sectors is
  // such a case.
  if (!l.fat12 && l.sectorsPerFat < (l.highest * 2 + l.bytesPerSector - 1) / l.bytesPerSector) l.fat12 = true;
  return l;
}

// Reads one entry of a FAT copy, counted from 0. An entry past the end of the copy or of the image
// gives an all-ones value; as that is not 0, the cluster counts as in use and not as free.
uint32_t FatEntry(const std::vector<uint8_t>& image, const Layout& l, uint32_t copy, uint32_t cluster) {
  const uint64_t base = uint64_t{l.reserved + copy * l.sectorsPerFat} * l.bytesPerSector;
  const uint64_t limit = base + uint64_t{l.sectorsPerFat} * l.bytesPerSector;
  if (l.fat32) {
    const uint64_t at = base + uint64_t{cluster} * 4;
    if (at + 4 > limit || at + 4 > image.size()) return 0x0FFFFFFF;
    return loadLe32(image.data() + at) & 0x0FFFFFFF;
  }
  if (l.fat12) {
    // Two 12-bit entries share three bytes: cluster 4 is the low 12 bits of the word at byte 6,
    // cluster 5 the high 12 bits of the word at byte 7.
    const uint64_t at = base + cluster * 3 / 2;
    if (at + 2 > limit || at + 2 > image.size()) return 0xFFFF;
    const uint16_t word = loadLe16(image.data() + at);
    const uint16_t v = (cluster & 1) ? word >> 4 : word & 0x0FFF;
    return v >= 0x0FF0 ? (v | 0xF000) : v;
  }
  const uint64_t at = base + uint64_t{cluster} * 2;
  if (at + 2 > limit || at + 2 > image.size()) return 0xFFFF;
  return loadLe16(image.data() + at);
}

uint64_t ClusterSector(const Layout& l, uint32_t cluster) {
  if (l.fat32) return l.dataStart + uint64_t{cluster - 2} * l.sectorsPerCluster;
  return l.dataStart + uint64_t{static_cast<uint16_t>(cluster - 2)} * l.sectorsPerCluster;
}

// What the tree of an image holds, by cluster.
struct Classes {
  std::vector<bool> file, directory;
  std::vector<std::vector<uint64_t>> directoryEntries;  // byte offsets of each directory's entries
};

// Follows the links of the first FAT copy until one leaves the range 2 to highest or comes back to
// a cluster already seen, so a cycle ends too. A first cluster of 0 gives an empty chain.
std::vector<uint32_t> ChainOf(const std::vector<uint8_t>& image, const Layout& l, uint32_t first) {
  std::vector<uint32_t> chain;
  std::vector<bool> seen(l.highest + 1, false);
  for (uint32_t c = first; c >= 2 && c <= l.highest && !seen[c]; c = FatEntry(image, l, 0, c)) {
    seen[c] = true;
    chain.push_back(c);
  }
  return chain;
}

// Walks the tree from the root with a work list, in which 0 stands for the root. The entered marks
// let each folder cluster in once, which ends the walk when folders loop back to a parent; a
// folder entry with cluster 0 is never queued, so a loop to the root ends as well.
Classes Classify(const std::vector<uint8_t>& image, const Layout& l) {
  Classes k;
  k.file.assign(l.highest + 1, false);
  k.directory.assign(l.highest + 1, false);
  std::vector<bool> entered(l.highest + 1, false);
  std::vector<uint32_t> pending = {0};
  while (!pending.empty()) {
    const uint32_t dir = pending.back();
    pending.pop_back();
    std::vector<uint64_t> offsets;
    if (dir == 0 && l.fat32) {
      for (uint32_t c : ChainOf(image, l, l.rootCluster))
        for (uint32_t i = 0; i < l.sectorsPerCluster * l.bytesPerSector / 32; ++i)
          offsets.push_back(ClusterSector(l, c) * l.bytesPerSector + i * 32);
    } else if (dir == 0) {
      for (uint32_t i = 0; i < l.rootEntries && i < l.rootSectors * l.bytesPerSector / 32; ++i)
        offsets.push_back(uint64_t{l.rootStart} * l.bytesPerSector + i * 32);
    } else {
      for (uint32_t c : ChainOf(image, l, dir))
        for (uint32_t i = 0; i < l.sectorsPerCluster * l.bytesPerSector / 32; ++i)
          offsets.push_back(ClusterSector(l, c) * l.bytesPerSector + i * 32);
    }
    std::vector<uint64_t> live;
    for (uint64_t at : offsets) {
      if (at + 32 > image.size()) break;
      const uint8_t* e = image.data() + at;
      if (e[0] == 0) break;
      // Deleted entries and long-name slots are kept too, because UnsoundSlots needs each entry in
      // its place; the entries from the first zero byte on are left out.
      live.push_back(at);
      // The 0x08 bit is set in volume labels and also in long-name slots (0x0F), so neither is
      // followed as a file.
      if (e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x08) != 0) continue;
      const uint32_t first = loadLe16(e + 26) | (l.fat32 ? uint32_t{loadLe16(e + 20)} << 16 : 0);
      const bool isDir = (e[11] & 0x10) != 0;
      for (uint32_t c : ChainOf(image, l, first)) (isDir ? k.directory : k.file)[c] = true;
      if (isDir && first >= 2 && first <= l.highest && !entered[first]) {
        entered[first] = true;
        pending.push_back(first);
      }
    }
    k.directoryEntries.push_back(live);
  }
  return k;
}

uint8_t Checksum(const uint8_t* shortEntry) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte of the name, modulo 256: a sum of 0x41
  // and a byte of 0x20 give 0x80 + 0x20 + 0x20 = 0xC0.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
  return sum;
}

uint8_t Log2(uint32_t v) {
  uint8_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

nk::test::FakeDos& FreshDos() {
  constexpr size_t kArenaBytes = size_t{2} << 20;
  constexpr int kRunsPerFake = 2048;
  static std::unique_ptr<nk::test::FakeDos> dos;
  static int runs = 0;
  // The first call makes the fake without counting; after that every 2,048th call replaces it, and
  // references from earlier calls end with the old one.
  if (!dos || ++runs % kRunsPerFake == 0) dos = std::make_unique<nk::test::FakeDos>(kArenaBytes);
  return *dos;
}

// Has to come before each run. It empties the files, so a backup file must be added afterwards, as
// RunRestoreOnce does, and it resets the program values, so those it sets itself come at the end.
void PrepareRun(nk::test::FakeDos& dos, const std::vector<uint8_t>& image) {
  // A run that ended fatally gave nothing back: the arena starts empty.
  Arena& memory = dos.Memory();
  memory = Arena(const_cast<uint8_t*>(memory.Start()), memory.Size(), 4096);
  ResetProgramValues(&dos);
  UseDosTexts();
  dos.currentDrive = 'H' - 'A';
  dos.files.clear();
  dos.drives.clear();
  dos.out.clear();
  dos.err.clear();
  dos.console.clear();
  dos.calls.clear();
  nk::test::FakeDrive drive;
  drive.sectors = image;
  if (const std::optional<Layout> l = LayoutOf(image)) {
    drive.bytesPerSector = static_cast<uint16_t>(l->bytesPerSector);
    drive.diskFree.ax = static_cast<uint16_t>(l->sectorsPerCluster);
    drive.diskFree.cx = static_cast<uint16_t>(l->bytesPerSector);
    // A FAT32 drive answers as the host's does: its cluster count cut to
    // what the words hold, 0 sectors per FAT.
    const uint32_t clusters = l->fat32 ? std::min<uint32_t>(l->highest - 1, 0xFFFE) : l->highest - 1;
    // Cluster numbers start at 2, so the count is one less than the highest. The FAT32 seed's
    // 69,994 clusters are cut to 65,534 here, and the parameter block below then gives 65,535 as
    // the highest cluster.
    drive.diskFree.dx = static_cast<uint16_t>(clusters);
    DriveParameterBlock dpb{};
    dpb[0] = 2;
    storeLe16(&dpb[0x02], static_cast<uint16_t>(l->bytesPerSector));
    dpb[0x04] = static_cast<uint8_t>(l->sectorsPerCluster - 1);
    dpb[0x05] = Log2(l->sectorsPerCluster);
    storeLe16(&dpb[0x06], static_cast<uint16_t>(l->reserved));
    dpb[0x08] = static_cast<uint8_t>(l->fats);
    storeLe16(&dpb[0x09], static_cast<uint16_t>(l->rootEntries));
    storeLe16(&dpb[0x0B], static_cast<uint16_t>(l->dataStart));
    storeLe16(&dpb[0x0D], static_cast<uint16_t>(l->fat32 ? clusters + 1 : l->highest));
    storeLe16(&dpb[0x0F], static_cast<uint16_t>(l->fat32 ? 0 : l->sectorsPerFat));
    storeLe16(&dpb[0x11], static_cast<uint16_t>(l->rootStart));
    dpb[0x17] = image[21];
    drive.dpb = dpb;
  }
  dos.drives['C'] = drive;
  dos.drives['H'] = nk::test::FakeDrive{};
  ProgramValues& p = Program();
  p.dos7Kernel = true;
  p.lockLevel = 2;
  p.currentPath = "C:\\";
  p.startDrive = 'C';
  p.backupFileName = kBackupPath;
  p.options.force = true;
}

int RunBackupOnce(nk::test::FakeDos& dos) {
  (void)dos;
  // A run that exits throws RunEnded, which carries the exit code out to here. RunBackup takes no
  // argument and works on the state PrepareRun set up, so dos has to be the fake that was prepared
  // last.
  try {
    RunBackup();
  } catch (const nk::test::RunEnded& end) {
    return end.code;
  }
  return -1;
}

int RunRestoreOnce(nk::test::FakeDos& dos, const std::vector<uint8_t>& backupFile) {
  dos.AddFile(kBackupPath, backupFile);
  Program().options.restore = true;
  try {
    RunRestore();
  } catch (const nk::test::RunEnded& end) {
    return end.code;
  }
  return -1;
}

int RunRescueOnce(nk::test::FakeDos& /*dos*/, bool checkVolume) {
  RescueRequest request;
  request.checkVolume = checkVolume;
  // Code page 437 holds ASCII as itself; the rest is left to the rules for
  // characters the code page cannot hold.
  request.codePage = [](char16_t c) { return c < 0x80 ? int{c} : -1; };
  try {
    RunRescue(request);
  } catch (const nk::test::RunEnded& end) {
    return end.code;
  }
  return -1;
}

const std::vector<uint8_t>& FixedImage() {
  static const std::vector<uint8_t> image = SeedTree(false).bytes();
  return image;
}

const std::vector<uint8_t>& FixedBackupFile() {
  // Uses a fake of its own, so the one from FreshDos is not touched. PrepareRun still resets the
  // shared program values, so a caller has to make its own PrepareRun after the first call of this
  // function, not before it.
  static const std::vector<uint8_t> file = [] {
    nk::test::FakeDos dos(size_t{2} << 20);
    PrepareRun(dos, SeedTree(true).bytes());
    RunBackupOnce(dos);
    return dos.files[kBackupPath].data;
  }();
  return file;
}

std::string GuardViolation(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  if (before.size() != after.size()) return "the image changed its size";
  if (before == after) return "";
  const std::optional<Layout> found = LayoutOf(before);
  if (!found) return "an image without a layout was written";
  const Layout& l = *found;
  // The marks come from the image before the run, so nothing the run wrote can widen what it was
  // allowed to change.
  const Classes k = Classify(before, l);
  const uint64_t fatStart = l.reserved, fatEnd = l.reserved + uint64_t{l.fats} * l.sectorsPerFat;
  for (uint64_t at = 0; at < before.size(); at += l.bytesPerSector) {
    const uint64_t end = std::min<uint64_t>(at + l.bytesPerSector, before.size());
    if (std::equal(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(end),
                   after.begin() + static_cast<long>(at)))
      continue;
    const uint64_t sector = at / l.bytesPerSector;
    // Only passed over here: the second loop checks the FAT copies entry by entry.
    if (sector >= fatStart && sector < fatEnd) continue;
    // FAT32: the FSInfo sector takes the free count after a chain grew.
    if (l.fat32 && sector == loadLe16(before.data() + 48) && sector != 0 && sector < l.reserved) continue;
    if (sector >= l.rootStart && sector < l.rootStart + l.rootSectors) continue;
    bool allowed = false;
    if (sector >= l.dataStart) {
      // With dataStart 16 and one sector per cluster, sector 21 is cluster 7. A cluster that a
      // file uses may not change even if a folder shares it, and neither may one that is in use
      // but was reached from no entry.
      const uint64_t c = (sector - l.dataStart) / l.sectorsPerCluster + 2;
      if (c <= l.highest)
        allowed = !k.file[c] && (k.directory[c] || FatEntry(before, l, 0, static_cast<uint32_t>(c)) == 0);
    }
    if (!allowed) return "sector " + std::to_string(sector) + " changed";
  }
  for (uint32_t copy = 0; copy < l.fats; ++copy)
    for (uint32_t c = 2; c <= l.highest; ++c) {
      // The first copy decides whether a cluster was in use, but each copy is compared with its
      // own earlier state, so copies that differed before the run may go on differing.
      const uint32_t was = FatEntry(before, l, 0, c);
      // A folder's chain may grow, which rewrites the entry of its last cluster and takes entries
      // that were free.
      if (k.directory[c] && !k.file[c]) continue;
      if (was == 0) continue;
      if (FatEntry(after, l, copy, c) != FatEntry(before, l, copy, c))
        return "FAT copy " + std::to_string(copy + 1) + " entry " + std::to_string(c) + " changed";
    }
  return "";
}

std::string UnsoundSlots(const std::vector<uint8_t>& image) {
  const std::optional<Layout> found = LayoutOf(image);
  if (!found) return "";
  const Classes k = Classify(image, *found);
  for (const std::vector<uint64_t>& entries : k.directoryEntries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const uint8_t* e = image.data() + entries[i];
      if (e[0] == 0xE5 || e[11] != 0x0F) continue;
      const uint32_t n = e[0] & 0x3F;
      // The first slot on the disk carries 0x40 and the number of slots: 0x42 at index 3 means
      // slots at 3 and 4 and the short entry at 5, which has to be in the list before it is read
      // below.
      if ((e[0] & 0xC0) != 0x40 || n == 0 || i + n >= entries.size())
        return "a slot that begins no sound group at offset " + std::to_string(entries[i]);
      const uint8_t* shortEntry = image.data() + entries[i + n];
      for (uint32_t k2 = 0; k2 < n; ++k2) {
        const uint8_t* s = image.data() + entries[i + k2];
        const uint8_t sequence = static_cast<uint8_t>((k2 == 0 ? 0x40 : 0) | (n - k2));
        if (s[0] != sequence || s[11] != 0x0F || s[12] != 0 || loadLe16(s + 26) != 0 ||
            s[13] != Checksum(shortEntry))
          return "an unsound slot at offset " + std::to_string(entries[i + k2]);
      }
      if (shortEntry[11] == 0x0F || shortEntry[0] == 0xE5)
        return "a group without its short entry at offset " + std::to_string(entries[i]);
      // Stops on the short entry; the loop's own step then goes past it.
      i += n;
    }
  }
  return "";
}

}  // namespace nk::fuzz
