// SPDX-License-Identifier: GPL-3.0-or-later
// The three matching passes of a restore over directory images in memory:
// which saved groups survive, what the questions and warnings say on which
// channel, and which fields of the saved short entries change.
#include "backup/restore_match.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "run_fixture.h"
#include "support/le.h"
#include "support/program_values.h"

namespace nk::test {
namespace {

using Lines = std::vector<std::string>;

// The names come back in directory order, so a test compares survivors and their order in one
// step. A group that a pass has dropped starts with E5h, is no longer walked as a group and so is
// missing from the list.
std::vector<std::string> GroupNames(const DirImage& image) {
  std::vector<std::string> names;
  ForEachGroup(image, [&](uint8_t* start, uint8_t*) { names.push_back(EntryName(image, start)); });
  return names;
}

// The saved short entry of the group whose long name is given, or null.
uint8_t* SavedShortOf(const DirImage& image, const std::string& longName) {
  uint8_t* found = nullptr;
  // The walk has no early exit, so the null check makes the first group of that name win. Callers
  // test the result for null, because in some cases the group they ask for has been dropped.
  ForEachGroup(image, [&](uint8_t* start, uint8_t* shortEntry) {
    if (found == nullptr && EntryName(image, start) == longName) found = shortEntry;
  });
  return found;
}

// One user's behaviour for a run: four switches and the lines typed at the questions. The defaults
// stand for a run without switches or typed lines, so a case names only what differs from that.
struct Answers {
  bool verbose = false;
  bool prompt = false;
  bool force = false;
  bool noTimes = false;
  std::vector<std::string> input = {};
};

class MatchTest : public RunFixture {
 protected:
  // Must run before the pass under test, which reads the options and the typed lines. The lines
  // are appended in order, so the first one answers the first question asked; a case has to list
  // them in the order of the questions.
  void Use(const Answers& a) {
    Options& o = Program().options;
    o.verbose = a.verbose;
    o.prompt = a.prompt;
    o.force = a.force;
    o.noTimes = a.noTimes;
    for (const auto& line : a.input) dos().inputLines.push_back(line);
  }
};

// --- pass 1: live files that already have a long name -------------------

struct ExistingCase {
  // Becomes the last part of the generated test's name, so it must be unique within the suite and
  // hold only letters, digits and underscores, as GoogleTest demands.
  const char* label;
  Answers answers;
  std::vector<std::string> survivors;  // saved groups left
  // True only where the user agrees to remove the live long name. Even then just the slot changes,
  // and the file's short entry stays as it was.
  bool liveSlotsDeleted;
  // Complete lines expected on standard output, while err holds the questions on the other
  // channel. An empty value means that nothing may be written there.
  Lines out;
  std::string err;
};

class CheckExistingNamesTest : public MatchTest, public ::testing::WithParamInterface<ExistingCase> {};

const char* kSameLine = "  SAMENA~1.TXT already has LFN \"Same name.txt\"";
const char* kLiveLine = "  LIVENA~1.TXT already has LFN \"Live name.txt\"";
// A question ends without a line break, since the answer is typed behind it. Expected error text
// is therefore made by plain joining of questions.
const char* kRemoveQuestion = "  Remove \"Live name.txt\" from \"LIVENA~1.TXT\"? (y/N)";

// The three files take the three ways through pass 1. SAMENA~1 has the same long name on both
// sides, so its saved group is dropped without a question. LIVENA~1 has different names, so the
// answer decides which one stays. PLAIN has no live long name, so its saved group is left for pass
// 2.
TEST_P(CheckExistingNamesTest, DropsOrKeepsTheSavedGroup) {
  const ExistingCase& c = GetParam();
  Use(c.answers);
  DirImage* live = MakeImage(Concat({FileGroup("Same name.txt", "SAMENA~1TXT"),
                                     FileGroup("Live name.txt", "LIVENA~1TXT"),
                                     {ShortEntry("PLAIN   TXT")}}));
  DirImage* saved =
      MakeImage(Concat({FileGroup("Same name.txt", "SAMENA~1TXT"), FileGroup("Saved name.txt", "LIVENA~1TXT"),
                        FileGroup("Plain long.txt", "PLAIN   TXT")}));
  const Entries liveBefore = ImageEntries(*live);

  CheckExistingNames(*live, *saved);

  // The group for PLAIN is the last one in the saved image, so its name goes behind whatever
  // survivors the case lists.
  std::vector<std::string> expected = c.survivors;
  expected.push_back("Plain long.txt");  // no live long name: untouched here
  EXPECT_EQ(GroupNames(*saved), expected);
  const Entries liveAfter = ImageEntries(*live);
  // The live group of "Live name.txt" is entries 2 (slot) and 3 (short).
  for (size_t i = 0; i < liveAfter.size(); ++i) {
    if (c.liveSlotsDeleted && i == 2) {
      EXPECT_EQ(liveAfter[i][0], 0xE5);
      // Deleting a slot overwrites its first byte only; the other 31 bytes must still be the old
      // ones.
      EXPECT_TRUE(std::equal(liveAfter[i].begin() + 1, liveAfter[i].end(), liveBefore[i].begin() + 1));
    } else {
      EXPECT_EQ(liveAfter[i], liveBefore[i]) << "live entry " << i;
    }
  }
  EXPECT_EQ(OutLines(), c.out);
  EXPECT_EQ(dos().err, c.err);
  ReleaseImage(live);
  ReleaseImage(saved);
}

// The question defaults to no: "n" and an empty line both keep the live name and drop the saved
// group, while "yes" and "Y" both agree. The line about a differing name appears with verbose or
// prompt, the one about an equal name only with verbose. Force neither asks nor replaces anything:
// the live name still wins.
INSTANTIATE_TEST_SUITE_P(
    Answers, CheckExistingNamesTest,
    ::testing::Values(
        ExistingCase{"NoOptions", {}, {}, false, {}, ""},
        ExistingCase{"Verbose", {.verbose = true}, {}, false, {kSameLine, kLiveLine}, ""},
        ExistingCase{"PromptNo", {.prompt = true, .input = {"n"}}, {}, false, {kLiveLine}, kRemoveQuestion},
        ExistingCase{"PromptEmpty", {.prompt = true, .input = {""}}, {}, false, {kLiveLine}, kRemoveQuestion},
        ExistingCase{"PromptYes",
                     {.prompt = true, .input = {"yes"}},
                     {"Saved name.txt"},
                     true,
                     {kLiveLine},
                     kRemoveQuestion},
        ExistingCase{"PromptVerboseYes",
                     {.verbose = true, .prompt = true, .input = {"Y"}},
                     {"Saved name.txt"},
                     true,
                     {kSameLine, kLiveLine},
                     kRemoveQuestion},
        ExistingCase{"ForceAsksNothing", {.force = true}, {}, false, {}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Two saved groups share one short name, but there is one live file to settle. Without prompt the
// live name wins and the first copy is dropped; the second must remain, because a live group uses
// up one saved group and not all that carry its name.
TEST_F(MatchTest, OnlyTheFirstSavedGroupOfOneShortNameMeetsTheLiveFile) {
  DirImage* live = MakeImage(FileGroup("Live name.txt", "LIVENA~1TXT"));
  DirImage* saved = MakeImage(
      Concat({FileGroup("First copy.txt", "LIVENA~1TXT"), FileGroup("Second copy.txt", "LIVENA~1TXT")}));
  CheckExistingNames(*live, *saved);
  EXPECT_EQ(GroupNames(*saved), std::vector<std::string>{"Second copy.txt"});
  ReleaseImage(live);
  ReleaseImage(saved);
}

TEST_F(MatchTest, ALiveGroupWithoutFurtherSlotsKeepsItsOnlyEntry) {
  Use({.prompt = true, .input = {"y"}});
  // A group start of 40h is its own short entry; "removing" its slots
  // leaves it as it is.
  RawEntry start = Slot(0x40, "");
  DirImage* live = MakeImage({start});
  Entries savedEntries = FileGroup("Other.txt", "OTHER   TXT");
  // The first 11 bytes of a directory entry are its 8.3 name. Copying them from the live entry
  // makes the saved short entry match it, so that the pass really reaches the removal with the
  // queued "y".
  std::copy(start.begin(), start.begin() + 11, savedEntries.back().begin());
  DirImage* saved = MakeImage(savedEntries);
  CheckExistingNames(*live, *saved);
  EXPECT_EQ(ImageEntries(*live), Entries{start});
  ReleaseImage(live);
  ReleaseImage(saved);
}

// --- pass 2: the live short entry for every saved group ------------------

const uint16_t kBackupTime = PackTime(10, 20, 30);
// The backup and live stamps differ in both time and date, so each field checked later shows which
// side it came from.
const uint16_t kBackupDate = PackDate(1996, 5, 6);
const uint16_t kLiveTime = PackTime(23, 58, 2);
const uint16_t kLiveDate = PackDate(1998, 12, 31);

// Fills all the stamps of a FAT short entry: creation time and date at 14 and 16, last access date
// at 18, last write time and date at 22 and 24. Time and date are the same in each place, so a
// test may look at any one of the fields.
RawEntry WithTimes(RawEntry e, uint16_t time, uint16_t date) {
  storeLe16(&e[14], time);
  storeLe16(&e[16], date);
  storeLe16(&e[18], date);
  storeLe16(&e[22], time);
  storeLe16(&e[24], date);
  return e;
}

// Expected outcome of pass 2 for one set of answers. With equal sizes the saved times stay unless
// noTimes is set; once a changed size is accepted, the live size and live times are taken over in
// any case.
struct MatchCase {
  const char* label;
  Answers answers;
  std::vector<std::string> survivors;
  bool readmeLiveTimes;   // README's saved entry now carries the live times
  bool changedLiveTimes;  // so does CHANGED's, with the live size
  Lines out;
  std::string err;
};

class MatchSavedGroupsTest : public MatchTest, public ::testing::WithParamInterface<MatchCase> {};

const char* kWarning1 = "Warning:  file size for Changed file.txt (CHANGED .TXT)";
const char* kWarning2 = "          has changed from 150 to 200 bytes.";
const char* kAnyways = "Rename anyways? (y/N)";
// The short name is shown here with its padding, eight characters before the dot, so README keeps
// two blanks. The capital Y marks yes as the default, the opposite of the other two questions.
const char* kRenameReadme = "  Rename \"README  .TXT\" to \"Read me please.txt\"? (Y/n)";

// README matches in name and size, CHANGED matches in name but was 150 bytes when saved and is 200
// now, and GONE has no live file at all. The group for GONE is dropped in every case without a
// word, which is why it appears in no list of survivors.
TEST_P(MatchSavedGroupsTest, AcceptsDeclinesAndSettlesSizesAndTimes) {
  const MatchCase& c = GetParam();
  Use(c.answers);
  // The live entries have first clusters 7 and 9 and the saved ones have 0, so a cluster copied
  // too early by this pass would show in the check below.
  DirImage* live = MakeImage({
      WithTimes(ShortEntry("README  TXT", {.size = 100, .cluster = 7}), kLiveTime, kLiveDate),
      Slot(0x41, "stale"),  // a slot without its group start is passed over
      WithTimes(ShortEntry("CHANGED TXT", {.size = 200, .cluster = 9}), kLiveTime, kLiveDate),
  });
  DirImage* saved = MakeImage(Concat({
      Group("Read me please.txt",
            WithTimes(ShortEntry("README  TXT", {.size = 100}), kBackupTime, kBackupDate)),
      Group("Changed file.txt",
            WithTimes(ShortEntry("CHANGED TXT", {.size = 150}), kBackupTime, kBackupDate)),
      FileGroup("Gone for good.txt", "GONE    TXT"),
  }));
  const Entries liveBefore = ImageEntries(*live);

  MatchSavedGroups(*saved, *live);

  EXPECT_EQ(GroupNames(*saved), c.survivors);
  // The saved entry is null when the user declined README, and then there are no fields to check.
  // The survivor list above has already proved whether the group should be there.
  if (uint8_t* readme = SavedShortOf(*saved, "Read me please.txt")) {
    EXPECT_EQ(loadLe32(readme + 28), 100u);
    EXPECT_EQ(loadLe16(readme + 22), c.readmeLiveTimes ? kLiveTime : kBackupTime);
    EXPECT_EQ(loadLe16(readme + 18), c.readmeLiveTimes ? kLiveDate : kBackupDate);
    EXPECT_EQ(loadLe16(readme + 26), 0) << "the first cluster is put in by the rebuild, not here";
  }
  if (uint8_t* changed = SavedShortOf(*saved, "Changed file.txt")) {
    // Wherever this group survives, its size must be the live 200 and not the saved 150, since it
    // only survives by accepting the change.
    EXPECT_EQ(loadLe32(changed + 28), 200u);
    EXPECT_EQ(loadLe16(changed + 14), c.changedLiveTimes ? kLiveTime : kBackupTime);
    EXPECT_EQ(loadLe16(changed + 24), c.changedLiveTimes ? kLiveDate : kBackupDate);
  }
  EXPECT_EQ(ImageEntries(*live), liveBefore) << "the live image is only read";
  EXPECT_EQ(OutLines(), c.out);
  EXPECT_EQ(dos().err, c.err);
  ReleaseImage(live);
  ReleaseImage(saved);
}

// An empty line means no to "Rename anyways?" but yes to "Rename ... to ...?". With prompt,
// CHANGED gets only the size question: in PromptDefaultYes the empty line accepts README and the
// "n" declines CHANGED. In PromptForce a single typed line is enough, because force settles the
// size by itself with a third output line, while README is still asked about.
INSTANTIATE_TEST_SUITE_P(Answers, MatchSavedGroupsTest,
                         ::testing::Values(MatchCase{"NoOptionsEmptyAnswer",
                                                     {.input = {""}},
                                                     {"Read me please.txt"},
                                                     false,
                                                     false,
                                                     {kWarning1, kWarning2},
                                                     kAnyways},
                                           MatchCase{"NoOptionsNo",
                                                     {.input = {"no"}},
                                                     {"Read me please.txt"},
                                                     false,
                                                     false,
                                                     {kWarning1, kWarning2},
                                                     kAnyways},
                                           MatchCase{"RenameAnywaysYes",
                                                     {.input = {"y"}},
                                                     {"Read me please.txt", "Changed file.txt"},
                                                     false,
                                                     true,
                                                     {kWarning1, kWarning2},
                                                     kAnyways},
                                           MatchCase{"Force",
                                                     {.force = true},
                                                     {"Read me please.txt", "Changed file.txt"},
                                                     false,
                                                     true,
                                                     {kWarning1, kWarning2, "File renamed anyways (/force)."},
                                                     ""},
                                           MatchCase{"NoTimes",
                                                     {.noTimes = true, .input = {"y"}},
                                                     {"Read me please.txt", "Changed file.txt"},
                                                     true,
                                                     true,
                                                     {kWarning1, kWarning2},
                                                     kAnyways},
                                           MatchCase{"PromptDefaultYes",
                                                     {.prompt = true, .input = {"", "n"}},
                                                     {"Read me please.txt"},
                                                     false,
                                                     false,
                                                     {kWarning1, kWarning2},
                                                     std::string(kRenameReadme) + kAnyways},
                                           MatchCase{"PromptNo",
                                                     {.prompt = true, .input = {"n", "n"}},
                                                     {},
                                                     false,
                                                     false,
                                                     {kWarning1, kWarning2},
                                                     std::string(kRenameReadme) + kAnyways},
                                           MatchCase{"PromptForce",
                                                     {.prompt = true, .force = true, .input = {"YES"}},
                                                     {"Read me please.txt", "Changed file.txt"},
                                                     false,
                                                     true,
                                                     {kWarning1, kWarning2, "File renamed anyways (/force)."},
                                                     kRenameReadme}),
                         [](const auto& info) { return std::string(info.param.label); });

// The saved size is 9. The first live TWIN has 5 bytes, so the size question comes up and is
// declined; the second has 9 bytes and is accepted without a question, as prompt is off. Hence the
// size question appears exactly once, and the group survives.
TEST_F(MatchTest, ADeclinedFileLetsTheSearchGoOnToAnotherEntryOfTheSameName) {
  Use({.input = {"n"}});
  DirImage* live =
      MakeImage({ShortEntry("TWIN    TXT", {.size = 5}), ShortEntry("TWIN    TXT", {.size = 9})});
  DirImage* saved = MakeImage(FileGroup("Twin file.txt", "TWIN    TXT", {.size = 9}));
  MatchSavedGroups(*saved, *live);
  EXPECT_EQ(GroupNames(*saved), std::vector<std::string>{"Twin file.txt"});
  EXPECT_EQ(dos().err, kAnyways);
  ReleaseImage(live);
  ReleaseImage(saved);
}

TEST_F(MatchTest, DeletedEntriesLabelsAndSlotsAreNoMatch) {
  RawEntry deleted = ShortEntry("GONE    TXT");
  deleted[0] = 0xE5;
  // Attribute 28h is the volume label bit 08h together with the archive bit 20h. The label has the
  // same 11 name bytes as a file would, so only its attributes can rule it out.
  RawEntry label = ShortEntry("GONE    TXT", {.attributes = 0x28});
  DirImage* live = MakeImage({deleted, label});
  // The saved short entry is itself the deleted one a long-name-unaware
  // program left behind: nothing live carries its name.
  Entries savedEntries = FileGroup("Gone for good.txt", "GONE    TXT");
  // Now the saved short entry equals the deleted live entry in all 11 name bytes. Comparing names
  // alone would pair them, so the pass must leave out deleted live entries. The second saved group
  // keeps its name whole and meets the label instead.
  savedEntries.back()[0] = 0xE5;
  DirImage* saved = MakeImage(Concat({savedEntries, FileGroup("Gone again.txt", "GONE    TXT")}));
  MatchSavedGroups(*saved, *live);
  EXPECT_TRUE(GroupNames(*saved).empty());
  EXPECT_EQ(dos().out, "");
  ReleaseImage(live);
  ReleaseImage(saved);
}

// --- broken saved groups and pass 3 ------------------------------------

TEST_F(MatchTest, BrokenSavedGroupsAreDroppedBeforeAnyPass) {
  const RawEntry a = ShortEntry("A       TXT");
  // 43h is the start flag 40h plus slot number 3, so three slots should come before the short
  // entry, but only 3 and 2 do.
  Entries broken = {Slot(0x43, "ccc"), Slot(0x02, "bbb"), a};  // slot 1 missing
  Entries intact = FileGroup("Intact name.txt", "INTACT  TXT");
  RawEntry lone = Slot(0x40, "");  // no further slots: its own short entry
  DirImage* saved = MakeImage(Concat({broken, intact, {lone}}));
  DropUnsoundGroups(*saved);
  const Entries after = ImageEntries(*saved);
  EXPECT_EQ(after[0][0], 0xE5);
  EXPECT_EQ(after[1][0], 0xE5);
  // The short entry of the broken group goes along with its slots, while the intact group right
  // behind it must stay.
  EXPECT_EQ(after[2][0], 0xE5);
  // A group start without further slots is its own "short entry": not sound.
  EXPECT_EQ(after.back()[0], 0xE5);
  EXPECT_EQ(GroupNames(*saved), (std::vector<std::string>{"Intact name.txt"}));
  ReleaseImage(saved);
}

// A name Windows refuses is no sounder than a broken slot: it is dropped
// with the damaged-group line, and the group beside it is not touched.
TEST_F(MatchTest, NamesWindowsRefusesAreDroppedAsDamaged) {
  Use({.verbose = true});
  // The checksums of these groups are right, so the name alone gets them dropped: an asterisk is
  // not allowed in a Windows file name, and ".." stands for the parent directory.
  const Entries star = Group("What*.txt", ShortEntry("WHAT~1  TXT"));
  const Entries dots = Group("..", ShortEntry("DOTS~1  TXT"));
  const Entries fine = Group("Fine name.txt", ShortEntry("FINENA~1TXT"));
  DirImage* saved = MakeImage(Concat({star, dots, fine}));
  DropUnsoundGroups(*saved);
  EXPECT_EQ(GroupNames(*saved), (std::vector<std::string>{"Fine name.txt"}));
  EXPECT_EQ(dos().out,
            "  Damaged LFN entries for WHAT~1.TXT not restored\r\n"
            "  Damaged LFN entries for DOTS~1.TXT not restored\r\n");
  ReleaseImage(saved);
}

// No two entries of a directory end with the same long name: a saved group
// that repeats a live long name, or one put back before it, is dropped,
// case-blind (in Unicode under a UTF-8 locale, as the Linux front end runs).
TEST_F(MatchTest, RepeatedLongNamesAreDroppedWithoutRegardToCase) {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale is changed.
  const std::string kept = before ? before : "C";
  // Upper-casing follows the locale. In the plain C locale the two umlauts would not fold to one
  // letter, and the last saved group would wrongly seem new.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const std::u16string umlaut = u"\u00C4rger.txt";
  const std::u16string lowerUmlaut = u"\u00E4rger.txt";
  Entries liveEntries = Concat({FileGroup("Report.txt", "REPORT  TXT"), {ShortEntry("REPORT~2TXT")},
                                {ShortEntry("OTHER~1 TXT")}, {ShortEntry("OTHER~2 TXT")}, {ShortEntry("ARGER~1 TXT")}});
  const Entries liveUmlaut = LongNameSlots(umlaut, ShortEntry("ARGER   TXT"));
  liveEntries.insert(liveEntries.end(), liveUmlaut.begin(), liveUmlaut.end());
  liveEntries.push_back(ShortEntry("ARGER   TXT"));
  DirImage* live = MakeImage(liveEntries);
  // LongNameSlots gives the slots alone, so the short entry has to be added behind them to
  // complete the group. The same short entry is passed in for the slots' checksum.
  Entries savedUmlaut = LongNameSlots(lowerUmlaut, ShortEntry("ARGER~1 TXT"));
  savedUmlaut.push_back(ShortEntry("ARGER~1 TXT"));
  DirImage* saved = MakeImage(Concat({Group("report.TXT", ShortEntry("REPORT~2TXT")),
                                      Group("Other.txt", ShortEntry("OTHER~1 TXT")),
                                      Group("OTHER.TXT", ShortEntry("OTHER~2 TXT")), savedUmlaut}));
  DropRepeatedLongNames(*live, *saved);
  // "report.TXT" and the umlaut name repeat live names. "Other.txt" is new and stays, and from
  // then on it counts as taken, so "OTHER.TXT" behind it is dropped.
  EXPECT_EQ(GroupNames(*saved), (std::vector<std::string>{"Other.txt"}));
  // The DOS front end never drops a group for its name: it says nothing.
  EXPECT_EQ(dos().out, "");
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_CTYPE, kept.c_str());
  ReleaseImage(live);
  ReleaseImage(saved);
}

// The damaged group carries the short name of a live file, and two "y" lines wait for any
// question. DropUnsoundGroups has to come first: once the group is gone, pass 1 finds nothing to
// replace the live name with and asks nothing, so the live image stays the same and the error
// channel empty.
TEST_F(MatchTest, BrokenGroupsCannotRemoveALiveName) {
  Use({.prompt = true, .input = {"y", "y"}});
  DirImage* live = MakeImage(FileGroup("Live name.txt", "LIVENA~1TXT"));
  DirImage* saved = MakeImage({Slot(0x43, "x"), Slot(0x02, "y"), ShortEntry("LIVENA~1TXT")});
  const Entries liveBefore = ImageEntries(*live);
  DropUnsoundGroups(*saved);
  CheckExistingNames(*live, *saved);
  MatchSavedGroups(*saved, *live);
  EXPECT_EQ(ImageEntries(*live), liveBefore);
  EXPECT_EQ(CountNeededSlots(*saved).groupsNeeded, 0);
  EXPECT_EQ(dos().err, "");
  ReleaseImage(live);
  ReleaseImage(saved);
}

// A slot holds 13 characters, so 19 need two slots and 30 need three; with the single slot of the
// second name that makes 2 + 1 + 3 = 6. Short entries are not counted, since the live directory
// already has them. The groups take 3 + 2 + 4 = 9 entries, so the fourth starts at entry 9 and has
// its short entry at 11.
TEST_F(MatchTest, CountNeededSlotsAddsTheSlotsOfTheGroupsLeft) {
  DirImage* saved = MakeImage(Concat({
      FileGroup("Two slots long name", "TWO     TXT"),             // 19 characters: 2 slots
      FileGroup("One slot", "ONE     TXT"),                        // 1 slot
      FileGroup("Three slots make a longer name", "THREE   TXT"),  // 30 characters: 3 slots
      FileGroup("Dropped before counting", "DROPPED TXT"),
  }));
  // Drop the last group as a pass would.
  MarkDeleted(EntryAt(*saved, 9), EntryAt(*saved, 11));
  const SlotNeeds needs = CountNeededSlots(*saved);
  EXPECT_EQ(needs.slotsNeeded, 6);
  EXPECT_EQ(needs.groupsNeeded, 3);
  ReleaseImage(saved);

  // An image without entries needs nothing, and counting must cope with it.
  DirImage* empty = MakeImage({});
  EXPECT_EQ(CountNeededSlots(*empty).slotsNeeded, 0);
  EXPECT_EQ(CountNeededSlots(*empty).groupsNeeded, 0);
  ReleaseImage(empty);
}

// The two passes ask separately. The "y" in pass 1 deletes the live slot and keeps the saved
// group; the "n" in pass 2 then drops that group too, so the file ends with its short name only.
// Both sizes are 3, which keeps the size question out of the expected text.
TEST_F(MatchTest, RemovingALiveNameAndDecliningTheRenameLeavesNoLongName) {
  Use({.prompt = true, .input = {"y", "n"}});
  DirImage* live = MakeImage(FileGroup("Live name.txt", "LIVENA~1TXT", {.size = 3}));
  DirImage* saved = MakeImage(FileGroup("Saved name.txt", "LIVENA~1TXT", {.size = 3}));
  CheckExistingNames(*live, *saved);
  MatchSavedGroups(*saved, *live);
  EXPECT_EQ(EntryAt(*live, 0)[0], 0xE5);
  EXPECT_TRUE(GroupNames(*saved).empty());
  EXPECT_EQ(dos().err,
            std::string(kRemoveQuestion) + "  Rename \"LIVENA~1.TXT\" to \"Saved name.txt\"? (Y/n)");
  ReleaseImage(live);
  ReleaseImage(saved);
}

}  // namespace
}  // namespace nk::test
