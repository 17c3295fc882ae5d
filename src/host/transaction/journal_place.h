// SPDX-License-Identifier: GPL-3.0-or-later
// Where the rollback journal of an image lies: beside an image file as
// IMAGE-journal (beside the file itself, when IMAGE is a symbolic link); for a block device, or an image whose folder cannot be
// written, in the state folder ($XDG_STATE_HOME/namekeep, by default
// ~/.local/state/namekeep, or /var/lib/namekeep for root), named after the
// volume's serial number and the image's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nk::host {

struct JournalTarget {
  std::string imagePath;
  bool blockDevice = false;
  uint32_t serial = 0;
  uint64_t imageBytes = 0;
};

// The state folder (not created).
std::string StateFolder();
// The journal a commit writes: beside the image when it can be, else in the
// state folder.
std::string JournalPathFor(const JournalTarget& target);
// Every place a journal of the image may lie, to look for one.
std::vector<std::string> JournalCandidates(const JournalTarget& target);
// Creates the folder of `file` (and those above) when missing; false when
// it cannot be made.
bool MakeFolderOf(const std::string& file);
// fsync of the folder that holds `file`, so that its creation, renaming or
// removal is on the disk; false when it fails.
bool SyncFolderOf(const std::string& file);

}  // namespace nk::host
