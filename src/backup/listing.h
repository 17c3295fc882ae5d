// SPDX-License-Identifier: GPL-3.0-or-later
// The listing run (/l): prints a backup file's records at or below the
// starting directory, one line per saved long name, from the file alone.
#pragma once

namespace nk {

class BackupStream;

// Opens the backup file, lists it and closes it. Ends the run (exit code
// 83) when the file cannot be opened.
void RunListing();

// Lists the records of a stream open for reading at its start, with
// CurrentPath holding the starting directory's drive-relative path.
void ListBackup(BackupStream& stream);

}  // namespace nk
