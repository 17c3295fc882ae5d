// SPDX-License-Identifier: GPL-3.0-or-later
#include "lfn_reader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kit_entries.h"
#include "support/le.h"

namespace nk::test {
namespace {

// Reads a FAT volume out of an image file held in memory as one string and works out what a backup
// of its long names must contain. GeometryOf decodes the boot sector, Reader uses that geometry to
// follow FAT chains and fetch directory space, and Walk goes down the tree, handing the used
// entries of each directory to FindGroups and appending the result to the VolumeScan. The lookup
// and record functions then work on the scan alone, while CompareBackups works on two finished
// backup files. Functions that take an image path load the file afresh on each call, so they see
// its present state on disk.
constexpr uint32_t kEntry = 32;
constexpr uint8_t kSlotAttributes = 0x0F;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kLastSlot = 0x40;
constexpr size_t kMaxPath = 255;
constexpr size_t kMaxShown = 255;
// Name order of a slot's 13 UCS-2 characters.
constexpr int kCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const uint8_t* At(const std::string& bytes, uint64_t offset) {
  return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}

std::optional<FatGeometry> GeometryOf(const std::string& bytes, uint64_t offset) {
  if (bytes.size() < offset + 512) return std::nullopt;
  const uint8_t* b = At(bytes, offset);
  FatGeometry g;
  g.volumeOffset = offset;
  g.bytesPerSector = loadLe16(b + 0x0B);
  g.sectorsPerCluster = b[0x0D];
  g.reservedSectors = loadLe16(b + 0x0E);
  g.fatCount = b[0x10];
  g.rootEntries = loadLe16(b + 0x11);
  const uint32_t total16 = loadLe16(b + 0x13);
  // A zero 16-bit total means that the count stands in the 32-bit field instead.
  g.totalSectors = total16 != 0 ? total16 : loadLe32(b + 0x20);
  g.sectorsPerFat = loadLe16(b + 0x16);
  // FAT32: no 16-bit FAT size and no root area; the root is a chain.
  const bool fat32 = g.sectorsPerFat == 0 && g.rootEntries == 0 && loadLe32(b + 0x24) != 0;
  if (fat32) {
    g.sectorsPerFat = loadLe32(b + 0x24);
    g.rootCluster = loadLe32(b + 0x2C);
    g.fsInfoSector = loadLe16(b + 0x30);
  }
  const bool sectorSizeOk = g.bytesPerSector == 512 || g.bytesPerSector == 1024 ||
                            g.bytesPerSector == 2048 || g.bytesPerSector == 4096;
  // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, 6 & 5 is 4 and
  // fails.
  const bool clusterSizeOk =
      g.sectorsPerCluster != 0 && (g.sectorsPerCluster & (g.sectorsPerCluster - 1)) == 0;
  // These checks must come before the arithmetic below, which divides by the sector size and the
  // cluster size.
  if (!sectorSizeOk || !clusterSizeOk || g.fatCount == 0 || g.reservedSectors == 0 ||
      g.sectorsPerFat == 0 || (g.rootEntries == 0 && !fat32)) {
    return std::nullopt;
  }
  g.rootSector = g.reservedSectors + g.fatCount * g.sectorsPerFat;
  // The root area is rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512
  // bytes. With no root entries the term is 0, so on FAT32 the data area starts right at
  // rootSector.
  g.firstDataSector = g.rootSector + (g.rootEntries * kEntry + g.bytesPerSector - 1) / g.bytesPerSector;
  // Keeps the unsigned subtraction on the next line from wrapping round to a huge cluster count.
  if (g.firstDataSector >= g.totalSectors) return std::nullopt;
  g.clusterCount = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  // The cluster count decides the FAT width. The FAT32 layout is recognised earlier by its fields,
  // and here it must also have at least 65525 clusters; a 16-bit layout must have fewer.
  if (fat32) {
    if (g.clusterCount < 65525) return std::nullopt;
    g.fatBits = 32;
  } else if (g.clusterCount < 4085) {
    g.fatBits = 12;
  } else if (g.clusterCount < 65525) {
    g.fatBits = 16;
  } else {
    return std::nullopt;
  }
  return g;
}

// Holds references only, so both the image bytes and the geometry must outlive the Reader.
class Reader {
 public:
  Reader(const std::string& bytes, const FatGeometry& g) : bytes_(bytes), g_(g) {}

