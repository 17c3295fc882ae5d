// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/undo_request.h"

namespace nk::host {

// The first check that fails gives the message, and `request` is filled only after all have
// passed, so it is unchanged on false.
bool UndoRequestFrom(const HostOptions& options, UndoRequest& request, std::string& problem) {
  if (!options.undoJournal) {
    problem = "--undo needs the file that --undo-file kept";
    return false;
  }
  if (!options.dosArguments.empty()) {
    problem = "--undo is a run of its own and takes no DOS command line";
    return false;
  }
  // Must come before front(), which needs a drive to be there. Only the count is tested, not
  // whether the path is an image.
  if (options.drives.size() != 1) {
    problem = "--undo needs exactly one image (-i IMAGE or --drive X=IMAGE)";
    return false;
  }
  const DriveOption& drive = options.drives.front();
  if (drive.readOnly || options.dryRun) {
    problem = "--undo writes to " + drive.path + ": it cannot be read-only or a dry run";
    return false;
  }
  request.image = drive.path;
  request.journal = *options.undoJournal;
  // --undo-file is optional here and is handed on unset when it was not given.
  request.keepJournalAs = options.undoFile;
  return true;
}

}  // namespace nk::host
