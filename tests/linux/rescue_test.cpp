// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue on volumes damaged as 8.3-only tools damage them, laid out by
// the image kit: a sort that leaves the slots behind, an 8.3-only move or
// copy and delete, a compacted directory with its old tail, a directory
// moved to new clusters. The names whose evidence is left come back, nothing
// else changes, fsck.fat finds no new kind of fault, and a second run finds
// nothing more. A name that the evidence does not prove is never written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"
#include "lfn_reader.h"

namespace nk::test {
namespace {

using kit::Dir;
using kit::Entry;
using kit::FatImage;
using kit::FatParams;

// Passed as the environment of the program's runs, so that names such as Größe reach and leave it
// in UTF-8, the form the tests compare.
const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// The text depends on the name, so that files whose data got mixed up would no longer compare
// equal.
std::string Contents(const std::string& name) { return "the contents of " + name + "\n"; }

// A file with a long name whose 8.3 name is its Windows alias; its short
// entry's number in the directory.
uint32_t AddNamed(FatImage& image, Dir dir, const std::u16string& longName, int number = 1) {
  // The number becomes the alias's tail: "My Letters from 1996.doc" with 1 gives MYLETT~1.DOC.
  // Names of one directory that shorten alike need different numbers, or their aliases would
  // collide.
  const std::string alias = kit::ShortAlias(longName, number);
  image.AddFile(dir, alias, Contents(alias), longName);
  // A long name's slots stand in front of its 8.3 entry, so the entry added last is the 8.3 one.
  return image.NextIndex(dir) - 1;
}

// Gives a copy, not a pointer into the image, so a caller can hold several entries while it
// overwrites the places they came from.
Entry EntryOf(FatImage& image, Dir dir, uint32_t index) {
  Entry e{};
  std::memcpy(e.data(), image.EntryAt(dir, index), 32);
  return e;
}

// Overwrites a place in use and nothing around it: slots in front of the place stay, which is how
// the layouts part a group from its 8.3 entry.
void Put(FatImage& image, Dir dir, uint32_t index, const Entry& e) { std::memcpy(image.EntryAt(dir, index), e.data(), 32); }

// fsck.fat's complaints by kind: each line that does not begin with a blank,
// but for its version and summary lines, cut before its first quote.
std::map<std::string, int> Complaints(const FsckReport& report) {
  std::map<std::string, int> kinds;
  std::istringstream in(report.run.out + report.run.err);
  for (std::string line; std::getline(in, line);) {
    // Indented lines hold the details of the complaint above them, so counting them too would make
    // kinds out of file names.
    if (line.empty() || line[0] == ' ' || line.rfind("fsck.fat", 0) == 0 || line.find(" files, ") != std::string::npos ||
        line.rfind("Leaving", 0) == 0 || line.rfind("Perform", 0) == 0)
      continue;
    // The cut comes at the first quote, slash or digit, so complaints that differ only in a path
    // or a number count as one kind. A line with none of these is kept whole, since substr takes
    // npos as "to the end".
    const size_t quote = line.find_first_of("\"/0123456789");
    ++kinds[line.substr(0, quote)];
  }
  return kinds;
}

// The live 8.3 entries of every directory, in order: what a rescue must not
// change (the slots in front of them aside).
std::map<std::string, std::vector<std::string>> ShortEntries(const std::string& image) {
  // The whole 32 bytes are kept, so a changed cluster, size or date shows as well as a changed
  // name. Places are not kept, only the order: a rescue may shift entries to make room for slots.
  std::map<std::string, std::vector<std::string>> out;
  const VolumeScan scan = ScanVolume(image);
  for (const FoundDirectory& d : scan.directories) {
    auto& list = out[d.path];
    for (uint32_t i = 0; i < d.usedEntries; ++i) {
      const std::string e = d.entries.substr(i * 32, 32);
      // E5h in the first byte marks a deleted entry and attribute 0Fh a long-name slot. Both may
      // change in a rescue, so neither is compared.
      if (static_cast<uint8_t>(e[0]) == 0xE5 || static_cast<uint8_t>(e[11]) == 0x0F) continue;
      list.push_back(e);
    }
  }
  return out;
}

// The long names mdir shows: "dir path|8.3 name" -> long name.
std::map<std::string, std::string> LongNames(const std::string& image) {
  // Entries without a long name are left out, so the size of the map is the number of long names
  // that can be seen. The 8.3 part keeps mdir's columns, as in "/|MYLETT~1 DOC" for a file in the
  // root.
  std::map<std::string, std::string> names;
  for (const MdirDirectory& d : ParseMdir(MdirAll(image)))
    for (const MdirEntry& e : d.entries)
      if (!e.longName.empty()) names[d.path + "|" + e.shortName] = e.longName;
  return names;
}

// The contents of every file of a host tree, sorted: the data a rescue must
// leave as it was, whatever names the files show.
std::vector<std::string> FileContents(const std::string& tree) {
  // Names are left out on purpose: a rescued file is copied out under its long name, so the two
  // trees differ in names even when the data is the same.
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
    if (entry.is_regular_file()) contents.push_back(ReadHostFile(entry.path().string()));
  // Directory iteration has no fixed order, and the new names may change it; sorted lists compare
  // by content alone.
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Each test puts a damaged volume at image_, runs the program on it as a separate command and
// judges the result from outside, by the image's bytes, mdir, fsck.fat or a scan of its own.
class RescueTest : public ::testing::Test {
 protected:
  // Only the path is set here; the image file itself comes from Save or from the tools that format
  // a volume.
  void SetUp() override { image_ = dir_.File("disk.img"); }

  void Save(const FatImage& image) { ASSERT_TRUE(image.Save(image_)); }
  // Options in `more` follow the image path. Without --dry-run the run may change image_ in place.
  CommandResult Rescue(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"rescue", image_};
    args.insert(args.end(), more.begin(), more.end());
    return RunNamekeep(args, dir_.path(), "", kUtf8);
  }
  // The whole image, for tests that demand that not one byte changes.
  std::string Bytes() const { return ReadHostFile(image_); }

  // Runs the rescue and checks what every rescue must leave: exit 0, the
  // 8.3 entries and the file data as they were, no new kind of complaint
  // of fsck.fat, and a second run that finds nothing more.
  std::map<std::string, std::string> RescueAndCheck(std::vector<std::string> more = {}) {
    // What the volume was like has to be recorded before the run, which writes into the same file.
    const auto entriesBefore = ShortEntries(image_);
    const auto fsckBefore = Complaints(FsckFat(image_));
    const std::string treeBefore = dir_.File("before");
    const std::string treeAfter = dir_.File("after");
    // Tests that loop over several volumes come here more than once with the same dir_. Files left
    // from the last round would be counted among this round's contents.
    std::filesystem::remove_all(treeBefore);
    std::filesystem::remove_all(treeAfter);
    EXPECT_TRUE(CopyTreeOut(image_, treeBefore));
    const CommandResult run = Rescue(more);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    // Equal maps mean that no 8.3 entry was lost, added, altered or put in another order within
    // its directory.
    EXPECT_EQ(ShortEntries(image_), entriesBefore);
    EXPECT_TRUE(CopyTreeOut(image_, treeAfter));
    EXPECT_EQ(FileContents(treeAfter), FileContents(treeBefore));
    const FsckReport fsck = FsckFat(image_);
    // Kinds may vanish or grow rarer, since a rescue can use up orphaned slots. A kind that was
    // not there before, or a higher count of an old one, fails.
    for (const auto& [kind, count] : Complaints(fsck)) {
      const auto before = fsckBefore.find(kind);
      EXPECT_TRUE(before != fsckBefore.end() && count <= before->second) << kind << "\n" << Describe(fsck.run);
    }
    // This run writes too and gets none of the options in `more`. A name that it still found would
    // be one the first run had missed or had left half done.
    const CommandResult again = Rescue();
    EXPECT_EQ(again.exitCode, 0) << Describe(again);
    EXPECT_NE(again.out.find("rescued 0 long names"), std::string::npos) << Describe(again);
    // Kept for the callers' failure messages, which have no access to the first run otherwise.
    lastOut_ = run.out;
    // Read after the second run, so the names returned have also outlived that one.
    return LongNames(image_);
  }

  TempDir dir_;
  std::string image_;
  std::string lastOut_;
};

// --- the four kinds of evidence --------------------------------------------

struct Layout {
  const char* what;
  // Gets an empty volume, lays out the files and then damages them, all in memory before the image
  // is saved.
  std::function<void(FatImage&)> damage;
  // "mdir path|8.3 name as mdir shows it" -> the long name that comes back.
  std::map<std::string, std::string> expected;
  // What the JSON report must give as evidence for each rescued name of the layout, so a layout
  // should leave one kind of evidence only.
  const char* evidence;
};

// Three files in a directory whose 8.3 entries a sorting tool has put in
// another order, leaving every group where it was.
void SortedDirectory(FatImage& image, Dir dir) {
  const uint32_t a = AddNamed(image, dir, u"My Letters from 1996.doc");
  const uint32_t b = AddNamed(image, dir, u"Notes for today.txt");
  const uint32_t c = AddNamed(image, dir, u"Budget 2024.xls");
  // All three are copied before the first is written back; otherwise the Put at a would destroy
  // the entry that b is to receive.
  const Entry ea = EntryOf(image, dir, a), eb = EntryOf(image, dir, b), ec = EntryOf(image, dir, c);
  // The three go round in a ring, so none keeps its place: BUDGET~1.XLS now stands behind the
  // slots of "My Letters from 1996.doc", whose checksum was made from MYLETT~1.DOC.
  Put(image, dir, a, ec);
  Put(image, dir, b, ea);
  Put(image, dir, c, eb);
}

const std::vector<Layout>& Layouts() {
  // Built once and used by position as well: the verbose test takes number 4, the compacted
  // directory. A new layout belongs at the end.
  static const std::vector<Layout> layouts = {
      {"a sort in the root",
       [](FatImage& image) { SortedDirectory(image, image.Root()); },
       {{"/|MYLETT~1 DOC", "My Letters from 1996.doc"}, {"/|NOTESF~1 TXT", "Notes for today.txt"},
        {"/|BUDGET~1 XLS", "Budget 2024.xls"}},
       "misplaced"},
      {"a sort in a subdirectory, the groups gathered at its end",
       [](FatImage& image) {
         // A subdirectory begins with its "." and ".." entries, so the first group starts at index
         // 2.
         const Dir sub = image.AddDirectory(image.Root(), "LETTERS");
         const uint32_t a = AddNamed(image, sub, u"Letter to the bank.txt");
         const uint32_t b = AddNamed(image, sub, u"Straße nach Köln.doc");
         // The 8.3 entries first, then the slots they left.
         const Entry ea = EntryOf(image, sub, a), eb = EntryOf(image, sub, b);
         const uint32_t slotsA = a - 2, slotsB = b - a - 1;
         std::vector<Entry> groupA, groupB;
         // Both groups are read out before anything is written, because the new order fills the
         // same places.
         for (uint32_t i = 2; i < a; ++i) groupA.push_back(EntryOf(image, sub, i));
         for (uint32_t i = a + 1; i < b; ++i) groupB.push_back(EntryOf(image, sub, i));
         // Each name takes two slots, so the groups lie at 2 to 4 and 5 to 7, with a = 4 and b =
         // 7. Afterwards 2 and 3 hold the 8.3 entries in reverse order, 4 and 5 the slots of the
         // first name, 6 and 7 those of the second.
         uint32_t at = 2;
         Put(image, sub, at++, eb);
         Put(image, sub, at++, ea);
         for (const Entry& e : groupA) Put(image, sub, at++, e);
         for (const Entry& e : groupB) Put(image, sub, at++, e);
         (void)slotsA;
         (void)slotsB;
       },
       {{"/LETTERS|LETTER~1 TXT", "Letter to the bank.txt"}, {"/LETTERS|STRA_E~1 DOC", "Straße nach Köln.doc"}},
       "misplaced"},
      {"an 8.3-only move into another directory",
       [](FatImage& image) {
         const Dir from = image.AddDirectory(image.Root(), "OLD");
         const Dir to = image.AddDirectory(image.Root(), "NEW");
         const uint32_t a = AddNamed(image, from, u"Quarterly figures.xls");
         // The copy is taken before the old entry's first byte is overwritten, and it keeps its
         // first cluster, as a move does not touch the data.
         Entry moved = EntryOf(image, from, a);
         image.AppendEntry(to, moved);
         // Only the 8.3 entry is marked deleted. Its slots stay unmarked in front of it, as a tool
         // that knows nothing of long names leaves them, and they are the evidence.
         image.EntryAt(from, a)[0] = kit::kDeletedMark;
       },
       {{"/NEW|QUARTE~1 XLS", "Quarterly figures.xls"}},
       "moved"},
      {"a copy and delete into another directory (new clusters)",
       [](FatImage& image) {
         const Dir from = image.AddDirectory(image.Root(), "OLD");
         const Dir to = image.AddDirectory(image.Root(), "NEW");
         const uint32_t a = AddNamed(image, from, u"Holiday photos 1995.txt");
         Entry copy = EntryOf(image, from, a);
         const uint16_t oldFirst = kit::Get16(copy.data() + 26);
         // Taken while the old cluster is still in use, so the copy gets a different one and the
         // first cluster no longer links the two entries.
         const uint16_t fresh = image.AllocateChain(1);
         image.WriteChain(fresh, Contents(kit::ShortAlias(u"Holiday photos 1995.txt", 1)));
         // Offset 26 holds the first cluster. Name, size and date stay the same as in the deleted
         // entry, which is what is left to match the two by.
         kit::Put16(copy.data() + 26, fresh);
         image.AppendEntry(to, copy);
         image.EntryAt(from, a)[0] = kit::kDeletedMark;
         // A zero in the FAT frees the cluster, as deleting the original does.
         image.SetFat(oldFirst, 0);
       },
       {{"/NEW|HOLIDA~1 TXT", "Holiday photos 1995.txt"}},
       "moved"},
      {"a compacted directory with its old tail after the end marker",
       [](FatImage& image) {
         const Dir sub = image.AddDirectory(image.Root(), "REPORTS");
         std::vector<uint32_t> at;
         // All four names shorten to REPORT, so each gets the next number, from REPORT~1 to
         // REPORT~4.
         for (const char16_t* name : {u"Report one.doc", u"Report two.doc", u"Report three.doc", u"Report four.doc"})
           at.push_back(AddNamed(image, sub, name, static_cast<int>(at.size()) + 1));
         std::vector<Entry> live;
         for (uint32_t i : at) live.push_back(EntryOf(image, sub, i));
         // Each group takes three places, so the four lie at 2, 5, 8 and 11. The compacted entries
         // fill 2 to 5 and the end marker goes to 6: the first group is gone, the second has lost
         // its slots, and those from 8 on are whole.
         uint32_t next = 2;
         for (const Entry& e : live) Put(image, sub, next++, e);
         // An entry of zeros ends the directory for whoever reads it, while the bytes behind it
         // stay on the disk.
         Put(image, sub, next, Entry{});
       },
       // The groups that lie wholly after the new end marker: the first two
       // are overwritten by the compacted entries and the end marker.
       {{"/REPORTS|REPORT~3 DOC", "Report three.doc"}, {"/REPORTS|REPORT~4 DOC", "Report four.doc"}},
       "stale tail"},
      {"a directory moved to new clusters, its old one freed",
       [](FatImage& image) {
         const Dir old = image.AddDirectory(image.Root(), "PROJECTS");
         AddNamed(image, old, u"Project plan.txt");
         AddNamed(image, old, u"Budget for the project.xls");
         // Counts slots as well: two dot entries and two groups of three make 8, of which the new
         // directory takes over 4.
         const uint32_t used = image.NextIndex(old);
         const uint16_t fresh = image.AllocateChain(1);
         const Dir now{fresh};
         uint32_t next = 0;
         for (uint32_t i = 0; i < used; ++i) {
           Entry e = EntryOf(image, old, i);
           if (e[11] == kit::attr::kLongName) continue;
           // Entry 0 is ".", which has to point to the directory's own first cluster; a copy with
           // the old number would be a fault of its own.
           if (i == 0) kit::Put16(e.data() + 26, fresh);
           image.PutEntry(now, next++, e);
         }
         // The root's entry names the new clusters; the old one is free.
         for (uint32_t i = 0; i < image.NextIndex(image.Root()); ++i) {
           // The entry is found by its 11 name bytes, padded with blanks and without a dot, as the
           // directory stores them.
           uint8_t* e = image.EntryAt(image.Root(), i);
           if (std::memcmp(e, "PROJECTS   ", 11) == 0) kit::Put16(e + 26, fresh);
         }
         // Freeing alters the FAT and leaves the cluster's contents, so the old copy with its
         // slots can still be found there.
         image.SetFat(old.cluster, 0);
       },
       {{"/PROJECTS|PROJEC~1 TXT", "Project plan.txt"}, {"/PROJECTS|BUDGET~1 XLS", "Budget for the project.xls"}},
       "old copy"},
  };
  return layouts;
}

TEST_F(RescueTest, EachKindOfEvidenceGivesItsNamesBackAndChangesNothingElse) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.what);
    FatImage image(FatParams::Fat16(16384, 4));
    layout.damage(image);
    Save(image);
    // The dry run comes first because it leaves the damage in place for the real rescue further
    // down.
    const CommandResult dry = Rescue({"--dry-run", "--json"});
    ASSERT_EQ(dry.exitCode, 0) << Describe(dry);
    std::istringstream lines(dry.out);
    for (std::string line; std::getline(lines, line);) {
      const auto object = nlohmann::json::parse(line);
      // Objects with another status are passed over; the compacted directory, for one, has two
      // names that cannot come back.
      if (object["status"] == "rescued") {
        EXPECT_EQ(object["evidence"], layout.evidence) << line;
      }
    }
    const std::map<std::string, std::string> names = RescueAndCheck();
    for (const auto& [where, longName] : layout.expected) {
      const auto found = names.find(where);
      ASSERT_NE(found, names.end()) << where << "\n" << lastOut_ << MdirAll(image_);
      EXPECT_EQ(found->second, longName);
    }
    // Together with the loop above this shows that the expected names are there and no others.
    EXPECT_EQ(names.size(), layout.expected.size()) << MdirAll(image_);
  }
}

