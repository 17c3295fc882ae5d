// SPDX-License-Identifier: GPL-3.0-or-later
// The matching passes that look names up in an index against the plain walks
// of the other image for every group, on random directories: a few 8.3 names
// repeated many times, live files that already have long names, sizes that
// changed, broken saved groups, deleted entries, labels and stray slots, with
// every option and answers drawn at random. Both must ask the same questions
// of the same entries in the same order, and leave both images alike, byte
// for byte.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "backup/restore_build.h"
#include "backup/restore_match.h"
#include "backup/run_reporter.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "run_fixture.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

// Writes down every event of the matching with the entries it names (as
// entry indexes of their images) and answers every question from its own
// random sequence, so that two runs that ask alike are answered alike.
class RecordingReporter : public RunReporter {
 public:
  explicit RecordingReporter(uint32_t seed) : answers_(seed) {}
  std::vector<std::string> events;

  bool ConfirmReplaceBackup(const std::string&) override { return false; }
  void BackupDirectoryEntered() override {}
  void NameSaved(const GroupAt&) override {}
  void BackupFinished(const std::string&) override {}
  void RestoreDirectoryEntered() override {}
  void NoRecord() override {}
  void DamagedGroup(const GroupAt& saved) override { Note("damaged", saved); }
  void RepeatedLongName(const GroupAt& saved) override { Note("repeated", saved); }
  void NameInPlace(const GroupAt& live, const GroupAt& saved, bool differs) override {
    Note("in place " + Where(live) + (differs ? " differs" : " same"), saved);
  }
  bool ConfirmReplaceName(const GroupAt& live, const GroupAt& saved) override {
    return Answer("replace " + Where(live), saved);
  }
  bool ConfirmSizeChanged(const uint8_t* liveShort, const GroupAt& saved, bool forced) override {
    return Answer("size " + Where(saved.image, liveShort) + (forced ? " forced" : ""), saved);
  }
  bool ConfirmPutBack(const uint8_t* liveShort, const GroupAt& saved) override {
    return Answer("put back " + Where(saved.image, liveShort), saved);
  }
  void NotPutBack(const GroupAt& saved) override { Note("not put back", saved); }
  void NamePutBack(const GroupAt& saved, const uint8_t* liveShort) override {
    Note("put before " + Where(saved.image, liveShort), saved);
  }
  void DirectoryRestored(uint16_t) override {}
  void RestoreFinished() override {}
  void ListingStarted(const std::string&) override {}
  void ListedDirectory() override {}
  void ListedName(const GroupAt&) override {}
  void ListingFinished() override {}
  void LowMemory() override {}
  void Fault(RunFault, const FaultDetail&) override {}

  // The live image the live short entries given alone belong to.
  const DirImage* live = nullptr;

 private:
  static std::string Index(const DirImage& image, const uint8_t* entry) {
    return std::to_string((entry - image.buffer) / 32);
  }
  std::string Where(const GroupAt& group) const {
    return Index(group.image, group.start) + "-" + Index(group.image, group.shortEntry);
  }
  std::string Where(const DirImage&, const uint8_t* liveShort) const { return "live " + Index(*live, liveShort); }
  void Note(const std::string& what, const GroupAt& saved) { events.push_back(what + " of saved " + Where(saved)); }
  bool Answer(const std::string& what, const GroupAt& saved) {
    const bool yes = (answers_() & 1) != 0;
    Note(what + (yes ? " yes" : " no"), saved);
    return yes;
  }

  std::mt19937 answers_;
};

const char* const kNames[] = {"TWIN    TXT", "TWIN    DOC", "OTHER   TXT", "A       B  ", "TWIN~1  TXT"};

class DirectoryMaker {
 public:
  explicit DirectoryMaker(uint32_t seed) : random_(seed) {}

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

  RawEntry Short() {
    return ShortEntry(kNames[Below(5)], {.size = Below(3) * 100, .date = static_cast<uint16_t>(Below(4)),
                                         .time = static_cast<uint16_t>(Below(4))});
  }

  std::string LongName() {
    std::string name = "Name " + std::to_string(Below(4));
    if (Below(3) == 0) name += " with enough letters for two slots";
    return name;
  }