  // Returns the FAT entry of a cluster from the chosen copy, counted from 0. An entry that lies
  // past the end of the image reads as 0, which Chain takes as the end of the walk.
  uint32_t Fat(uint32_t cluster, int copy) const {
    const uint64_t fat =
        g_.volumeOffset + (uint64_t{g_.reservedSectors} + uint64_t{g_.sectorsPerFat} * copy) *
                              g_.bytesPerSector;
    if (g_.fatBits == 32) {
      const uint64_t at = fat + uint64_t{cluster} * 4;
      // Only the low 28 bits are the cluster number; the top four are reserved and masked away.
      return at + 4 <= bytes_.size() ? loadLe32(At(bytes_, at)) & 0x0FFFFFFF : 0;
    }
    if (g_.fatBits == 16) {
      const uint64_t at = fat + uint64_t{cluster} * 2;
      return at + 2 <= bytes_.size() ? loadLe16(At(bytes_, at)) : 0;
    }
    // FAT12 packs two entries into three bytes. Cluster 2 reads the pair at byte 3 and takes its
    // low 12 bits; cluster 3 reads the pair at byte 4 and takes its high 12 bits.
    const uint64_t at = fat + cluster + cluster / 2;
    if (at + 2 > bytes_.size()) return 0;
    const uint16_t pair = loadLe16(At(bytes_, at));
    return (cluster & 1) != 0 ? static_cast<uint16_t>(pair >> 4)
                              : static_cast<uint16_t>(pair & 0x0FFF);
  }

  std::vector<uint32_t> Chain(uint32_t first, int copy) const {
    std::vector<uint32_t> chain;
    // Valid cluster numbers run from 2 to clusterCount + 1, so the table needs two places more
    // than there are clusters to be indexed directly.
    std::vector<bool> seen(g_.clusterCount + 2, false);
    uint32_t c = first;
    // One step per cluster at most: a cycle in a damaged FAT ends the walk.
    while (c >= 2 && c <= g_.highestCluster() && !seen[c]) {
      seen[c] = true;
      chain.push_back(c);
      c = Fat(c, copy);
    }
    return chain;
  }

  // The directory's whole space, in on-disk order.
  std::string DirectoryBytes(uint32_t cluster) const {
    // Cluster 0 stands for the root. FAT32 keeps its root in an ordinary chain, so the number is
    // replaced here; on FAT12 and FAT16 it stays 0 and selects the fixed root area.
    if (cluster == 0 && g_.fatBits == 32) cluster = g_.rootCluster;
    if (cluster == 0) {
      const uint64_t at = g_.volumeOffset + uint64_t{g_.rootSector} * g_.bytesPerSector;
      return Slice(at, uint64_t{g_.rootEntries} * kEntry);
    }
    std::string out;
    for (uint32_t c : Chain(cluster, 0)) {
      // Cluster numbering starts at 2, so cluster 2 lies at firstDataSector. With 4 sectors per
      // cluster, cluster 5 starts 12 sectors further on.
      const uint64_t at =
          g_.volumeOffset +
          (uint64_t{g_.firstDataSector} + uint64_t{c - 2u} * g_.sectorsPerCluster) *
              g_.bytesPerSector;
      out += Slice(at, g_.clusterBytes());
    }
    return out;
  }

