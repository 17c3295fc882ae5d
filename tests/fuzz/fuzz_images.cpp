// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz_images.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "fuzz_volume.h"
#include "kit_entries.h"
#include "support/le.h"

namespace nk::fuzz {

namespace {

// The base layout of the seeds. Its 32 root entries of 32 bytes fill 1,024 bytes, which is 8
// sectors of 128; with the 4 reserved sectors that leaves at most 148 of the 160 for the FATs and
// the clusters. A cluster number like 0x0F00 (3,840) therefore lies outside the volume.
kit::FatParams SeedParams() {
  kit::FatParams p;
  p.fatBits = 12;
  // Small sectors keep the images small, so that the fuzzer runs fast; a
  // cluster of four entries makes every directory a chain.
  p.bytesPerSector = 128;
  p.sectorsPerCluster = 1;
  p.reservedSectors = 4;
  p.fatCount = 2;
  p.rootEntries = 32;
  p.totalSectors = 160;
  p.media = 0xF8;
  return p;
}

struct Tree {
  kit::FatImage image{SeedParams()};
  uint16_t readme = 0, sub = 0, note = 0, deep = 0;
};

// Builds the same files and folders either way; an empty long name leaves an entry without slots.
// With long names SUB holds 21 entries (two dot entries, seven 8.3 entries and two slots for each
// of the six named files), which is six clusters of four; without them it holds 9, which is three.
Tree MakeTree(bool longNames, const kit::FatParams& params = SeedParams()) {
  Tree t{kit::FatImage(params)};
  auto name = [&](const char16_t* n) { return longNames ? std::u16string_view(n) : std::u16string_view(); };
  t.readme = t.image.AddFile(t.image.Root(), "README.TXT", "hello", name(u"Read me please.txt"));
  t.image.AddFile(t.image.Root(), "PLAIN.TXT", "plain");
  const kit::Dir sub = t.image.AddDirectory(t.image.Root(), "SUB", name(u"Sub folder"));
  t.sub = sub.cluster;
  const char16_t* alpha[] = {u"Alpha file number 1.txt", u"Alpha file number 2.txt",
                             u"Alpha file number 3.txt", u"Alpha file number 4.txt",
                             u"Alpha file number 5.txt"};
  for (int k = 0; k < 5; ++k) t.image.AddFile(sub, "A" + std::to_string(k + 1) + ".TXT", "a", name(alpha[k]));
  // At 128 bytes a cluster, 600 bytes take five clusters, so t.note + 1 is a middle link of the
  // chain; the damages that write to that entry rely on it.
  t.note = t.image.AddFile(sub, "NOTE.TXT", std::string(600, 'n'), name(u"A longer note.txt"));
  const kit::Dir deep = t.image.AddDirectory(sub, "DEEP");
  t.deep = deep.cluster;
  t.image.AddFile(deep, "FILE.TXT", "deep", name(u"A file deep down in the tree.txt"));
  return t;
}

// Makes only the entry: nothing is allocated and the cluster's contents stay as they are, so a
// damage can point a folder name at a cluster in use, at 0 or past the end of the volume.
kit::Entry DirectoryEntry(const char* name, uint16_t cluster) {
  kit::ShortEntryFields fields = kit::FatImage::DirectoryFields();
  fields.firstCluster = cluster;
  return kit::MakeShortEntry(kit::MakeShortName(name), fields);
}

// The numbers of a directory's live 8.3 entries, dot entries left out.
std::vector<uint32_t> ShortEntriesOf(kit::FatImage& image, kit::Dir dir) {
  std::vector<uint32_t> found;
  for (uint32_t i = 0; i < image.NextIndex(dir); ++i) {
    const uint8_t* e = image.EntryAt(dir, i);
    if (e[0] != 0 && e[0] != 0xE5 && e[0] != '.' && e[11] != 0x0F) found.push_back(i);
  }
  return found;
}

// What 8.3-only tools leave for the rescue: SUB sorted, README.TXT moved
// into SUB, SUB compacted over its old tail.
void SortSub(Tree& t) {
  // Rotates the 8.3 entries one place towards the front and leaves the long-name slots where they
  // are: A1, A2 ... NOTE, DEEP becomes A2 ... NOTE, DEEP, A1. In the tree with long names each
  // group then stands before an entry whose name it does not match.
  const kit::Dir sub{t.sub};
  const std::vector<uint32_t> at = ShortEntriesOf(t.image, sub);
  if (at.size() < 2) return;
  kit::Entry first{};
  std::copy_n(t.image.EntryAt(sub, at.front()), 32, first.begin());
  for (size_t k = 0; k + 1 < at.size(); ++k) std::copy_n(t.image.EntryAt(sub, at[k + 1]), 32, t.image.EntryAt(sub, at[k]));
  std::copy_n(first.begin(), 32, t.image.EntryAt(sub, at.back()));
}

// Takes the root's first 8.3 entry, which is README.TXT because MakeTree adds it first. The file
// keeps its cluster and only the entry moves; any long-name slots stay behind in the root.
void MoveReadme(Tree& t) {
  const std::vector<uint32_t> at = ShortEntriesOf(t.image, t.image.Root());
  if (at.empty()) return;
  kit::Entry moved{};
  std::copy_n(t.image.EntryAt(t.image.Root(), at.front()), 32, moved.begin());
  t.image.AppendEntry(kit::Dir{t.sub}, moved);
  // Marked deleted only after the copy, since 0xE5 replaces the first character of the name.
  t.image.EntryAt(t.image.Root(), at.front())[0] = 0xE5;
}

// Packs the 8.3 entries together behind the two dot entries. With long names the seven live
// entries, the last of them at 20, go to places 2 to 8, the end mark goes to 9, and the old
// contents of 10 to 20 remain behind it.
void CompactSub(Tree& t) {
  const kit::Dir sub{t.sub};
  const std::vector<uint32_t> at = ShortEntriesOf(t.image, sub);
  std::vector<kit::Entry> live;
  for (uint32_t i : at) {
    kit::Entry e{};
    std::copy_n(t.image.EntryAt(sub, i), 32, e.begin());
    live.push_back(e);
  }
  uint32_t next = 2;
  for (const kit::Entry& e : live) t.image.PutEntry(sub, next++, e);
  t.image.PutEntry(sub, next, kit::Entry{});
}

// A FAT32 volume whose parameter block claims 69,994 clusters of 128 bytes
// while its FAT of two sectors holds 64 entries and the image ends after the
// clusters in use: small enough to fuzz, with the FAT32 root chain, the
// entries' high words (0 here) and 28-bit entries to mutate. A restore's
// check refuses it (its FAT is too small); a backup walks it.
class Fat32Seed {
 public:
  static constexpr uint32_t kBytesPerSector = 128, kReserved = 2, kFatSectors = 2, kFats = 2;
  static constexpr uint32_t kDataSector = kReserved + kFats * kFatSectors;
  static constexpr uint32_t kPerCluster = kBytesPerSector / 32;