  // Live: short entries alone and with long names, deleted entries,
  // labels and stray slots, and now and then an end marker with entries
  // behind it.
  Entries Live(uint32_t items) {
    Entries entries;
    for (uint32_t i = 0; i < items; ++i) {
      switch (Below(8)) {
        case 0:
        case 1:
        case 2: entries.push_back(Short()); break;
        case 3:
        case 4: {
          const Entries group = Group(LongName(), Short());
          entries.insert(entries.end(), group.begin(), group.end());
          break;
        }
        case 5: {
          RawEntry deleted = Short();
          deleted[0] = 0xE5;
          entries.push_back(deleted);
          break;
        }
        case 6: entries.push_back(ShortEntry(kNames[Below(5)], {.attributes = 0x28})); break;
        default: entries.push_back(Slot(static_cast<uint8_t>(0x40 | (1 + Below(3))), "stray")); break;
      }
    }
    if (Below(6) == 0) {
      entries.insert(entries.begin() + Below(static_cast<uint32_t>(entries.size()) + 1), RawEntry{});
    }
    return entries;
  }

  // Saved: whole groups, some broken (a slot missing or its checksum
  // wrong), and deleted entries between them.
  Entries Saved(uint32_t items) {
    Entries entries;
    for (uint32_t i = 0; i < items; ++i) {
      Entries group = Group(LongName(), Short());
      switch (Below(10)) {
        case 0:
          if (group.size() > 2) group.erase(group.begin() + 1);
          break;
        case 1: group[0][13] ^= 0x55; break;
        case 2: {
          RawEntry deleted = Short();
          deleted[0] = 0xE5;
          group.push_back(deleted);
          break;
        }
        default: break;
      }
      entries.insert(entries.end(), group.begin(), group.end());
    }
    return entries;
  }

 private:
  std::mt19937 random_;
};

struct Outcome {
  Entries live;
  Entries saved;
  Entries rebuilt;
  std::vector<std::string> events;
};

class MatchDifferentialTest : public RunFixture {
 protected:
  Outcome Run(const Entries& liveEntries, const Entries& savedEntries, uint32_t answerSeed, bool indexed) {
    RecordingReporter reporter(answerSeed);
    RunReporter* before = Program().reporter;
    Program().reporter = &reporter;
    DirImage* live = MakeImage(liveEntries);
    DirImage* saved = MakeImage(savedEntries);
    reporter.live = live;
    DropUnsoundGroups(*saved);
    if (indexed) {
      CheckExistingNames(*live, *saved);
      MatchSavedGroups(*saved, *live);
    } else {
      CheckExistingNamesByScan(*live, *saved);
      MatchSavedGroupsByScan(*saved, *live);
    }
    Outcome outcome;
    outcome.live = ImageEntries(*live);
    outcome.saved = ImageEntries(*saved);
    // The rebuild after the passes, whose lookup is indexed too.
    const SlotNeeds needs = CountNeededSlots(*saved);
    DirImage* rebuilt = MakeImage(Entries(live->count + needs.slotsNeeded));
    uint16_t restored = 0;
    BuildNewImage(*live, *saved, *rebuilt, restored);
    outcome.rebuilt = ImageEntries(*rebuilt);
    outcome.events = reporter.events;
    outcome.events.push_back("restored " + std::to_string(restored));
    ReleaseImage(rebuilt);
    ReleaseImage(saved);
    ReleaseImage(live);
    Program().reporter = before;
    return outcome;
  }


  // Runs `seeds` random directories of up to `liveItems` live and
  // `savedItems` saved items both ways; the questions asked.
  uint32_t Compare(uint32_t firstSeed, uint32_t seeds, uint32_t liveItems, uint32_t savedItems) {
    uint32_t questions = 0;
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
      DirectoryMaker maker(seed);
      Options& options = Program().options;
      options.prompt = maker.Below(2) == 0;
      options.force = maker.Below(3) == 0;
      options.noTimes = maker.Below(4) == 0;
      options.anyGroupIsName = maker.Below(2) == 0;
      const Entries live = maker.Live(1 + maker.Below(liveItems));
      const Entries saved = maker.Saved(1 + maker.Below(savedItems));
      const Outcome byScan = Run(live, saved, seed, false);
      const Outcome indexed = Run(live, saved, seed, true);
      EXPECT_EQ(indexed.events, byScan.events) << "seed " << seed;
      EXPECT_EQ(indexed.live, byScan.live) << "seed " << seed;
      EXPECT_EQ(indexed.saved, byScan.saved) << "seed " << seed;
      EXPECT_EQ(indexed.rebuilt, byScan.rebuilt) << "seed " << seed;
      if (HasFailure()) return questions;
      for (const std::string& e : byScan.events) {
        questions += e.find(" yes of ") != std::string::npos || e.find(" no of ") != std::string::npos;
      }
    }
    return questions;
  }
};

TEST_F(MatchDifferentialTest, IndexedPassesAskAndChangeWhatThePlainWalksDo) {
  // Directories small enough for an index held inside its object, and some
  // beyond it.
  const uint32_t questions = Compare(1, 1500, 40, 30);
  // The cases asked questions enough to see a decline let the search go on.
  EXPECT_GT(questions, 3000u);
}