 private:
  // Always returns exactly `length` bytes, filling with zeros whatever the image does not hold.
  // Walk then sees those zeros as an end marker, and entry indexes stay in step with the chain.
  std::string Slice(uint64_t at, uint64_t length) const {
    if (at >= bytes_.size()) return std::string(length, '\0');
    std::string s = bytes_.substr(at, length);
    s.resize(length, '\0');
    return s;
  }

  const std::string& bytes_;
  const FatGeometry& g_;
};

uint8_t Byte(const std::string& entries, uint32_t index, int offset) {
  return static_cast<uint8_t>(entries[index * kEntry + static_cast<uint32_t>(offset)]);
}

bool IsSlot(const std::string& entries, uint32_t index) {
  return Byte(entries, index, 11) == kSlotAttributes;
}

// Rotates the sum right by one bit and adds the next byte, modulo 256. For "AB" the sum is 41h
// after the first letter; rotated it becomes A0h, and adding 42h gives E2h.
uint8_t ChecksumOf(const std::string& eleven) {
  uint8_t sum = 0;
  for (char c : eleven) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
  }
  return sum;
}

// The long-name groups of a directory's used entries.
std::vector<FoundGroup> FindGroups(const std::string& entries, uint32_t count) {
  std::vector<FoundGroup> groups;
  uint32_t pos = 0;
  while (pos < count) {
    const uint8_t first = Byte(entries, pos, 0);
    if (first == 0) break;
    if (first == kDeleted || !IsSlot(entries, pos) || (first & kLastSlot) == 0) {
      ++pos;
      continue;
    }
    const uint32_t start = pos;
    const uint32_t n = first & 0x3F;
    bool intact = true;
    // Slots must count down from N to 1. With N = 3 and slots 3, 2, 1 at entries 5 to 7, pos ends
    // at 8, the short entry. If entry 7 is not slot 1, pos stays at 7, the group is marked broken
    // and entry 7 is taken as its short entry.
    for (uint32_t k = n; k >= 1 && pos < count; --k) {
      if (IsSlot(entries, pos) && (Byte(entries, pos, 0) & 0x3F) == k) {
        ++pos;
      } else {
        intact = false;
        break;
      }
    }
    // A group whose short entry would lie past the end marker is not saved,
    // and the walk ends there. The saved run is N + 1 entries, cut at the end
    // marker when a broken group stands closer to it than that.
    if (pos >= count) break;
    // For a group at entry 10 with N = 3 that breaks at entry 11 in a directory of 12 used
    // entries, the run is min(4, 2) = 2 entries.
    const uint32_t run = std::min(n + 1, count - start);
    FoundGroup g;
    g.startIndex = start;
    g.shortIndex = pos;
    g.intact = intact && pos == start + n;
    g.raw = entries.substr(start * kEntry, run * kEntry);
    g.shortName = entries.substr(pos * kEntry, 11);
    std::u16string all;
    // The name is read from N entries from the group start, as many as the
    // directory holds, whatever they are; the start holds the name's end.
    const uint32_t nameEntries = std::min(n, count - start);
    // Slots lie on disk with the end of the name first, so they are read backwards: for two slots
    // at entries 4 and 5, entry 5 gives the first 13 characters.
    for (uint32_t i = 0; i < nameEntries; ++i) {
      const uint32_t slot = start + nameEntries - 1 - i;
      for (int offset : kCharOffsets) {
        all.push_back(static_cast<char16_t>(Byte(entries, slot, offset) |
                                            (Byte(entries, slot, offset + 1) << 8)));
      }
    }
    std::string shown;
    for (char16_t c : all) shown.push_back(static_cast<char>(c & 0xFF));
    // The limit is applied before the cut at 00h; 20 slots already give 260 characters. The cut
    // looks at low bytes only, so a character such as 0100h ends shownName while longName goes on
    // past it.
    if (shown.size() > kMaxShown) shown.resize(kMaxShown);
    shown = shown.substr(0, shown.find('\0'));
    g.shownName = shown;
    g.longName = all.substr(0, all.find(u'\0'));
    g.longNameUtf8 = kit::Ucs2ToUtf8(g.longName);
    const uint8_t sum = ChecksumOf(g.shortName);
    g.checksumOk = true;
    // Covers just the slots that were matched, up to but not including the short entry.
    for (uint32_t i = start; i < pos; ++i) {
      if (Byte(entries, i, 13) != sum) g.checksumOk = false;
    }
    groups.push_back(g);
    // The entry taken as the short entry is used up: even if it looks like a group start itself,
    // it does not open a new group.
    ++pos;
  }
  return groups;
}

// Cuts at the first space, even one inside the name, so "A B" becomes "A". MtoolsShortForm drops
// trailing spaces only.
std::string Trimmed(const std::string& bytes) { return bytes.substr(0, bytes.find(' ')); }

// The path component the backup appends for a subdirectory entry.
std::string BackupComponent(const std::string& entries, uint32_t index) {
  const std::string name = entries.substr(index * kEntry, 8);
  const std::string ext = entries.substr(index * kEntry + 8, 3);
  std::string out = Trimmed(name);
  if (ext != "   ") out += "." + Trimmed(ext);
  return out + "\\";
}

// The name mdir shows for an entry without a long name: case bits applied.
std::string MtoolsShortForm(const std::string& entries, uint32_t index) {
  std::string name = entries.substr(index * kEntry, 8);
  std::string ext = entries.substr(index * kEntry + 8, 3);
  // For a field of nothing but spaces the search returns npos, and npos + 1 wraps to 0, which
  // gives an empty string.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  ext = ext.substr(0, ext.find_last_not_of(' ') + 1);
  const uint8_t flags = Byte(entries, index, 12);
  auto lower = [](std::string& s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  };
  if ((flags & 0x08) != 0) lower(name);
  if ((flags & 0x10) != 0) lower(ext);
  return ext.empty() ? name : name + "." + ext;
}

// Records one directory, then recurses into its subdirectories in entry order, so a parent always
// comes before its children in the scan. Cluster 0 means the root on every FAT width.
void Walk(const Reader& reader, VolumeScan& scan, uint32_t cluster, const std::string& path,
          const std::string& mtoolsPath, int depth, int maxDepth) {
  FoundDirectory dir;
  dir.path = path;
  dir.mtoolsPath = mtoolsPath;
  dir.firstCluster = cluster;
  dir.depth = depth;
  if (cluster != 0) dir.chain = reader.Chain(cluster, 0);
  if (cluster == 0 && scan.geometry.fatBits == 32) dir.chain = reader.Chain(scan.geometry.rootCluster, 0);
  const std::string space = reader.DirectoryBytes(cluster);
  dir.capacity = static_cast<uint32_t>(space.size() / kEntry);
  // Counting stops at the first entry whose first byte is 0, or at capacity when the space is
  // full. What lies behind that marker is ignored.
  uint32_t used = 0;
  while (used < dir.capacity && space[used * kEntry] != '\0') ++used;
  dir.usedEntries = used;
  dir.entries = space.substr(0, used * kEntry);
  dir.groups = FindGroups(dir.entries, used);
  scan.directories.push_back(dir);

  // This must be a copy: the recursion below appends to scan.directories, and a reallocation would
  // leave a reference into it dangling.
  const std::vector<FoundGroup> groups = scan.directories.back().groups;
  for (uint32_t i = 0; i < used; ++i) {
    const uint8_t first = Byte(space, i, 0);
    const uint8_t attributes = Byte(space, i, 11);
    // Bit 08h marks a volume label, and it is also set in the 0Fh of a long-name slot, so one test
    // drops both.
    const bool live = first != kDeleted && (attributes & 0x08) == 0;
    // Skipping names that begin with a dot leaves out "." and "..", which would lead back to this
    // directory and its parent.
    if (!live || (attributes & 0x10) == 0 || first == '.') continue;
    if (depth >= maxDepth) {
      scan.depthLimitHit = true;
      continue;
    }
    std::string childPath = path + BackupComponent(space, i);
    // The limit of 255 lets the path length fit the single length byte that ExpectedRecord writes.
    if (childPath.size() > kMaxPath) childPath.resize(kMaxPath);
    std::string component = MtoolsShortForm(space, i);
    for (const auto& g : groups) {
      // A long name replaces the short form only if its group is complete and its checksums match.
      // Broken groups still count for the backup, but do not name the directory here.
      if (g.shortIndex == i && g.intact && g.checksumOk) component = g.longNameUtf8;
    }
    const std::string childMtools = (mtoolsPath == "/" ? "/" : mtoolsPath + "/") + component;
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(space.data()) + i * kEntry;
    // Bytes 20 and 21 hold the high half of the first cluster on FAT32 only; on the smaller widths
    // they are left out of the number.
    const uint32_t high = scan.geometry.fatBits == 32 ? uint32_t{loadLe16(entry + 20)} << 16 : 0;
    Walk(reader, scan, high | loadLe16(entry + 26), childPath, childMtools, depth + 1, maxDepth);
  }
}

}  // namespace