  // Puts the boot sector at 0, the FAT copies at sectors 2 and 4 and the clusters from sector 6.
  // The fields not set below stay 0, among them the 16-bit root count, total and FAT size, which
  // LayoutOf needs to see as 0 to take the volume as FAT32.
  explicit Fat32Seed(uint32_t clusters) : bytes_((kDataSector + clusters) * kBytesPerSector, 0) {
    uint8_t* b = bytes_.data();
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    storeLe16(b + 11, kBytesPerSector);
    b[13] = 1;
    storeLe16(b + 14, kReserved);
    b[16] = kFats;
    b[21] = 0xF8;
    storeLe32(b + 32, 70000);
    storeLe32(b + 36, kFatSectors);
    storeLe32(b + 44, 2);  // the root's first cluster
    storeLe16(b + 48, 1);  // FSInfo (too small a sector to be written)
    b[0x42] = 0x29;
    storeLe32(b + 0x43, 0x19980625);
    std::memcpy(b + 0x47, "WIN98      ", 11);
    std::memcpy(b + 0x52, "FAT32   ", 8);
    SetFat(0, 0x0FFFFFF8);
    SetFat(1, 0x0FFFFFFF);
  }

  // Writes all copies so that they agree. A copy of two sectors has room for clusters 0 to 63; a
  // greater number would land in the next copy or in the clusters behind it.
  void SetFat(uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < kFats; ++copy)
      storeLe32(bytes_.data() + (kReserved + copy * kFatSectors) * kBytesPerSector + cluster * 4, value);
  }

