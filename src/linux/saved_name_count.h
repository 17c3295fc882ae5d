// SPDX-License-Identifier: GPL-3.0-or-later
// The long names that records of a backup file save, counted from the file
// when a line needs them: the groups of each record's entries, as a listing
// of the file counts them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "linux/record_paths.h"

namespace nk::linux_front_end {

// Sets the count of every record of `records` that `wanted` takes, reading
// each at its offset in the file at `path`; a record that cannot be read
// counts no names.
void CountSavedNames(const std::string& path, RecordPaths& records, const std::function<bool(size_t)>& wanted);

}  // namespace nk::linux_front_end