std::optional<FatGeometry> ReadGeometry(const std::string& image, uint64_t offset) {
  return GeometryOf(ReadWholeFile(image), offset);
}

VolumeScan ScanVolume(const std::string& image, uint64_t offset, int maxDepth) {
  VolumeScan scan;
  const std::string bytes = ReadWholeFile(image);
  const auto geometry = GeometryOf(bytes, offset);
  if (!geometry) {
    scan.problem = "no FAT12/FAT16 boot sector at offset " + std::to_string(offset);
    return scan;
  }
  scan.geometry = *geometry;
  Reader reader(bytes, scan.geometry);
  Walk(reader, scan, 0, "\\", "/", 0, maxDepth);
  scan.ok = true;
  return scan;
}

// The pointer leads into scan.directories, so it is valid only while the scan lives and its list
// is unchanged. If several directories share a path, the first in walk order is returned.
const FoundDirectory* FindScanned(const VolumeScan& scan, const std::string& path) {
  for (const auto& d : scan.directories) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

std::string BackupPathOf(const VolumeScan& scan, const std::string& mtoolsPath) {
  for (const auto& d : scan.directories) {
    if (d.mtoolsPath == mtoolsPath) return d.path;
  }
  return "";
}

// A directory without groups still gets a record, with a count of 0. Groups with 2 slots and 1
// slot, both intact, give 3 + 2 = 5 entries, and the count bytes are 05h 00h.
std::string ExpectedRecord(const FoundDirectory& dir) {
  std::string raw;
  for (const auto& g : dir.groups) raw += g.raw;
  const auto count = static_cast<uint16_t>(raw.size() / kEntry);
  std::string record(1, static_cast<char>(dir.path.size()));
  record += dir.path;
  record.push_back(static_cast<char>(count & 0xFF));
  record.push_back(static_cast<char>(count >> 8));
  return record + raw;
}

std::string ExpectedBackup(const VolumeScan& scan, const std::string& startPath) {
  std::string file;
  for (const auto& d : scan.directories) {
    // This is a plain prefix test. Because directory paths end in a backslash, starting at "\SUB\"
    // does not take in "\SUBWAY\".
    if (d.path.compare(0, startPath.size(), startPath) == 0) file += ExpectedRecord(d);
  }
  return file;
}

namespace {

struct RecordView {
  std::string path;
  uint16_t count = 0;
  std::string entries;
  bool whole = false;  // the file held the complete record
};

// Cuts a backup file into records, each 1 + path length + 2 + count * 32 bytes long: path "\" with
// 2 entries takes 68 bytes. A file that ends early still yields its last record, with `whole`
// false and the count left at 0 if its two bytes are not there.
std::vector<RecordView> SplitRecords(const std::string& file) {
  std::vector<RecordView> records;
  size_t at = 0;
  while (at < file.size()) {
    RecordView r;
    const size_t length = static_cast<uint8_t>(file[at]);
    r.path = file.substr(at + 1, length);
    if (at + 3 + length <= file.size()) {
      r.count = loadLe16(reinterpret_cast<const uint8_t*>(file.data()) + at + 1 + length);
    }
    const size_t entries = at + 3 + length;
    // The test is needed because substr throws when its start lies beyond the end of the string.
    r.entries = entries < file.size() ? file.substr(entries, size_t{r.count} * kEntry) : "";
    r.whole = entries + size_t{r.count} * kEntry <= file.size();
    records.push_back(r);
    at = entries + size_t{r.count} * kEntry;
  }
  return records;
}

}  // namespace

std::string CompareBackups(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto want = SplitRecords(expected), got = SplitRecords(actual);
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i >= got.size()) return "record " + std::to_string(i) + " (" + want[i].path + ") missing";
    if (i >= want.size()) return "record " + std::to_string(i) + " (" + got[i].path + ") extra";
    const RecordView& w = want[i];
    const RecordView& g = got[i];
    if (w.path != g.path) return "record " + std::to_string(i) + ": path " + g.path + ", expected " + w.path;
    if (w.count != g.count) {
      return "record " + std::to_string(i) + " (" + w.path + "): " + std::to_string(g.count) +
             " entries, expected " + std::to_string(w.count);
    }
    if (w.entries != g.entries || w.whole != g.whole) {
      for (size_t e = 0; e * kEntry < w.entries.size(); ++e) {
        // The loop moves on only after an equal entry, so the start position never passes the end
        // of the shorter string, where compare would throw.
        if (w.entries.compare(e * kEntry, kEntry, g.entries, e * kEntry, kEntry) != 0) {
          return "record " + std::to_string(i) + " (" + w.path + "): entry " + std::to_string(e) +
                 " differs";
        }
      }
      return "record " + std::to_string(i) + " (" + w.path + ") cut short";
    }
  }
  return "files differ in length: " + std::to_string(actual.size()) + " bytes, expected " +
         std::to_string(expected.size());
}

