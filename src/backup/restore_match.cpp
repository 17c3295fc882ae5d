// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/restore_match.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "backup/run_reporter.h"
#include "backup/short_name_index.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "entries/long_name_rules.h"
#include "support/debug_log.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "support/unicode_rules.h"
#include "volume/dir_image.h"

namespace nk {

namespace {

// The five date and time fields of a short entry.
void CopyTimes(const uint8_t* from, uint8_t* to) {
  const ConstDirEntry source(from);
  const DirEntry target(to);
  target.setCreationTime(source.creationTime());
  target.setCreationDate(source.creationDate());
  target.setAccessDate(source.accessDate());
  target.setWriteTime(source.writeTime());
  target.setWriteDate(source.writeDate());
}

// Whether the first entry's write date and time are later than the second's.
bool WrittenLater(const uint8_t* first, const uint8_t* second) {
  const ConstDirEntry a(first);
  const ConstDirEntry b(second);
  const uint32_t stampA = uint32_t{a.writeDate()} << 16 | a.writeTime();
  const uint32_t stampB = uint32_t{b.writeDate()} << 16 | b.writeTime();
  return stampA > stampB;
}

// The acceptance test of pass 2 for one live short entry.
bool AcceptLiveEntry(const uint8_t* live, const GroupAt& saved, uint8_t* savedShort) {
  if (!SameShortName(live, savedShort)) return false;
  const Options& options = Program().options;
  bool accepted = true;
  bool sizeChanged = false;
  const uint32_t liveSize = ConstDirEntry(live).fileSize();
  const uint32_t savedSize = ConstDirEntry(savedShort).fileSize();
  if (liveSize != savedSize) {
    sizeChanged = true;
    const bool yes = Reporter().ConfirmSizeChanged(live, saved, options.force);
    if (options.force || yes) {
      DirEntry(savedShort).setFileSize(liveSize);
    } else {
      accepted = false;
    }
  } else if (options.prompt) {
    accepted = Reporter().ConfirmPutBack(live, saved);
  }
  if (accepted && (options.noTimes || sizeChanged)) {
    CopyTimes(live, savedShort);
  } else if (accepted && options.keepNewerWriteTime && WrittenLater(live, savedShort)) {
    Reporter().NewerWriteTimeKept(live, saved);
    const ConstDirEntry source(live);
    const DirEntry target(savedShort);
    target.setWriteTime(source.writeTime());
    target.setWriteDate(source.writeDate());
  }
  return accepted;
}

}  // namespace

bool IsIntactGroup(const uint8_t* groupStart, const uint8_t* shortEntry) {
  const uint32_t slots = SlotNumber(groupStart);
  return shortEntry >= groupStart && static_cast<uint64_t>(shortEntry - groupStart) == uint64_t{slots} * kEntryBytes;
}

bool IsSoundGroup(const uint8_t* groupStart, const uint8_t* shortEntry) {
  const uint32_t slots = SlotNumber(groupStart);
  if (slots == 0 || !IsIntactGroup(groupStart, shortEntry)) return false;
  const uint8_t checksum = ShortNameChecksum(shortEntry);
  for (uint32_t k = 0; k < slots; ++k) {
    const LfnSlot slot(groupStart + k * kEntryBytes);
    const uint8_t sequence = static_cast<uint8_t>((k == 0 ? kLastSlotFlag : 0) | (slots - k));
    if (slot.sequence() != sequence || slot.attributes() != kSlotAttributes || slot.slotType() != 0 ||
        slot.slotCluster() != 0 || slot.checksum() != checksum)
      return false;
  }
  return IsValidLongName(groupStart, slots);
}

void DropUnsoundGroups(DirImage& savedImage) {
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    if (IsSoundGroup(start, shortEntry)) return;
    Reporter().DamagedGroup({savedImage, start, shortEntry});
    MarkDeleted(start, shortEntry);
  });
}

