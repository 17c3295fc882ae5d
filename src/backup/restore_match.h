// SPDX-License-Identifier: GPL-3.0-or-later
// The first half of restoring one directory: deciding, for every saved
// long-filename group of its backup record, whether it goes back, and
// preparing the short entry that goes back with it. The key is the 8.3 name
// alone. A group that is not to be restored is dropped by marking all its
// entries deleted in the saved image, which hides it from every later walk.
// Everything happens in the two images in memory.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

struct DirImage;

struct SlotNeeds {
  uint16_t slotsNeeded = 0;   // slots still to be put back
  uint16_t groupsNeeded = 0;  // groups still to be put back
};

// True when the group's short entry stands right after its slots, that is
// `slot count` entries after the group start (the start itself for a group
// without further slots).
bool IsIntactGroup(const uint8_t* groupStart, const uint8_t* shortEntry);

// True when a saved group may go on a disk: it is intact and has at least
// one slot; the first slot carries the last-slot bit and number N, the
// others exactly N-1 down to 1; every slot has attribute 0Fh, type 0,
// cluster field 0 and the checksum of the group's short name; and the name
// they hold is one Windows accepts (long_name_rules.h). (A group goes
// back only in front of a live entry of the same 8.3 name, so that is the
// checksum of the live name too.)
bool IsSoundGroup(const uint8_t* groupStart, const uint8_t* shortEntry);

// Drops the saved groups that are not sound. A broken one's "short entry"
// is whatever entry broke the sequence, and a damaged slot would put on the
// disk a long name that file-system checkers reject, so neither may be put
// back in front of a live file. With /v a line names each group dropped.
// Runs before the other passes.
void DropUnsoundGroups(DirImage& savedImage);

// Pass 1: a live file that already has a long name keeps it, unless the user
// agrees under /p to replace it by a different saved one.
// Unless Options.anyGroupIsName, only a sound group whose checksum is its
// entry's counts as a long name; any other stays where it is, untouched.
void CheckExistingNames(DirImage& liveImage, DirImage& savedImage);

// Pass 2: every saved group still present needs a live short entry of the
// same 8.3 name that the user (or /force) accepts; size and times settled.
void MatchSavedGroups(DirImage& savedImage, DirImage& liveImage);

// Passes 1 and 2 as plain walks of the other image for every group, with
// the answers, questions and changes of the two above (which look names up
// in an index instead, and come to these when it cannot be had).
void CheckExistingNamesByScan(DirImage& liveImage, DirImage& savedImage);
void MatchSavedGroupsByScan(DirImage& savedImage, DirImage& liveImage);
// A group's long name with its characters upper-cased one by one, as
// Windows compares the names of one directory.
std::u16string FoldedLongName(const uint8_t* groupStart);

// Under Options.uniqueLongNames, between passes 2 and 3: a saved group
// whose long name another entry of the directory ends with already (a live
// long name, or a saved group before it in the record), compared without
// regard to case, is dropped with a line.
void DropRepeatedLongNames(const DirImage& liveImage, DirImage& savedImage);

// Pass 3: what is left to put back. Both counts wrap at 16 bits.
SlotNeeds CountNeededSlots(const DirImage& savedImage);

// Keeps, in directory order, the saved groups whose slots fit in `room`
// more entries and drops the others (marked deleted, as a group that found
// no file is); how many were dropped.
uint16_t KeepGroupsThatFit(DirImage& savedImage, uint32_t room);

}  // namespace nk
