// SPDX-License-Identifier: GPL-3.0-or-later
// Where the rollback journal of an image lies: beside an image file as
// IMAGE-journal (beside the file itself, when IMAGE is a symbolic link); for
// a block device, an image whose folder cannot be written or whose name is
// too long for the suffix, in the state folder ($XDG_STATE_HOME/namekeep, by
// default ~/.local/state/namekeep, or /var/lib/namekeep for root), named
// after the image's identity (image_identity.h).
//
// A run looks for a journal of its image in every place a run could have
// put one: beside the image, the state folder of this run, the running
// user's ~/.local/state/namekeep and /var/lib/namekeep, under the names a
// journal of the image is given there (and, for a journal of the former
// format, its serial number and size), and among the other regular files
// named *-journal in those folders and in the image file's folder, which a
// journal's header names as the image's (one beside another hard link of
// the image, or written under another state folder's name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/transaction/rollback_journal.h"

namespace nk::host {

struct JournalTarget {
  std::string imagePath;
  bool blockDevice = false;
  uint32_t serial = 0;
  uint64_t imageBytes = 0;
  ImageIdentity identity;
};

// This run's state folder (not created).
std::string StateFolder();
// Every state folder a run could have used, this run's first.
std::vector<std::string> StateFolders();
// The journal a commit writes: beside the image when it can be, else in
// this run's state folder.
std::string JournalPathFor(const JournalTarget& target);

struct JournalPlace {
  std::string path;
  // A place where a commit of this image puts its journal: whatever lies
  // there is the image's or in its way. Any other place holds the image's
  // journal only when the journal's header says so.
  bool own = false;
};

// Every place a journal of the image may lie, its own places first.
// `unseen` gets a line for each folder that could not be looked in.
std::vector<JournalPlace> JournalCandidates(const JournalTarget& target, std::vector<std::string>& unseen);

// True when `path` is one of the image's own journal places.
bool IsOwnJournalPlace(const JournalTarget& target, const std::string& path);

// Creates the folder of `file` (and those above) when missing; false when
// it cannot be made.
bool MakeFolderOf(const std::string& file);

}  // namespace nk::host