namespace {

// Pass 1 for one live group and the first saved group of its 8.3 name.
void SettleExistingName(DirImage& liveImage, uint8_t* liveStart, uint8_t* liveShort, DirImage& savedImage,
                        uint8_t* savedStart, uint8_t* savedShort) {
  const bool differs = EntryName(savedImage, savedStart) != EntryName(liveImage, liveStart);
  const GroupAt live{liveImage, liveStart, liveShort};
  const GroupAt saved{savedImage, savedStart, savedShort};
  Reporter().NameInPlace(live, saved, differs);
  if (!Program().options.prompt || !differs) {
    MarkDeleted(savedStart, savedShort);
    return;
  }
  if (Reporter().ConfirmReplaceName(live, saved)) {
    // The live slots go; the short entry itself stays as it is.
    uint8_t kept[kEntryBytes];
    std::memcpy(kept, liveShort, sizeof kept);
    MarkDeleted(liveStart, liveShort);
    std::memcpy(liveShort, kept, sizeof kept);
  } else {
    MarkDeleted(savedStart, savedShort);
  }
}

// The long names are made only where a line shows them or they are
// compared.
bool Logging() { return Program().debugLog.on && !Program().debugLog.suspended; }

// Pass 2 for one saved group once its live short entry was looked for.
void SettleMatch(const GroupAt& saved, uint8_t* savedStart, uint8_t* savedShort, const uint8_t* match) {
  if (match != nullptr) return;
  Reporter().NotPutBack(saved);
  MarkDeleted(savedStart, savedShort);
}

// A live group stands for a long name in place only when it is a sound one
// in front of a live entry, unless any group counts.
bool CountsAsLiveName(uint8_t* liveStart, uint8_t* liveShort) {
  return Program().options.anyGroupIsName || (IsLiveShortEntry(liveShort) && IsSoundGroup(liveStart, liveShort));
}

}  // namespace

namespace {

// Pass 1 for one live group, the saved group found by a walk of the saved
// image from its start.
void SettleByWalk(DirImage& liveImage, uint8_t* liveStart, uint8_t* liveShort, DirImage& savedImage) {
  uint8_t* savedShort = nullptr;
  uint8_t* savedStart = FindGroup(savedImage, [&](uint8_t*, uint8_t* shortEntry) {
    if (!SameShortName(liveShort, shortEntry)) return false;
    savedShort = shortEntry;
    return true;
  });
  if (savedStart == nullptr) return;
  SettleExistingName(liveImage, liveStart, liveShort, savedImage, savedStart, savedShort);
}

}  // namespace

void CheckExistingNamesByScan(DirImage& liveImage, DirImage& savedImage) {
  const bool logging = Logging();
  ForEachGroup(liveImage, [&](uint8_t* liveStart, uint8_t* liveShort) {
    if (!CountsAsLiveName(liveStart, liveShort)) return;
    if (logging) LogLine("Finding existing " + EntryName(liveImage, liveStart));
    SettleByWalk(liveImage, liveStart, liveShort, savedImage);
  });
}

void CheckExistingNames(DirImage& liveImage, DirImage& savedImage) {
  // The saved groups by 8.3 name, made when the first live name is met (a
  // directory whose names are gone needs none). A pass drops saved groups
  // whole (every entry from the start to the short entry marked deleted)
  // and changes no other entry's name, and nothing is dropped before the
  // first live name is settled, so a walk of the saved image from its start
  // meets the groups indexed here, in record order, less those dropped: the
  // first of a name still a group start is the group the walk finds.
  ShortNameIndex saved;
  bool made = false;
  const bool logging = Logging();
  ForEachGroup(liveImage, [&](uint8_t* liveStart, uint8_t* liveShort) {
    if (!CountsAsLiveName(liveStart, liveShort)) return;
    if (logging) LogLine("Finding existing " + EntryName(liveImage, liveStart));
    if (!made) {
      made = true;
      if (saved.Reserve(savedImage.count)) {
        ForEachGroup(savedImage,
                     [&](uint8_t* start, uint8_t* shortEntry) { saved.Add(savedImage, start, shortEntry); });
        saved.Finish();
      }
    }
    if (!saved.Ready()) {
      SettleByWalk(liveImage, liveStart, liveShort, savedImage);
      return;
    }
    const ShortNameIndex::Run run = saved.Find(liveShort);
    for (uint32_t at = run.first; at != ShortNameIndex::kEnd; at = saved.Next(at)) {
      if (!IsGroupStart(saved.Start(at))) {
        saved.PassOver(run, at);  // dropped: never a group start again
        continue;
      }
      SettleExistingName(liveImage, liveStart, liveShort, savedImage, saved.Start(at), saved.ShortEntry(at));
      return;
    }
  });
}