TEST_F(MatchDifferentialTest, LargeDirectoriesWhoseIndexLiesOnTheHeapToo) {
  // Hundreds of entries of five names: long chains of one name, names
  // sharing the table's slots, and every index well past the room inside
  // its object.
  const uint32_t questions = Compare(5001, 150, 400, 300);
  EXPECT_GT(questions, 3000u);
}

// The repeated long names as a set of whole strings finds them, one
// string each, upper-cased by the locale a character at a time.
void DropRepeatedLongNamesOneByOne(const DirImage& liveImage, DirImage& savedImage) {
  auto folded = [](const uint8_t* groupStart) {
    std::u16string name;
    for (uint32_t k = SlotNumber(groupStart); k-- > 0;) {
      for (uint16_t c : CharactersOfSlot(groupStart + k * kEntryBytes)) {
        if (c == 0) return name;
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        name.push_back(static_cast<char16_t>(surrogate ? c : std::towupper(static_cast<wint_t>(c))));
      }
    }
    return name;
  };
  std::unordered_set<std::u16string> names;
  ForEachGroup(liveImage, [&](uint8_t* start, uint8_t* shortEntry) {
    if (IsSoundGroup(start, shortEntry)) names.insert(folded(start));
  });
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    if (names.insert(folded(start)).second) return;
    Reporter().RepeatedLongName({savedImage, start, shortEntry});
    MarkDeleted(start, shortEntry);
  });
}

TEST_F(MatchDifferentialTest, RepeatedLongNamesAreThoseThatOneStringEachFinds) {
  const char* const names[] = {"Name 1", "NAME 1", "name 1", "Caf\xE9 au lait", "CAF\xC9 AU LAIT", "caf\xE9 au lait",
                               "A name long enough for two slots", "a NAME long enough for two slots", "",
                               "x", "X", "Name 1 ",
                               // Lengths about the four-character words of a slot and the slot's end,
                               // and the ASCII neighbours of the letters, which fold to themselves.
                               "abcd", "ABCD", "abcde", "ABCDE", "abcdefgh", "ABCDEFGH", "abcdefghi", "abcdefghijkl",
                               "ABCDEFGHIJKL", "abcdefghijklm", "ABCDEFGHIJKLM", "abcdefghijklmn", "ABCDEFGHIJKLMN",
                               "@[`{", "`{@[", "[[[[", "{{{{", "@@@@", "````", "Zz\xE9\xC9", "zZ\xC9\xE9", "\xFF\xFFzz", "\xFF\xFFZZ"};
  constexpr size_t kNameCount = sizeof names / sizeof names[0];
  uint32_t dropped = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&] { return std::string(names[random() % kNameCount]); };
    Entries live;
    Entries saved;
    for (uint32_t i = random() % 12; i > 0; --i) {
      Entries group = Group(pick(), ShortEntry(kNames[random() % 5]));
      if (random() % 5 == 0) group[0][13] ^= 1;  // unsound: its checksum is wrong
      live.insert(live.end(), group.begin(), group.end());
    }
    for (uint32_t i = 1 + random() % 16; i > 0; --i) {
      const Entries group = Group(pick(), ShortEntry(kNames[random() % 5]));
      saved.insert(saved.end(), group.begin(), group.end());
    }
    std::vector<std::string> events[2];
    Entries after[2];
    for (int way = 0; way < 2; ++way) {
      RecordingReporter reporter(seed);
      RunReporter* before = Program().reporter;
      Program().reporter = &reporter;
      DirImage* liveImage = MakeImage(live);
      DirImage* savedImage = MakeImage(saved);
      if (way == 0) {
        DropRepeatedLongNames(*liveImage, *savedImage);
      } else {
        DropRepeatedLongNamesOneByOne(*liveImage, *savedImage);
      }
      events[way] = reporter.events;
      after[way] = ImageEntries(*savedImage);
      ReleaseImage(savedImage);
      ReleaseImage(liveImage);
      Program().reporter = before;
    }
    ASSERT_EQ(events[0], events[1]) << "seed " << seed;
    ASSERT_EQ(after[0], after[1]) << "seed " << seed;
    dropped += static_cast<uint32_t>(events[0].size());
  }
  EXPECT_GT(dropped, 400u);
}

