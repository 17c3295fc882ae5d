// SPDX-License-Identifier: GPL-3.0-or-later
// The file that --undo-file names is written at the end of a commit: it must
// be none of the files that matter to the run. Not the image, not a file a
// run would take for the image's journal (its place beside the image, or
// any *-journal in the image's folder or a state folder, which a later run
// would read as a hot journal and roll the finished restore back), and not
// the backup file or the journal an undo reads; nor any other name (a hard
// or symbolic link) of one of them.
#pragma once

#include <string>
#include <vector>

namespace nk::host {

// Why `undoFile` may not be the undo file; empty when it may. `images` are
// the images the run may write; `others` the other files it reads (the
// backup file, the journal to undo), each of which need not exist.
std::string UndoFileConflict(const std::string& undoFile, const std::vector<std::string>& images,
                             const std::vector<std::string>& others);

}  // namespace nk::host