void MatchSavedGroupsByScan(DirImage& savedImage, DirImage& liveImage) {
  const bool logging = Logging();
  ForEachGroup(savedImage, [&](uint8_t* savedStart, uint8_t* savedShort) {
    if (logging) LogLine("Finding short version of " + EntryName(savedImage, savedStart));
    const GroupAt saved{savedImage, savedStart, savedShort};
    const uint8_t* match =
        FindShortEntry(liveImage, [&](uint8_t* live) { return AcceptLiveEntry(live, saved, savedShort); });
    SettleMatch(saved, savedStart, savedShort, match);
  });
}

void MatchSavedGroups(DirImage& savedImage, DirImage& liveImage) {
  // The live short entries by 8.3 name, each name's in directory order:
  // the acceptance test takes no entry of another name, so asking it of
  // these, in order, asks what the walk of the live image asks. The pass
  // changes no live entry.
  ShortNameIndex live;
  if (!live.Reserve(liveImage.count)) {
    MatchSavedGroupsByScan(savedImage, liveImage);
    return;
  }
  ForEachShortEntry(liveImage, [&](uint8_t* entry) { live.Add(liveImage, entry, entry); });
  live.Finish();
  const bool logging = Logging();
  ForEachGroup(savedImage, [&](uint8_t* savedStart, uint8_t* savedShort) {
    if (logging) LogLine("Finding short version of " + EntryName(savedImage, savedStart));
    const GroupAt saved{savedImage, savedStart, savedShort};
    const ShortNameIndex::Run run = live.Find(savedShort);
    const uint8_t* match = nullptr;
    for (uint32_t at = run.first; at != ShortNameIndex::kEnd && match == nullptr; at = live.Next(at)) {
      if (AcceptLiveEntry(live.ShortEntry(at), saved, savedShort)) match = live.ShortEntry(at);
    }
    SettleMatch(saved, savedStart, savedShort, match);
  });
}

namespace {

// The long names of one directory upper-cased character by character, as
// Windows compares the names of one directory, each held once. A name is
// folded and hashed as its characters are read, and the table keeps only
// where its group lies, its hash and its length: two names are compared
// character by character only when both agree, so that a name costs one
// pass over its characters and no copy. ASCII is upper-cased here; the
// locale is asked only of the characters beyond it.
class FoldedNames {
 public:
  // Room for `mostNames` names; the groups stay where they are while the
  // table is used.
  explicit FoldedNames(uint32_t mostNames) {
    size_t size = 16;
    while (size < 2 * size_t{mostNames}) size *= 2;
    table_.assign(size, Slot{});
  }

  // Adds the group's folded name: false when it was there already.
  bool Insert(const uint8_t* groupStart) {
    uint64_t hash = 0;
    const uint32_t length = Fold(groupStart, hash, nullptr);
    const size_t mask = table_.size() - 1;
    for (size_t i = (hash ^ hash >> 29) & mask;; i = (i + 1) & mask) {
      Slot& slot = table_[i];
      if (slot.group == nullptr) {
        slot = Slot{hash, groupStart, length};
        return true;
      }
      if (slot.hash == hash && slot.length == length && SameFolded(slot.group, groupStart, length)) return false;
    }
  }

 private:
  // A slot's sequence number has six bits: a group has at most 63 slots.
  static constexpr uint32_t kMostSlots = 63;
  static constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
  static constexpr uint64_t kLaneTops = 0x8000800080008000ull;
  static constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ull;
  struct Slot {
    uint64_t hash = 0;
    const uint8_t* group = nullptr;
    uint32_t length = 0;
  };