// Pairs of names that fold alike or nearly so, each put as a live name and a
// saved one, and as two saved ones, in either order: the look that hashes
// the names first must drop what the set of whole strings drops, no more and
// no less. The pairs are the ones a hash of the slots could get wrong: case
// variants, ASCII characters one bit 5 apart that are not letters, names
// alike in their first 13 characters or up to a slot's end, lengths about
// the slots' words and ends, 20 slots, characters beyond ASCII whose
// upper case is ASCII, and a name whose group has a further slot that
// starts with its 0.
TEST_F(MatchDifferentialTest, RepeatedLongNamePairsAreThoseThatOneStringEachFinds) {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string kept = before ? before : "C";
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const std::u16string twenty = std::u16string(259, u'n') + u"x";  // 260 characters: 20 slots
  const std::u16string pairs[][2] = {
      {u"abc", u"ABC"},
      {u"abc", u"abd"},
      {u"Report.txt", u"rEPORT.TXT"},
      {u"@", u"`"},
      {u"[x]", u"{X}"},
      {u"a^", u"A~"},
      {u"Document 0000", u"Document 0001"},
      {u"Document 00001.txt", u"Document 00002.txt"},
      {u"Document 00001.txt", u"DOCUMENT 00001.TXT"},
      {u"Document 00001.txt", u"Document 00001.txt "},
      {u"abcd", u"abcde"},
      {u"abcdefghijkl", u"ABCDEFGHIJKL"},
      {u"abcdefghijklm", u"ABCDEFGHIJKLm"},
      {u"abcdefghijklm", u"abcdefghijkln"},
      {u"abcdefghijklm", u"abcdefghijklmn"},
      {u"abcdefghijklmnopqrstuvwxyz", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {u"abcdefghijklmnopqrstuvwxyz", u"abcdefghijklmnopqrstuvwxyZ."},
      {twenty, u"N" + twenty.substr(1)},
      {twenty, twenty.substr(0, 259) + u"y"},
      {u"\u00C4rger.txt", u"\u00E4rger.txt"},
      {u"\u00C4rger.txt", u"Arger.txt"},
      {u"\u0131", u"I"},
      {u"\u0131x", u"ix"},
      {u"\u017Fun", u"SUN"},
      {u"\u212A", u"k"},
      {u"\u03C3\u03C2", u"\u03A3\u03A3"},
  };
  // A 13-character name in two slots, the second of which starts with 0.
  Entries padded = LongNameSlots(std::u16string(u"abcdefghijklm"), ShortEntry("PADDED  TXT"));
  padded.insert(padded.begin(), Slot(0x42, "", ShortNameChecksum(ShortEntry("PADDED  TXT"))));
  padded.push_back(ShortEntry("PADDED  TXT"));
  padded[0][1] = 0;
  padded[0][2] = 0;
  padded[1][0] = 0x01;
  auto group = [](const std::u16string& name, const char* shortName) {
    Entries entries = LongNameSlots(name, ShortEntry(shortName));
    entries.push_back(ShortEntry(shortName));
    return entries;
  };
  uint32_t dropped = 0;
  uint32_t runs = 0;
  auto compare = [&](const Entries& live, const Entries& saved) {
    std::vector<std::string> events[2];
    Entries after[2];
    for (int way = 0; way < 2; ++way) {
      RecordingReporter reporter(1);
      RunReporter* kept = Program().reporter;
      Program().reporter = &reporter;
      DirImage* liveImage = MakeImage(live);
      DirImage* savedImage = MakeImage(saved);
      if (way == 0) {
        DropRepeatedLongNames(*liveImage, *savedImage);
      } else {
        DropRepeatedLongNamesOneByOne(*liveImage, *savedImage);
      }
      events[way] = reporter.events;
      after[way] = ImageEntries(*savedImage);
      ReleaseImage(savedImage);
      ReleaseImage(liveImage);
      Program().reporter = kept;
    }
    EXPECT_EQ(events[0], events[1]) << "run " << runs;
    EXPECT_EQ(after[0], after[1]) << "run " << runs;
    dropped += static_cast<uint32_t>(events[1].size());
    ++runs;
  };
  const Entries other = group(u"Another name.txt", "ANOTHE~1TXT");
  for (const auto& pair : pairs) {
    for (int order = 0; order < 2; ++order) {
      const Entries first = group(pair[order], "FIRST~1 TXT");
      const Entries second = group(pair[1 - order], "SECOND~1TXT");
      compare(Concat({other, first}), second);
      compare(other, Concat({first, other, second}));
    }
  }
  const Entries plain = group(u"ABCDEFGHIJKLM", "PLAIN   TXT");
  compare(padded, plain);
  compare({}, Concat({plain, padded}));
  compare({}, Concat({padded, plain}));
  std::setlocale(LC_CTYPE, kept.c_str());
  // The case variants and the padded name at least.
  EXPECT_GE(dropped, 24u);
}

}  // namespace
}  // namespace nk::test