TEST_F(RescueTest, VerboseNamesTheAliasesThatStayWithoutALongName) {
  FatImage image(FatParams::Fat16(16384, 4));
  Layouts()[4].damage(image);  // the compacted directory: two names have no evidence left
  // Stops the test here if the list of layouts was reordered, as the paths and counts below fit
  // this one only.
  ASSERT_STREQ(Layouts()[4].evidence, "stale tail");
  Save(image);
  const CommandResult run = Rescue({"-v", "--dry-run"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_NE(run.out.find("/REPORTS/REPORT~1.DOC: lost: no evidence left on the disk"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/REPORTS/REPORT~2.DOC: lost: no evidence left on the disk"), std::string::npos) << run.out;
  // The two lost aliases and the two names to be rescued make up the directory's four files.
  EXPECT_NE(run.out.find("would rescue 2 long names by evidence; 0 ambiguous, 0 renamed, 2 aliases still without a long name"),
            std::string::npos)
      << run.out;
  // Lost names are listed only on request; the plain run must not print them.
  const CommandResult quiet = Rescue({"--dry-run"});
  EXPECT_EQ(quiet.out.find("lost:"), std::string::npos) << quiet.out;
}

TEST_F(RescueTest, JsonTellsEachNameWithItsEvidenceAndDryRunWritesNothing) {
  FatImage image(FatParams::Fat16(16384, 4));
  SortedDirectory(image, image.Root());
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue({"--dry-run", "--json"});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Bytes(), before);
  std::istringstream in(run.out);
  int lines = 0;
  // The count goes up with each line, and each line must be a rescued name. An extra object of
  // another kind would fail here and again in the count of three.
  for (std::string line; std::getline(in, line); ++lines) {
    const auto object = nlohmann::json::parse(line);
    EXPECT_EQ(object["status"], "rescued");
    EXPECT_EQ(object["evidence"], "misplaced");
    // In the root the path is a slash and the long name, so this also ties the two fields
    // together.
    EXPECT_EQ(object["path"], "/" + object["long_name"].get<std::string>());
    EXPECT_TRUE(object["short_path"] == "/MYLETT~1.DOC" || object["short_path"] == "/NOTESF~1.TXT" ||
                object["short_path"] == "/BUDGET~1.XLS");
  }
  EXPECT_EQ(lines, 3);
}

// --- a hundred names per kind of damage -----------------------------------

// A hundred long names alike in their first words, so that their aliases
// share prefixes and some share checksums.
std::vector<std::u16string> HundredNames() {
  const char* first[] = {"Annual", "Letter to", "Photo of", "Report on", "Notes about"};
  const char* second[] = {"the bank", "Grandma", "our holiday", "the project", "Köln"};
  const char* ext[] = {"doc", "txt", "jpg", "xls"};
  std::vector<std::u16string> names;
  for (int i = 0; i < 100; ++i) {
    // For i = 37 this gives "Photo of" (37 % 5 = 2), "our holiday" (7 % 5 = 2), 2027 and "txt" (37
    // / 25 = 1). The year differs for each i, so no two names are the same although the words
    // repeat.
    std::string name = std::string(first[i % 5]) + " " + second[(i / 5) % 5] + " " + std::to_string(1990 + i) + "." +
                       ext[(i / 25) % 4];
    names.push_back(kit::Utf8ToUcs2(name));
  }
  return names;
}

struct Campaign {
  // Holds the names at the places where the files end up after the damage, since that is where
  // mdir shows them.
  std::map<std::string, std::string> original;  // "mdir path|8.3 name" -> long name
  // May be fewer than the names in `original`; the 95 percent are reckoned from these alone.
  std::set<std::string> withEvidence;           // the keys whose evidence is left
};

TEST_F(RescueTest, NinetyFivePercentOfTheNamesWithEvidenceComeBackAndNoneWrong) {
  const std::vector<std::u16string> names = HundredNames();
  struct Damage {
    const char* what;
    std::function<Campaign(FatImage&)> apply;
  };
  // Adds the hundred names and notes where each group lies: `starts` has the index of its first
  // slot, `at` that of its 8.3 entry.
  auto fill = [&](FatImage& image, Dir dir, const std::string& mdirPath, Campaign& c, std::vector<uint32_t>& at,
                  std::vector<uint32_t>& starts) {
    for (size_t i = 0; i < names.size(); ++i) {
      starts.push_back(image.NextIndex(dir));
      at.push_back(AddNamed(image, dir, names[i], static_cast<int>(i) + 1));
      std::string alias = kit::ShortAlias(names[i], static_cast<int>(i) + 1);
      // Turns the alias into mdir's columns, eight for the name, a blank and three for the
      // extension, so MYLETT~1.DOC becomes "MYLETT~1 DOC". The keys must match those of LongNames
      // to the blank.
      const size_t dot = alias.find('.');
      std::string shown = alias.substr(0, dot);
      shown.resize(8, ' ');
      shown += " " + (dot == std::string::npos ? std::string("   ") : alias.substr(dot + 1));
      c.original[mdirPath + "|" + shown] = kit::Ucs2ToUtf8(names[i]);
    }
  };
  const Damage damages[] = {
      {"sorted",
       [&](FatImage& image) {
         Campaign c;
         const Dir sub = image.AddDirectory(image.Root(), "SORTED");
         std::vector<uint32_t> at, starts;
         fill(image, sub, "/SORTED", c, at, starts);
         // All entries are copied first, as the shuffle writes over them. Since 37 and 100 have no
         // common factor, i * 37 + 11 reaches each of the hundred once: 0 takes 11, 1 takes 48, 2
         // takes 85. None gets itself back, as 36 * i + 11 is odd and so not a multiple of 100.
         std::vector<Entry> entries;
         for (uint32_t i : at) entries.push_back(EntryOf(image, sub, i));
         // A fixed shuffle: every 8.3 entry moves.
         for (size_t i = 0; i < at.size(); ++i) Put(image, sub, at[i], entries[(i * 37 + 11) % at.size()]);
         // Only 8.3 entries have moved; the slots are all still there, so each name counts.
         for (const auto& [key, name] : c.original) c.withEvidence.insert(key);
         return c;
       }},
      {"moved and copied",
       [&](FatImage& image) {
         Campaign c;
         const Dir from = image.AddDirectory(image.Root(), "OLD");
         const Dir to = image.AddDirectory(image.Root(), "NEW");
         std::vector<uint32_t> at, starts;
         // The files are made in OLD, but the keys say /NEW, where the entries stand once they
         // have been moved.
         fill(image, from, "/NEW", c, at, starts);
         for (size_t i = 0; i < at.size(); ++i) {
           Entry e = EntryOf(image, from, at[i]);
           // Entries with an odd index are copied to a new cluster and the others moved with their
           // old one, so both kinds of evidence occur among names that look alike.
           if (i % 2 == 1) {
             const uint16_t old = kit::Get16(e.data() + 26);
             const uint16_t fresh = image.AllocateChain(1);
             image.WriteChain(fresh, Contents(std::string(reinterpret_cast<const char*>(e.data()), 11)));
             kit::Put16(e.data() + 26, fresh);
             image.SetFat(old, 0);
           }
           image.AppendEntry(to, e);
           // This comes after the entry was appended to NEW, and `e` is a copy, so the mark does
           // not reach the moved entry.
           image.EntryAt(from, at[i])[0] = kit::kDeletedMark;
         }
         for (const auto& [key, name] : c.original) c.withEvidence.insert(key);
         return c;
       }},
      {"compacted",
       [&](FatImage& image) {
         Campaign c;
         const Dir sub = image.AddDirectory(image.Root(), "PACKED");
         std::vector<uint32_t> at, starts;
         fill(image, sub, "/PACKED", c, at, starts);
         std::vector<Entry> entries;
         for (uint32_t i : at) entries.push_back(EntryOf(image, sub, i));
         uint32_t next = 2;
         for (const Entry& e : entries) Put(image, sub, next++, e);
         // With a hundred entries from index 2 on, the marker lands at 102, and only groups that
         // begin behind it count. Each group takes three or four places, so at least 66 of the
         // names keep their evidence.
         Put(image, sub, next, Entry{});
         // The groups that lie wholly after the new end marker.
         for (size_t i = 0; i < names.size(); ++i)
           for (const auto& [k, v] : c.original)
             if (v == kit::Ucs2ToUtf8(names[i]) && starts[i] > next) c.withEvidence.insert(k);
         return c;
       }},
      {"directory moved",
       [&](FatImage& image) {
         Campaign c;
         const Dir old = image.AddDirectory(image.Root(), "MOVED");
         std::vector<uint32_t> at, starts;
         fill(image, old, "/MOVED", c, at, starts);
         const uint32_t used = image.NextIndex(old);
         // The chain has to be read now: once its clusters are freed there is nothing left to
         // follow.
         const std::vector<uint16_t> oldChain = image.Chain(old.cluster);
         // Allocated before the old chain is freed, so the new directory cannot land on the
         // clusters that hold the evidence.
         const uint16_t fresh = image.AllocateChain(1);
         uint32_t next = 0;
         for (uint32_t i = 0; i < used; ++i) {
           Entry e = EntryOf(image, old, i);
           if (e[11] == kit::attr::kLongName) continue;
           if (i == 0) kit::Put16(e.data() + 26, fresh);
           // The result is checked because 102 entries have to go into a chain that began with one
           // cluster; an entry that found no room would otherwise just be missing.
           EXPECT_TRUE(image.PutEntry(Dir{fresh}, next++, e));
         }
         for (uint32_t i = 0; i < image.NextIndex(image.Root()); ++i) {
           uint8_t* e = image.EntryAt(image.Root(), i);
           if (std::memcmp(e, "MOVED      ", 11) == 0) kit::Put16(e + 26, fresh);
         }
         // A directory with this many groups spans several clusters, and all of them are freed,
         // not only the first.
         for (uint16_t cluster : oldChain) image.SetFat(cluster, 0);
         // A group that an old cluster's end cuts in two is evidence too.
         for (const auto& [key, name] : c.original) c.withEvidence.insert(key);
         return c;
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    FatImage image(FatParams::Fat16(16384, 4));
    const Campaign c = damage.apply(image);
    Save(image);
    const std::map<std::string, std::string> names = RescueAndCheck();
    size_t right = 0;
    for (const auto& [key, name] : names) {
      const auto original = c.original.find(key);
      // A long name at a place that no file was given is as wrong as a false name.
      ASSERT_NE(original, c.original.end()) << key;
      EXPECT_EQ(name, original->second) << key;  // never a wrong name
      // Names that came back without counting as evidence are left out, so they cannot make up for
      // others that were missed.
      if (name == original->second && c.withEvidence.count(key) != 0) ++right;
    }
    // Multiplied out to stay in whole numbers: of 100 names 95 have to be right, of 66 it takes
    // 63.
    EXPECT_GE(right * 100, c.withEvidence.size() * 95) << right << " of " << c.withEvidence.size() << "\n" << lastOut_;
    // Without this a damage that left no evidence would pass, as 0 is not less than 0.
    EXPECT_GT(c.withEvidence.size(), 50u);
  }
}

// --- volumes made by mkfs.fat and mtools ----------------------------------

// Moves every live 8.3 entry of the directory at `path` ("\\DOCS\\") one
// place on, in the image file, as a sorting tool leaves it.
bool SortDirectoryInFile(const std::string& image, const std::string& path) {
  const VolumeScan scan = ScanVolume(image);
  const FoundDirectory* d = FindScanned(scan, path);
  // The root of a FAT12 or FAT16 volume lies outside the clusters and has no chain; the offsets
  // below can be worked out only for a directory that has one.
  if (!scan.ok || d == nullptr || d->chain.empty()) return false;
  const FatGeometry& g = scan.geometry;
  const uint32_t perCluster = g.clusterBytes() / 32;
  std::string bytes = ReadHostFile(image);
  std::vector<uint32_t> live;
  for (uint32_t i = 0; i < d->usedEntries; ++i) {
    const auto* e = reinterpret_cast<const uint8_t*>(d->entries.data() + i * 32);
    // The dot entries have to stay in front, and slots, deleted entries and the volume label
    // (attribute bit 08h) are no files to sort. Subdirectories do move.
    if (e[0] != 0xE5 && e[0] != '.' && e[11] != 0x0F && (e[11] & 0x08) == 0) live.push_back(i);
  }
  for (size_t k = 0; k < live.size(); ++k) {
    const uint32_t i = live[k];
    // The entry's number gives the link in the chain and the place within that cluster; clusters
    // are numbered from 2. With 16 entries to a cluster, entry 20 is number 4 of the second one,
    // 128 bytes in.
    const uint64_t at = (uint64_t{g.firstDataSector} + uint64_t{d->chain[i / perCluster] - 2} * g.sectorsPerCluster) *
                            g.bytesPerSector + (i % perCluster) * 32;
    // Place k takes the entry of place k + 1, and the last takes the first. The source is the
    // scan's copy, not `bytes`, so entries already overwritten do no harm.
    bytes.replace(at, 32, d->entries.substr(live[(k + 1) % live.size()] * 32, 32));
  }
  WriteHostFile(image, bytes);
  // With fewer than two entries nothing has changed places, and the caller's test would prove
  // nothing.
  return live.size() > 1;
}

TEST_F(RescueTest, ASortedDirectoryOfARealVolumeComesBackOnFat12Fat16AndFat32) {
  struct Kind {
    const char* what;
    std::vector<std::string> mkfs;
  };
  const Kind kinds[] = {
      {"FAT12", {"-C", "-F", "12", "IMAGE", "1440"}},
      {"FAT16", {"-C", "-F", "16", "IMAGE", "16384"}},
      {"FAT32", {"-C", "-F", "32", "IMAGE", "65536"}},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // mkfs.fat makes the image file itself with -C, so the one from the last round has to go
    // first.
    std::filesystem::remove(image_);
    std::vector<std::string> args = kind.mkfs;
    // The table holds the word IMAGE where the path belongs, and the real path is put in for each
    // run.
    std::replace(args.begin(), args.end(), std::string("IMAGE"), image_);
    ASSERT_EQ(MkfsFat(args).exitCode, 0);
    ASSERT_TRUE(Mmd(image_, "/Docs"));
    ASSERT_TRUE(Mmd(image_, "/Docs/Old letters"));
    for (const char* name : {"My Letters from 1996.doc", "Notes for today.txt", "Straße nach Köln.doc", "Budget 2024.xls"})
      ASSERT_TRUE(PutFile(image_, dir_.path(), std::string("/Docs/") + name, Contents(name)));
    const std::map<std::string, std::string> original = LongNames(image_);
    // Four files and the directories "Docs" and "Old letters", whose names need slots because of
    // their lower-case letters.
    ASSERT_EQ(original.size(), 6u);
    ASSERT_TRUE(SortDirectoryInFile(image_, "\\DOCS\\"));
    // Shows that the sort did do damage. Some names may remain: "Docs" itself stands in the root,
    // which was not sorted.
    ASSERT_LT(LongNames(image_).size(), original.size());
    // All six must be back, the subdirectory's name among them, as directories move in a sort like
    // files.
    EXPECT_EQ(RescueAndCheck(), original) << lastOut_;
  }
}

// --- what is never written --------------------------------------------------

// An 8.3 name of the form Qnnnnnnn.TXT whose checksum is `checksum`.
std::string NameWithChecksum(uint8_t checksum) {
  // Seven digits after the Q fill the eight places of an 8.3 name. The checksum is one byte with
  // 256 values, so a match is to be expected long before the loop ends; the caller still checks
  // for the empty string.
  for (int n = 0; n < 10000000; ++n) {
    std::string name = "Q" + std::to_string(n);
    const kit::ShortName shortName = kit::MakeShortName(name + ".TXT");
    if (kit::ShortNameChecksum(shortName) == checksum) return name + ".TXT";
  }
  return "";
}

TEST_F(RescueTest, AChecksumThatMatchesByChanceAttachesNothing) {
  FatImage image(FatParams::Fat16(16384, 4));
  const Dir root = image.Root();
  // The slots of a long name whose file is gone, in front of a deleted entry
  // of another name, and a file whose 8.3 name has their checksum by chance.
  const kit::ShortName alias = kit::MakeShortName("HOLIDA~1.JPG");
  for (const Entry& slot : kit::MakeLfnSlots(u"Holiday photos.jpg", kit::ShortNameChecksum(alias)))
    image.AppendEntry(root, slot);
  // This entry parts the slots from the file added below. Standing right in front of it with a
  // matching checksum, they would simply be its long name.
  Entry gone = kit::MakeShortEntry(kit::MakeShortName("OTHER.TXT"));
  gone[0] = kit::kDeletedMark;
  image.AppendEntry(root, gone);
  const std::string chance = NameWithChecksum(kit::ShortNameChecksum(alias));
  ASSERT_FALSE(chance.empty());
  image.AddFile(root, chance, "data");
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue();
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  // The run was allowed to write, so equal bytes show that it chose not to; a matching checksum
  // alone is no proof.
  EXPECT_EQ(Bytes(), before);
  EXPECT_NE(run.out.find("rescued 0 long names"), std::string::npos) << run.out;
}

TEST_F(RescueTest, AnEntryThatTwoNamesFitIsAmbiguousAndNotWritten) {
  struct Case {
    const char* what;
    std::function<void(FatImage&)> build;
  };
  const Case cases[] = {
      {"one name, two copies it could belong to",
       [](FatImage& image) {
         const Dir from = image.AddDirectory(image.Root(), "OLD");
         const uint32_t a = AddNamed(image, from, u"Annual accounts.txt");
         // Copied while the entry is still live, so both copies carry its full name, size and
         // date.
         const Entry original = EntryOf(image, from, a);
         for (const char* where : {"NEW1", "NEW2"}) {
           const Dir to = image.AddDirectory(image.Root(), where);
           Entry copy = original;
           // Each copy gets its own cluster, so neither shares the first cluster of the deleted
           // entry and nothing speaks for one above the other.
           const uint16_t fresh = image.AllocateChain(1);
           image.WriteChain(fresh, Contents("ANNUAL~1.TXT"));
           kit::Put16(copy.data() + 26, fresh);
           image.AppendEntry(to, copy);
         }
         image.SetFat(kit::Get16(original.data() + 26), 0);
         image.EntryAt(from, a)[0] = kit::kDeletedMark;
       }},
      {"two names for one entry",
       [](FatImage& image) {
         const Dir sub = image.AddDirectory(image.Root(), "REPORTS");
         // Both long names shorten to this alias, and both groups carry its checksum, so each fits
         // the live entry equally well.
         const kit::ShortName alias = kit::MakeShortName("REPORT~1.DOC");
         const uint16_t first = image.AddFile(sub, "REPORT~1.DOC", "report");
         const Entry live = EntryOf(image, sub, image.NextIndex(sub) - 1);
         // Misplaced slots of one name, and an old tail with another.
         for (const Entry& slot : kit::MakeLfnSlots(u"Report one.doc", kit::ShortNameChecksum(alias)))
           image.AppendEntry(sub, slot);
         // The zero entry ends the directory, which makes the group appended behind it an old
         // tail.
         image.AppendEntry(sub, Entry{});
         for (const Entry& e : kit::MakeGroup(u"Report two.doc", live)) image.AppendEntry(sub, e);
         (void)first;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FatImage image(FatParams::Fat16(16384, 4));
    c.build(image);
    Save(image);
    const std::string before = Bytes();
    const CommandResult run = Rescue({"--json"});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(Bytes(), before);
    ASSERT_FALSE(run.out.empty());
    // Each line of the output is an object of its own, so only the first one is parsed.
    const auto object = nlohmann::json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(object["status"], "ambiguous") << run.out;
    // Two choices in both cases, though for different reasons: two places for one name, or two
    // names for one place.
    EXPECT_EQ(object["choices"].size(), 2u) << run.out;
  }
}

TEST_F(RescueTest, ARenameByAn83ToolIsReportedNotWritten) {
  FatImage image(FatParams::Fat16(16384, 4));
  const Dir root = image.Root();
  AddNamed(image, root, u"Annual report.doc");
  // REN ANNUAL~1.DOC BUDGET.DOC: the slots stay in front of the new name.
  const uint32_t at = image.NextIndex(root) - 1;
  // Only the 11 name bytes change. The slots in front still carry the checksum of ANNUAL~1.DOC,
  // and "Annual report.doc" does not shorten to BUDGET.
  std::memcpy(image.EntryAt(root, at), "BUDGET  DOC", 11);
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue();
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Bytes(), before);
  EXPECT_NE(run.out.find("/BUDGET.DOC: renamed by an 8.3 tool; its old long name was \"Annual report.doc\""),
            std::string::npos)
      << run.out;
}

TEST_F(RescueTest, NamesBelowASkippedPathStayLost) {
  FatImage image(FatParams::Fat16(16384, 4));
  // KEEP and the root get the same files with the same damage, so the skipped path is the only
  // thing that tells them apart.
  const Dir sub = image.AddDirectory(image.Root(), "KEEP");
  SortedDirectory(image, sub);
  SortedDirectory(image, image.Root());
  Save(image);
  const CommandResult run = Rescue({"--skip", "/KEEP"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  const auto names = LongNames(image_);
  EXPECT_EQ(names.size(), 3u) << MdirAll(image_);
  // The keys of root entries begin with "/|"; one from the skipped directory would begin with
  // "/KEEP|".
  for (const auto& [where, name] : names) EXPECT_EQ(where.rfind("/|", 0), 0u) << where;
}

// --- saving the evidence before a repair tool ------------------------------

TEST_F(RescueTest, EvidenceSavedByADryRunComesBackAfterFsckRepairs) {
  // An mtools volume whose files an 8.3-only tool moved into a subdirectory.
  ASSERT_TRUE(MakeFat16(image_, 16384));
  ASSERT_TRUE(Mmd(image_, "/OLD"));
  ASSERT_TRUE(Mmd(image_, "/NEW"));
  for (const char* name : {"My Letters from 1996.doc", "Notes for today.txt", "Größe und Maß.txt"})
    ASSERT_TRUE(PutFile(image_, dir_.path(), std::string("/OLD/") + name, Contents(name)));
  const std::map<std::string, std::string> original = LongNames(image_);
  // Scanned before the move: the places and groups it holds are used to edit the file's bytes by
  // hand.
  const VolumeScan scan = ScanVolume(image_);
  const FoundDirectory* old = FindScanned(scan, "\\OLD\\");
  const FoundDirectory* fresh = FindScanned(scan, "\\NEW\\");
  ASSERT_TRUE(old != nullptr && fresh != nullptr);
  {
    // Move every 8.3 entry into NEW and mark its old place deleted.
    std::string bytes = ReadHostFile(image_);
    const FatGeometry& g = scan.geometry;
    auto entryOffset = [&](const FoundDirectory& d, uint32_t i) {
      const uint32_t perCluster = g.clusterBytes() / 32;
      const uint32_t cluster = d.chain[i / perCluster];
      return (uint64_t{g.firstDataSector} + uint64_t{cluster - 2} * g.sectorsPerCluster) * g.bytesPerSector +
             (i % perCluster) * 32;
    };
    // The first free place in NEW, behind its dot entries.
    uint32_t next = fresh->usedEntries;
    for (const FoundGroup& group : old->groups) {
      const uint64_t at = entryOffset(*old, group.shortIndex);
      // The entry has to be copied before its first byte becomes E5h on the next line, or NEW
      // would receive a deleted one.
      bytes.replace(entryOffset(*fresh, next++), 32, bytes.substr(at, 32));
      bytes[at] = static_cast<char>(0xE5);
    }
    WriteHostFile(image_, bytes);
  }
  ASSERT_TRUE(LongNames(image_).empty());

  const std::string before = Bytes();
  // A dry run leaves the image alone but still writes the evidence file given with -o.
  const CommandResult dry = Rescue({"--dry-run", "-o", dir_.File("evidence.lfn")});
  ASSERT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_EQ(Bytes(), before);
  // With -a fsck.fat repairs without asking and removes the orphaned slots. From here on the names
  // exist only in the evidence file.
  const CommandResult repair = RunCommand({"fsck.fat", "-a", image_});
  EXPECT_NE(repair.out.find("Orphaned long file name part"), std::string::npos) << Describe(repair);
  ASSERT_TRUE(FsckFat(image_).clean());

  const CommandResult restore = RunNamekeep({"restore", image_, "-f", dir_.File("evidence.lfn")}, dir_.path(), "", kUtf8);
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  std::map<std::string, std::string> expected;
  // Cuts the four characters "/OLD" from a key such as "/OLD|MYLETT~1 DOC" and keeps the rest,
  // since the files now live in NEW under the same aliases.
  for (const auto& [where, name] : original) expected["/NEW" + where.substr(4)] = name;
  EXPECT_EQ(LongNames(image_), expected);
  EXPECT_TRUE(FsckFat(image_).clean()) << Describe(FsckFat(image_).run);
}

TEST_F(RescueTest, NamesAFullRootCannotTakeAreSavedButNotWritten) {
  // A floppy's root has a fixed size and cannot grow as a directory in clusters can, and each of
  // the three names needs two slots.
  FatImage image(FatParams::Floppy1440());
  SortedDirectory(image, image.Root());
  // 224 root entries: one free place, too few for any of the names.
  for (int n = 0; image.NextIndex(image.Root()) < 223; ++n) image.AddFile(image.Root(), "F" + std::to_string(n) + ".TXT", "");
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue({"-o", dir_.File("evidence.lfn")});
  // A name that was proved but could not be written makes the run end with 1, unlike one that is
  // lost or ambiguous.
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_EQ(Bytes(), before);
  EXPECT_NE(run.err.find("/My Letters from 1996.doc (MYLETT~1.DOC): proved but not written"), std::string::npos)
      << run.err;
  // The evidence file must hold the name even though the volume had no room for it.
  const CommandResult listed = RunNamekeep({"list", dir_.File("evidence.lfn")}, dir_.path(), "", kUtf8);
  EXPECT_NE(listed.out.find("/Budget 2024.xls"), std::string::npos) << Describe(listed);
}

TEST_F(RescueTest, ANameAnotherEntryHasAlreadyIsNotWritten) {
  FatImage image(FatParams::Fat16(16384, 4));
  const Dir root = image.Root();
  AddNamed(image, root, u"Budget 2024.xls");
  // The same name, in other case, misplaced for another file.
  const kit::ShortName second = kit::MakeShortName("BUDGET~2.XLS");
  for (const Entry& slot : kit::MakeLfnSlots(u"BUDGET 2024.XLS", kit::ShortNameChecksum(second))) image.AppendEntry(root, slot);
  image.AppendEntry(root, Entry{});  // a free entry ends nothing here: it is overwritten next
  // The deleted entry parts the slots from BUDGET~2.XLS, which would otherwise have them as its
  // valid long name. It also replaces the zero entry, which would end the directory in front of
  // that file.
  image.PutEntry(root, image.NextIndex(root) - 1, [] {
    Entry gone = kit::MakeShortEntry(kit::MakeShortName("OTHER.TXT"));
    gone[0] = kit::kDeletedMark;
    return gone;
  }());
  image.AddFile(root, "BUDGET~2.XLS", "second");
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue({"-o", dir_.File("evidence.lfn")});
  // Long names that differ only in case are the same name to Windows, so one directory cannot hold
  // both.
  EXPECT_EQ(run.exitCode, 1) << Describe(run);
  EXPECT_EQ(Bytes(), before);
  EXPECT_NE(run.err.find("proved but not written: another entry of its directory has this long name"), std::string::npos)
      << Describe(run);
}

TEST_F(RescueTest, TheOutputFileIsNotReplacedWithoutYes) {
  FatImage image(FatParams::Fat16(16384, 4));
  SortedDirectory(image, image.Root());
  Save(image);
  WriteHostFile(dir_.File("evidence.lfn"), "old");
  // Without -y a file that exists is refused with exit code 1, and its contents must stay as they
  // were.
  const CommandResult refused = Rescue({"-o", dir_.File("evidence.lfn")});
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  EXPECT_EQ(ReadHostFile(dir_.File("evidence.lfn")), "old");
  const CommandResult replaced = Rescue({"-o", dir_.File("evidence.lfn"), "-y", "--dry-run"});
  EXPECT_EQ(replaced.exitCode, 0) << Describe(replaced);
  // Reading the file back as a list shows that it was replaced by real evidence and not just
  // emptied.
  const CommandResult listed = RunNamekeep({"list", dir_.File("evidence.lfn")}, dir_.path(), "", kUtf8);
  EXPECT_NE(listed.out.find("/My Letters from 1996.doc"), std::string::npos) << Describe(listed);
}

TEST_F(RescueTest, UndoPutsTheImageBackAsItWas) {
  FatImage image(FatParams::Fat16(16384, 4));
  SortedDirectory(image, image.Root());
  Save(image);
  const std::string before = Bytes();
  const CommandResult run = Rescue({"--undo-file", dir_.File("rescue.undo")});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  // Makes sure that the rescue did write something; otherwise the undo would have nothing to
  // prove.
  EXPECT_NE(Bytes(), before);
  const CommandResult undo = RunNamekeep({"undo", image_, dir_.File("rescue.undo")}, dir_.path(), "", kUtf8);
  ASSERT_EQ(undo.exitCode, 0) << Describe(undo);
  EXPECT_EQ(Bytes(), before);
}

// --- the restore and the groups a sort leaves in front of other files -------

TEST_F(RescueTest, TheLinuxRestorePutsSavedNamesBackInFrontOfStrayGroups) {
  // Both volumes get the same files in the same order and differ only in the places of the 8.3
  // entries, so a backup of the one fits the files of the other.
  const auto build = [](bool sorted) {
    FatImage image(FatParams::Fat16(16384, 4));
    if (sorted) {
      SortedDirectory(image, image.Root());
    } else {
      AddNamed(image, image.Root(), u"My Letters from 1996.doc");
      AddNamed(image, image.Root(), u"Notes for today.txt");
      AddNamed(image, image.Root(), u"Budget 2024.xls");
    }
    return image;
  };
  Save(build(false));
  const std::map<std::string, std::string> original = LongNames(image_);
  ASSERT_EQ(original.size(), 3u);
  // Taken from the volume before the sort, while each group still stands in front of its own file.
  const CommandResult backup = RunNamekeep({"backup", image_, "-o", dir_.File("BACKUP.LFN")}, dir_.path(), "", kUtf8);
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);

  // After the sort each file has another file's slots in front of it, whose
  // checksum is not its own: Windows and mtools show no long name.
  Save(build(true));
  ASSERT_TRUE(LongNames(image_).empty());
  // Needed twice: to show that the next run changes nothing, and later to scan the sorted state
  // again.
  const std::string sorted = Bytes();

  // The DOS program takes those slots for each file's long name, as it
  // always has, and changes nothing.
  const CommandResult dos = RunNamekeep({"-i", image_, "C:", "/r", "/force"}, dir_.path());
  EXPECT_EQ(dos.exitCode, 0) << Describe(dos);
  EXPECT_EQ(Bytes(), sorted);

  const CommandResult restore = RunNamekeep({"restore", image_, "-f", dir_.File("BACKUP.LFN")}, dir_.path(), "", kUtf8);
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(LongNames(image_), original);
  // The stray groups stay where they were, byte for byte, in front of the
  // names put back.
  const VolumeScan scan = ScanVolume(image_);
  const FoundDirectory* root = FindScanned(scan, "\\");
  ASSERT_NE(root, nullptr);
  // The scan works on a file, so the sorted bytes go back into image_ for a moment and the
  // restored ones return right after it. The checks that follow therefore see the image unchanged.
  const VolumeScan before = [&] {
    const std::string now = Bytes();
    WriteHostFile(image_, sorted);
    VolumeScan s = ScanVolume(image_);
    WriteHostFile(image_, now);
    return s;
  }();
  // The last 32 bytes of a group are its 8.3 entry, which may now have other slots in front of it.
  // Only the slots before it are looked for, as one unbroken run in the root's entries.
  for (const FoundGroup& stray : FindScanned(before, "\\")->groups)
    EXPECT_NE(root->entries.find(stray.raw.substr(0, stray.raw.size() - 32)), std::string::npos) << stray.longNameUtf8;
}

}  // namespace
}  // namespace nk::test