  char16_t Upper(uint16_t c) {
    if (c < 0x80) return static_cast<char16_t>(c - (static_cast<uint16_t>(c - 'a') < 26u ? 'a' - 'A' : 0));
    if (c >= 0xD800 && c <= 0xDFFF) return static_cast<char16_t>(c);
    if (!unicodeRules_) {
      FollowUnicodeRules();
      unicodeRules_ = true;
    }
    return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
  }

  // The group's name up to its first character 0, folded: its hash onto
  // `hash`, each character into `out` when it is not null; its length.
  // A slot's 13 characters are taken four at a time as one 64-bit word
  // (the last one alone); a word of ASCII is upper-cased lane by lane at
  // once, any other one character by character, and the hash is that of
  // the folded words, so both ways give one hash for one folded name.
  uint32_t Fold(const uint8_t* groupStart, uint64_t& hash, char16_t* out) {
    const uint32_t slots = std::min<uint32_t>(SlotNumber(groupStart), kMostSlots);
    uint32_t length = 0;
    for (uint32_t k = slots; k-- > 0;) {
      const uint8_t* slot = groupStart + k * kEntryBytes;
      if (!TakeWord(loadLe64(slot + 1), 4, hash, out, length) ||
          !TakeWord(loadLe16(slot + 9) | loadLe64(slot + 14) << 16, 4, hash, out, length) ||
          !TakeWord((loadLe64(slot + 20) & 0xFFFFFFFFFFFFull) | uint64_t{loadLe16(slot + 28)} << 48, 4, hash, out,
                    length) ||
          !TakeWord(loadLe16(slot + 30), 1, hash, out, length))
        break;
    }
    return length;
  }

  // One word of `lanes` characters of a name: folded onto the hash (and
  // into `out`); false once the name has ended.
  bool TakeWord(uint64_t word, uint32_t lanes, uint64_t& hash, char16_t* out, uint32_t& length) {
    // The lowest lane flagged here is the first character 0; the lanes
    // beyond `lanes` hold zeros and are never taken.
    const uint64_t zero = (word - kLaneOnes) & ~word & kLaneTops;
    uint32_t taken = lanes;
    if (zero != 0) {
      taken = std::min<uint32_t>(lanes, static_cast<uint32_t>(__builtin_ctzll(zero)) / 16);
      if (taken == 0) return false;
      word &= (uint64_t{1} << (16 * taken)) - 1;
    }
    if ((word & kNotAscii) == 0) {
      const uint64_t fromA = (word + 0x001F001F001F001Full) & 0x0080008000800080ull;
      const uint64_t pastZ = (word + 0x0005000500050005ull) & 0x0080008000800080ull;
      word -= (fromA & ~pastZ) >> 2;
    } else {
      uint64_t folded = 0;
      for (uint32_t lane = 0; lane < taken; ++lane)
        folded |= uint64_t{Upper(static_cast<uint16_t>(word >> (16 * lane)))} << (16 * lane);
      word = folded;
    }
    if (out != nullptr)
      for (uint32_t lane = 0; lane < taken; ++lane) out[length + lane] = static_cast<char16_t>(word >> (16 * lane));
    length += taken;
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    return taken == lanes;
  }

  // Whether two names of `length` characters fold alike.
  bool SameFolded(const uint8_t* first, const uint8_t* second, uint32_t length) {
    uint64_t unused = 0;
    Fold(first, unused, scratchA_.data());
    Fold(second, unused, scratchB_.data());
    return std::equal(scratchA_.begin(), scratchA_.begin() + length, scratchB_.begin());
  }

  std::vector<Slot> table_;
  std::array<char16_t, kMostSlots * kSlotChars> scratchA_;
  std::array<char16_t, kMostSlots * kSlotChars> scratchB_;
  bool unicodeRules_ = false;
};

}  // namespace

