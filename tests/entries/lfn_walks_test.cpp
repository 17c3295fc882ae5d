// SPDX-License-Identifier: GPL-3.0-or-later
// The four walks over a directory image: which entries and groups they hand
// over, broken and cut-off groups, and that nothing outside the image's
// entries is ever read (the buffers are exactly as long as their entries).
#include "entries/lfn_walks.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "entries/entry_names.h"
#include "held_image.h"

namespace nk {
namespace {

using namespace nk::test;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using Indices = std::vector<uint32_t>;

// Runs the group walk and the short-entry walk over small directory layouts and compares the
// entries they visit with expected indices. ForEachGroup hands over a group's start and the entry
// that closes it, while ForEachShortEntry hands over live files and subdirectories. The Find
// functions are held against the same tables, as they should stop at the first entry or group
// their test accepts. The later tests cover a visitor that changes the image during the walk, and
// the length of a group's run at the image's end.
struct WalkCase {
  const char* what;
  Entries entries;
  int count;      // -1: as many as there are entries
  Pairs groups;   // (group start, short entry) as indices
  Indices shorts; // what ForEachShortEntry visits
};

// Turns the pointers handed over into entry indices, so that the expected pairs can be written as
// plain numbers whatever the buffer's address is.
Pairs Groups(HeldImage& held) {
  Pairs seen;
  ForEachGroup(held.image(), [&](uint8_t* start, uint8_t* shortEntry) {
    seen.emplace_back(held.IndexOf(start), held.IndexOf(shortEntry));
  });
  return seen;
}

// The visitor only records, so the same image can be walked again afterwards.
Indices Shorts(HeldImage& held) {
  Indices seen;
  ForEachShortEntry(held.image(), [&](uint8_t* entry) { seen.push_back(held.IndexOf(entry)); });
  return seen;
}

// A group ends at the first entry that breaks its countdown, and the walk goes on behind that
// entry. With the sequence bytes 43h, 02h, 42h, 01h and then a file, 42h stands where slot 1 is
// due. The pair is therefore (0, 2), and the walk resumes at 01h, which starts no group. The
// short-entry walk judges each entry by itself and still finds the file at index 4.
TEST(WalksTest, TableOfLayouts) {
  const WalkCase cases[] = {
      {"end marker first", {EndMarker(), File("A")}, -1, {}, {}},
      {"count 0 with entries in the buffer", {SlotSeq(0x42), SlotSeq(0x01), File("A")}, 0, {}, {}},
      {"intact group, plain entries, deleted entry, end marker",
       {SlotSeq(0x42), SlotSeq(0x01), File("A"), File("B"), Deleted("C"), EndMarker(), File("D")},
       -1, {{0, 2}}, {2, 3}},
      {"slot 1 missing: the short entry breaks the sequence",
       {SlotSeq(0x43), SlotSeq(0x02), File("C")}, -1, {{0, 2}}, {2}},
      {"group start of no further slots is its own short entry",
       {SlotSeq(0x40), File("E")}, -1, {{0, 0}}, {1}},
      {"deleted long name and its deleted short entry",
       {[] { RawEntry s = SlotSeq(0x42); s[0] = 0xE5; return s; }(),
        [] { RawEntry s = SlotSeq(0x01); s[0] = 0xE5; return s; }(), Deleted("F")},
       -1, {}, {}},
      {"the breaking slot starts the next group, which is not seen",
       {SlotSeq(0x43), SlotSeq(0x02), SlotSeq(0x42), SlotSeq(0x01), File("D")}, -1, {{0, 2}}, {4}},
      {"slots without their group start are passed over",
       {SlotSeq(0x02), SlotSeq(0x01), File("A")}, -1, {}, {2}},
      {"an end marker inside a group breaks it and ends the short walk",
       {SlotSeq(0x42), EndMarker(), File("A")}, -1, {{0, 1}}, {}},
      {"a deleted short entry after the slots belongs to the group",
       {SlotSeq(0x41), Deleted("G"), File("H")}, -1, {{0, 1}}, {2}},
      {"two groups in a row",
       {SlotSeq(0x42), SlotSeq(0x01), File("A"), SlotSeq(0x41), File("B")}, -1, {{0, 2}, {3, 4}},
       {2, 4}},
      {"label, dot entries, subdirectory and file",
       {Label("MY DISK"), Dir("."), Dir(".."), Dir("SUB"), File("FILE.TXT"), Label("X", 0x28)},
       -1, {}, {1, 2, 3, 4}},
      {"group at the image's end without its short entry is passed over",
       {File("A"), SlotSeq(0x42), SlotSeq(0x01)}, -1, {}, {0}},
      {"group whose slots run past the image's end is passed over",
       {File("A"), SlotSeq(0x44), SlotSeq(0x03)}, -1, {}, {0}},
      {"cut off by the count though the buffer goes on",
       {SlotSeq(0x42), SlotSeq(0x01), File("A")}, 2, {}, {}},
      {"broken group whose breaking entry is the last one is handed on",
       {SlotSeq(0x44), SlotSeq(0x03), File("C")}, -1, {{0, 2}}, {2}},
      {"group start of no further slots as the last entry",
       {File("A"), SlotSeq(0x40)}, -1, {{1, 1}}, {0}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a negative count means the whole image, because 0 is a case of its own. A smaller count
    // leaves the buffer at full length, so entries behind the count exist but must not be visited.
    HeldImage held = c.count < 0 ? HeldImage(c.entries) : HeldImage(c.entries, static_cast<uint16_t>(c.count));
    EXPECT_EQ(Groups(held), c.groups);
    EXPECT_EQ(Shorts(held), c.shorts);

    // The searches agree with the walks: accepting everything gives the
    // first one, accepting nothing gives none.
    uint8_t* firstGroup = FindGroup(held.image(), [](uint8_t*, uint8_t*) { return true; });
    // The expected list has no first element when nothing is to be found, so the empty case must
    // be split off before groups[0] is read.
    if (c.groups.empty())
      EXPECT_EQ(firstGroup, nullptr);
    else
      EXPECT_EQ(firstGroup, held.at(c.groups[0].first));
    // A test that refuses everything drives the search through the whole layout, including the
    // broken and cut-off groups.
    EXPECT_EQ(FindGroup(held.image(), [](uint8_t*, uint8_t*) { return false; }), nullptr);
    uint8_t* firstShort = FindShortEntry(held.image(), [](uint8_t*) { return true; });
    if (c.shorts.empty())
      EXPECT_EQ(firstShort, nullptr);
    else
      EXPECT_EQ(firstShort, held.at(c.shorts[0]));
    EXPECT_EQ(FindShortEntry(held.image(), [](uint8_t*) { return false; }), nullptr);
  }
}

TEST(WalksTest, SearchesGiveTheFirstAcceptedAndSeeThePairs) {
  // Both long names fit in one slot, so the groups stand at entries 0 and 1 and at 3 and 4, with
  // PLAIN at 2.
  HeldImage held(Concat({Group("First name", File("ONE.TXT")), {File("PLAIN")},
                         Group("Second name", File("TWO.TXT"))}));
  std::vector<std::string> tested;
  uint8_t* found = FindGroup(held.image(), [&](uint8_t* start, uint8_t* shortEntry) {
    tested.push_back(EntryName(held.image(), shortEntry) + "=" + EntryName(held.image(), start));
    return EntryName(held.image(), shortEntry) == "TWO.TXT";
  });
  // PLAIN is missing here because it has no slots, so FindGroup does not offer it.
  EXPECT_EQ(tested, (std::vector<std::string>{"ONE.TXT=First name", "TWO.TXT=Second name"}));
  // The search returns the group's start, entry 3, and not the short entry at 4 that the test
  // compared.
  EXPECT_EQ(found, held.at(3));
  EXPECT_EQ(FindShortEntry(held.image(),
                           [&](uint8_t* e) { return EntryName(held.image(), e) == "PLAIN"; }),
            held.at(2));
}

TEST(WalksTest, AVisitorMayDeleteTheGroupItIsGivenAndTheWalkGoesOn) {
  HeldImage held(Concat({Group("First name", File("ONE.TXT")), Group("Second name", File("TWO.TXT"))}));
  int visits = 0;
  ForEachGroup(held.image(), [&](uint8_t* start, uint8_t* shortEntry) {
    ++visits;
    // This overwrites the start's sequence byte 41h with E5h while the walk is under way. A walk
    // that took the slot number from the start again after the call would read 37 slots and miss
    // the second group.
    MarkDeleted(start, shortEntry);
  });
  EXPECT_EQ(visits, 2);
  for (uint32_t i = 0; i < held.image().count; ++i) EXPECT_EQ(held.at(i)[0], 0xE5) << i;
  // Neither walk hands over entries marked E5h, so a second pass over the image finds nothing.
  EXPECT_EQ(Groups(held), Pairs{});
  EXPECT_EQ(Shorts(held), Indices{});
}

TEST(WalksTest, GroupRunEntriesStopsAtTheImageEnd) {
  // An intact group's run is its slots and short entry; a broken group's run
  // of N + 1 entries may reach past the end of the image.
  HeldImage intact(Group("Name", File("A")));
  EXPECT_EQ(GroupRunEntries(intact.image(), intact.at(0)), 2u);
  HeldImage broken({File("Z"), SlotSeq(0x43), SlotSeq(0x02), File("C")});
  // 43h asks for 3 + 1 = 4 entries, but from index 1 of 4 only 3 are left.
  EXPECT_EQ(GroupRunEntries(broken.image(), broken.at(1)), 3u);
  HeldImage roomy({SlotSeq(0x43), SlotSeq(0x02), File("C"), File("D"), File("E")});
  // The run follows the number in the group start and does not stop at the breaking entry. It
  // counts 4 entries here, up to D, although the group walk would close this group at C.
  EXPECT_EQ(GroupRunEntries(roomy.image(), roomy.at(0)), 4u);
  HeldImage alone({SlotSeq(0x40)});
  // The number is 0, so the run is the start alone.
  EXPECT_EQ(GroupRunEntries(alone.image(), alone.at(0)), 1u);
}

}  // namespace
}  // namespace nk