// Compares the full size of each further copy with the first. With a single FAT there is nothing
// to compare and the result is true. The message counts copies from 1, so index 1 is reported as
// copy 2.
bool FatCopiesEqual(const std::string& image, uint64_t offset, std::string* detail) {
  const std::string bytes = ReadWholeFile(image);
  const auto g = GeometryOf(bytes, offset);
  if (!g) {
    if (detail != nullptr) *detail = "no FAT boot sector";
    return false;
  }
  const uint64_t size = uint64_t{g->sectorsPerFat} * g->bytesPerSector;
  const uint64_t first = offset + uint64_t{g->reservedSectors} * g->bytesPerSector;
  for (uint32_t copy = 1; copy < g->fatCount; ++copy) {
    for (uint64_t i = 0; i < size; ++i) {
      if (bytes[first + i] != bytes[first + copy * size + i]) {
        if (detail != nullptr) {
          *detail = "FAT copy " + std::to_string(copy + 1) + " differs from the first at byte " +
                    std::to_string(i);
        }
        return false;
      }
    }
  }
  return true;
}

std::vector<uint32_t> ReadChain(const std::string& image, const FatGeometry& geometry,
                                uint32_t first, int copy) {
  const std::string bytes = ReadWholeFile(image);
  return Reader(bytes, geometry).Chain(first, copy);
}

std::string LowBytesOfUtf8(const std::string& utf8) {
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. C3h A9h has
    // one following byte: 3 shifted left by 6, plus 29h, is E9h. E2h 82h ACh gives 20ACh, of which
    // ACh is kept.
    const size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
    }
    out.push_back(static_cast<char>(code & 0xFF));
    i += extra + 1;
  }
  return out;
}

}  // namespace nk::test