std::u16string FoldedLongName(const uint8_t* groupStart) {
  std::u16string name;
  bool unicodeRules = false;
  const uint32_t slots = SlotNumber(groupStart);
  for (uint32_t k = slots; k-- > 0;) {
    for (uint16_t c : CharactersOfSlot(groupStart + k * kEntryBytes)) {
      if (c == 0) return name;
      if (c < 0x80) {
        name.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
        continue;
      }
      const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
      if (!surrogate && !unicodeRules) {
        FollowUnicodeRules();
        unicodeRules = true;
      }
      name.push_back(static_cast<char16_t>(surrogate ? c : std::towupper(static_cast<wint_t>(c))));
    }
  }
  return name;
}

namespace {

// A first look for repeated long names, for a directory whose names are all
// ASCII: a hash of each name that names alike without regard to case share
// (each character with bit 5 set), taken straight from the slots. The
// saved names' hashes go in a table and the live ones are looked up in it;
// when no saved hash meets another saved or live one, no saved name can
// repeat another and nothing is dropped. Anything else (a hash met twice, a
// character beyond ASCII, which the locale folds) is left to FoldedNames.
class AsciiNameHashes {
 public:
  // Room for the hashes of the names of `savedEntries` entries.
  explicit AsciiNameHashes(uint32_t savedEntries) {
    // Every group takes at least one entry, and most two or more: the
    // table stays at most half full for all but groups of one entry, and
    // never fills.
    size_t size = 16;
    while (size <= size_t{savedEntries}) size *= 2;
    if (size <= kInside) {
      table_ = inside_.data();
    } else {
      outside_.resize(size);
      table_ = outside_.data();
    }
    std::memset(table_, 0, size * sizeof(uint64_t));
    mask_ = size - 1;
  }

  // Adds a saved name's hash: false when the name is not all ASCII or the
  // hash was there already.
  bool Add(const uint8_t* groupStart) {
    uint64_t hash = 0;
    if (!Hash(groupStart, hash)) return false;
    for (size_t i = Spot(hash);; i = (i + 1) & mask_) {
      if (table_[i] == 0) {
        table_[i] = hash;
        return true;
      }
      if (table_[i] == hash) return false;
    }
  }

  // Whether a live name is all ASCII and its hash is not in the table.
  bool Absent(const uint8_t* groupStart) const {
    uint64_t hash = 0;
    if (!Hash(groupStart, hash)) return false;
    for (size_t i = Spot(hash);; i = (i + 1) & mask_) {
      if (table_[i] == 0) return true;
      if (table_[i] == hash) return false;
    }
  }

 private:
  static constexpr size_t kInside = 256;
  // A slot's sequence number has six bits: a group has at most 63 slots.
  static constexpr uint32_t kMostSlots = 63;
  static constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
  static constexpr uint64_t kLaneTops = 0x8000800080008000ull;
  static constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80ull;
  static constexpr uint64_t kLaneCase = 0x0020002000200020ull;
  static constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

  size_t Spot(uint64_t hash) const { return (hash ^ hash >> 29) & mask_; }