  // A new chain of `clusters` clusters; its first.
  uint32_t Chain(uint32_t clusters) {
    // Clusters are handed out in one unbroken run, so callers can reach the later ones by adding
    // to the first. Chain(3) on a new volume links 2 to 3 and 3 to 4, ends at 4 and leaves next_
    // at 5.
    const uint32_t first = next_;
    for (uint32_t k = 0; k < clusters; ++k) SetFat(first + k, k + 1 < clusters ? first + k + 1 : 0x0FFFFFFF);
    next_ += clusters;
    return first;
  }
  uint8_t* ClusterBytes(uint32_t c) { return bytes_.data() + (kDataSector + c - 2) * kBytesPerSector; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t next_ = 2;
};

std::vector<uint8_t> MakeFat32Seed(bool longNames) {
  Fat32Seed v(16);
  auto entry = [](const char* name, uint8_t attributes, uint32_t cluster, uint32_t size) {
    kit::ShortEntryFields fields;
    fields.attributes = attributes;
    fields.firstCluster = static_cast<uint16_t>(cluster);
    fields.fileSize = size;
    return kit::MakeShortEntry(kit::MakeShortName(name), fields);
  };
  auto add = [&](std::vector<kit::Entry>& dir, const char16_t* longName, const kit::Entry& shortEntry) {
    const std::vector<kit::Entry> group =
        longNames && longName != nullptr ? kit::MakeGroup(longName, shortEntry) : std::vector<kit::Entry>{shortEntry};
    dir.insert(dir.end(), group.begin(), group.end());
  };
  // The root's chain takes clusters 2 to 4, its folders and files follow.
  const uint32_t root = v.Chain(3), sub = v.Chain(2), deep = v.Chain(2);
  const uint32_t readme = v.Chain(1), deepFile = v.Chain(1);
  std::vector<kit::Entry> rootEntries = {kit::MakeVolumeLabel("WIN98")};
  add(rootEntries, u"Read me please.txt", entry("README.TXT", kit::attr::kArchive, readme, 5));
  add(rootEntries, nullptr, entry("PLAIN.TXT", kit::attr::kArchive, 0, 0));
  add(rootEntries, u"Program Files", entry("PROGRA~1", kit::attr::kDirectory, sub, 0));
  // The dot-dot entry of a folder in the root holds 0, even though a FAT32 root has a cluster of
  // its own.
  std::vector<kit::Entry> subEntries = {entry(".", kit::attr::kDirectory, sub, 0),
                                        entry("..", kit::attr::kDirectory, 0, 0)};
  add(subEntries, u"Internet Explorer", entry("INTERN~1", kit::attr::kDirectory, deep, 0));
  std::vector<kit::Entry> deepEntries = {entry(".", kit::attr::kDirectory, deep, 0),
                                         entry("..", kit::attr::kDirectory, sub, 0)};
  add(deepEntries, u"A file deep down in the tree.txt", entry("AFILED~1.TXT", kit::attr::kArchive, deepFile, 4));
  // Spreads the entries over a chain, four to a cluster: entry 5 goes to cluster first + 1 at byte
  // 32. Entries past the given clusters would be dropped, but even with long names the root has 7
  // for 12 places and the two folders have 5 and 6 for 8 places each.
  auto put = [&](uint32_t first, const std::vector<kit::Entry>& entries, uint32_t clusters) {
    for (size_t i = 0; i < entries.size() && i < size_t{clusters} * Fat32Seed::kPerCluster; ++i)
      std::memcpy(v.ClusterBytes(first + static_cast<uint32_t>(i / Fat32Seed::kPerCluster)) +
                      i % Fat32Seed::kPerCluster * 32,
                  entries[i].data(), 32);
  };
  put(root, rootEntries, 3);
  put(sub, subEntries, 2);
  put(deep, deepEntries, 2);
  std::memcpy(v.ClusterBytes(readme), "hello", 5);
  std::memcpy(v.ClusterBytes(deepFile), "deep", 4);
  return v.bytes();
}

}  // namespace

kit::FatImage SeedTree(bool longNames) { return MakeTree(longNames).image; }

std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedImages() {
  using Damage = std::function<void(Tree&)>;
  // Each damage edits a finished tree, so it can aim at the clusters recorded in it. SUB's last
  // cluster is looked up through Chain because the length of that chain depends on the long names.
  const std::vector<std::pair<std::string, Damage>> damages = {
      {"sound", [](Tree&) {}},
      {"fat-copies-differ", [](Tree& t) { t.image.SetFatIn(1, 100, 0x0FFF); }},
      {"cross-linked", [](Tree& t) { t.image.SetFat(t.sub, t.note); }},
      {"directory-into-file", [](Tree& t) { t.image.SetFat(t.image.Chain(t.sub).back(), t.readme); }},
      {"chain-into-free", [](Tree& t) { t.image.SetFat(static_cast<uint16_t>(t.note + 1), 100); }},
      {"chain-out-of-volume", [](Tree& t) { t.image.SetFat(static_cast<uint16_t>(t.note + 1), 0x0F00); }},
      {"chain-cycle", [](Tree& t) { t.image.SetFat(static_cast<uint16_t>(t.note + 1), t.note); }},
      {"directory-cycle", [](Tree& t) { t.image.SetFat(t.sub, t.sub); }},
      {"bad-cluster-in-chain", [](Tree& t) { t.image.SetFat(t.note, t.image.BadCluster()); }},
      {"bad-dot-dot", [](Tree& t) { t.image.PutEntry(kit::Dir{t.deep}, 1, DirectoryEntry("..", t.note)); }},
      {"missing-dot",
       [](Tree& t) { t.image.PutEntry(kit::Dir{t.sub}, 0, kit::MakeShortEntry(kit::MakeShortName("X"))); }},
      {"loop-to-root", [](Tree& t) { t.image.AppendEntry(kit::Dir{t.sub}, DirectoryEntry("LOOP", 0)); }},
      {"loop-to-parent",
       [](Tree& t) { t.image.AppendEntry(kit::Dir{t.deep}, DirectoryEntry("LOOP", t.sub)); }},
      {"directory-twice",
       [](Tree& t) { t.image.AppendEntry(t.image.Root(), DirectoryEntry("TWIN", t.sub)); }},
      {"directory-beyond-volume",
       [](Tree& t) { t.image.AppendEntry(t.image.Root(), DirectoryEntry("FAR", 0x0F00)); }},
      {"root-count-lies", [](Tree& t) { storeLe16(t.image.bytes().data() + 17, 64); }},
      {"root-count-odd", [](Tree& t) { storeLe16(t.image.bytes().data() + 17, 33); }},
      {"total-past-image", [](Tree& t) { storeLe16(t.image.bytes().data() + 19, 400); }},
      {"total-wraps", [](Tree& t) { storeLe16(t.image.bytes().data() + 19, 3); }},
      {"fat-too-short", [](Tree& t) { storeLe16(t.image.bytes().data() + 22, 0); }},
      {"one-fat-copy", [](Tree& t) { t.image.bytes()[16] = 1; }},
      {"sorted", SortSub},
      {"moved", MoveReadme},
      {"compacted", CompactSub},
      {"old-entries-after-end",
       [](Tree& t) {
         kit::Entry old = kit::MakeShortEntry(kit::MakeShortName("OLD.TXT"));
         storeLe16(old.data() + 26, 0x0F00);
         // DEEP has 3 live entries, or 6 with long names, so entry 10 lies behind them: it names a
         // cluster outside the volume without being part of the directory.
         t.image.PutEntry(kit::Dir{t.deep}, 10, old);
       }},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (bool longNames : {false, true})
    for (const auto& [name, damage] : damages) {
      // A new tree for each seed, as the damage changes it in place.
      Tree t = MakeTree(longNames);
      damage(t);
      seeds.emplace_back(name + (longNames ? "-long" : ""), t.image.bytes());
    }
  std::vector<uint8_t> cut = MakeTree(false).image.bytes();
  cut.resize(cut.size() / 2);
  seeds.emplace_back("cut-short", cut);
  kit::FatParams wide = SeedParams();
  // 2,048 entries take 65,536 bytes, one more than 16 bits can count. They fill 512 sectors of
  // 128, so the total has to grow as well.
  wide.rootEntries = 2048;
  wide.totalSectors = 700;
  seeds.emplace_back("root-2048", MakeTree(false, wide).image.bytes());
  kit::FatParams bigSectors = SeedParams();
  bigSectors.bytesPerSector = 2048;
  bigSectors.reservedSectors = 1;
  bigSectors.totalSectors = 30;
  seeds.emplace_back("sectors-2048", MakeTree(false, bigSectors).image.bytes());
  seeds.emplace_back("fat32", MakeFat32Seed(false));
  seeds.emplace_back("fat32-long", MakeFat32Seed(true));
  return seeds;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedBackupFiles() {
  const std::vector<uint8_t>& whole = FixedBackupFile();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {{"backup", whole}};
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  seeds.emplace_back("cut", cut);
  // The first slot of the first group (after the root record's path and
  // count) with its checksum, type and cluster field damaged in turn.
  const size_t firstEntry = 1 + whole[0] + 2;
  for (const auto& [name, offset] : std::vector<std::pair<std::string, size_t>>{
           {"checksum", 13}, {"slot-type", 12}, {"slot-cluster", 26}, {"sequence", 0}}) {
    std::vector<uint8_t> damaged = whole;
    // A non-zero mask changes the byte whatever it was: a sequence of 0x42 becomes 0x63. If the
    // backup is too short to hold the offset, the seed stays equal to the whole file.
    if (firstEntry + offset < damaged.size()) damaged[firstEntry + offset] ^= 0x21;
    seeds.emplace_back(name, damaged);
  }
  std::vector<uint8_t> huge = whole;
  // The count now claims 65,535 entries; the size test ensures that both of its bytes are inside
  // the file.
  if (whole.size() > 1 + whole[0] + 2) storeLe16(huge.data() + 1 + whole[0], 0xFFFF);
  seeds.emplace_back("count-too-large", huge);
  return seeds;
}

}  // namespace nk::fuzz
