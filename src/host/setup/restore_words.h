// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the DOS command line can ask the program for a restore, the only
// run of the program that writes an image (a file on an image drive is
// refused: image_files.h).
#pragma once

#include <string>
#include <vector>

namespace nk::host {

// False only when no command tail made of these arguments can hold the
// option word /R. The tail is the arguments joined with blanks, some put
// between double quotes, and the program's tokenizer makes every token out
// of characters that stand next to each other in it; an upper-cased token is
// "/R" only when it was a "/" and an "r" or "R". A character from 80h on may
// become anything in the code page's conversion and upper case, so an
// argument with one always counts as a possible restore.
bool DosArgumentsMayRestore(const std::vector<std::string>& dosArguments);

}  // namespace nk::host