  // The name up to its first character 0, read as FoldedNames reads it: a
  // slot's 13 characters as four words of four, four, four and one, the
  // lanes past the 0 cleared and every character kept with bit 5 set. One
  // name gives one hash however many slots follow its 0. False when a
  // character is beyond ASCII. Never 0: that marks a free place.
  static bool Hash(const uint8_t* groupStart, uint64_t& hash) {
    const uint32_t slots = std::min<uint32_t>(SlotNumber(groupStart), kMostSlots);
    for (uint32_t k = slots; k-- > 0;) {
      const uint8_t* slot = groupStart + k * kEntryBytes;
      uint64_t a = loadLe64(slot + 1);
      uint64_t b = loadLe16(slot + 9) | loadLe64(slot + 14) << 16;
      uint64_t c = (loadLe64(slot + 20) & 0xFFFFFFFFFFFFull) | uint64_t{loadLe16(slot + 28)} << 48;
      uint64_t d = loadLe16(slot + 30);
      // The lowest lane flagged in each is that word's first character 0.
      const uint64_t zeroA = (a - kLaneOnes) & ~a & kLaneTops;
      const uint64_t zeroB = (b - kLaneOnes) & ~b & kLaneTops;
      const uint64_t zeroC = (c - kLaneOnes) & ~c & kLaneTops;
      if ((zeroA | zeroB | zeroC) == 0 && d != 0) {
        if (((a | b | c | d) & kNotAscii) != 0) return false;
        Mix(hash, a | kLaneCase, b | kLaneCase, c | kLaneCase, d | 0x20);
        continue;
      }
      // The slot of the name's end.
      uint64_t keepA = ~uint64_t{0};
      uint64_t keepB = ~uint64_t{0};
      uint64_t keepC = ~uint64_t{0};
      uint64_t keepD = 0;
      if (zeroA != 0) {
        keepA = LanesBelow(zeroA);
        keepB = keepC = 0;
      } else if (zeroB != 0) {
        keepB = LanesBelow(zeroB);
        keepC = 0;
      } else if (zeroC != 0) {
        keepC = LanesBelow(zeroC);
      }
      if (keepA != 0) {
        a &= keepA;
        b &= keepB;
        c &= keepC;
        d &= keepD;
        if (((a | b | c | d) & kNotAscii) != 0) return false;
        Mix(hash, (a | kLaneCase) & keepA, (b | kLaneCase) & keepB, (c | kLaneCase) & keepC, 0);
      }
      break;
    }
    hash |= 1;
    return true;
  }

  // The lanes below the lowest one flagged.
  static uint64_t LanesBelow(uint64_t flags) { return ((flags & (~flags + 1)) >> 15) - 1; }

  static void Mix(uint64_t& hash, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    hash = (hash ^ a) * kMix;
    hash = (hash ^ b) * kMix;
    hash = (hash ^ c) * kMix;
    hash = (hash ^ d) * kMix;
  }

  std::array<uint64_t, kInside> inside_;
  std::vector<uint64_t> outside_;
  uint64_t* table_ = nullptr;
  size_t mask_ = 0;
};

// Whether no saved group's long name can be one that another entry of the
// directory has already, by the first look above.
bool NoNameRepeats(const DirImage& liveImage, const DirImage& savedImage) {
  AsciiNameHashes hashes(savedImage.count);
  if (FindGroup(savedImage, [&](uint8_t* start, uint8_t*) { return !hashes.Add(start); }) != nullptr) return false;
  // A live group counts only when it is sound, so never when its slots do
  // not all stand before its short entry; the others are looked up too,
  // which can only send the directory to the full look.
  return FindGroup(liveImage, [&](uint8_t* start, uint8_t* shortEntry) {
           return IsIntactGroup(start, shortEntry) && !hashes.Absent(start);
         }) == nullptr;
}

}  // namespace

void DropRepeatedLongNames(const DirImage& liveImage, DirImage& savedImage) {
  if (NoNameRepeats(liveImage, savedImage)) return;
  // Every group takes at least one entry.
  FoldedNames names(uint32_t{liveImage.count} + savedImage.count);
  ForEachGroup(liveImage, [&](uint8_t* start, uint8_t* shortEntry) {
    if (IsSoundGroup(start, shortEntry)) names.Insert(start);
  });
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    if (names.Insert(start)) return;
    Reporter().RepeatedLongName({savedImage, start, shortEntry});
    MarkDeleted(start, shortEntry);
  });
}

SlotNeeds CountNeededSlots(const DirImage& savedImage) {
  SlotNeeds needs;
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t*) {
    needs.slotsNeeded = static_cast<uint16_t>(needs.slotsNeeded + SlotNumber(start));
    needs.groupsNeeded = static_cast<uint16_t>(needs.groupsNeeded + 1);
  });
  return needs;
}

uint16_t KeepGroupsThatFit(DirImage& savedImage, uint32_t room) {
  uint16_t dropped = 0;
  ForEachGroup(savedImage, [&](uint8_t* start, uint8_t* shortEntry) {
    const uint32_t slots = SlotNumber(start);
    if (slots <= room) {
      room -= slots;
      return;
    }
    MarkDeleted(start, shortEntry);
    ++dropped;
  });
  return dropped;
}

}  // namespace nk
