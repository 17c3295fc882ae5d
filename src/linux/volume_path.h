// SPDX-License-Identifier: GPL-3.0-or-later
// Paths inside a volume as a Linux user gives them ("/My Documents/Letters",
// each component the long name or the 8.3 name, in any case) turned into
// the drive-relative 8.3 paths that the walks and the backup file use
// ("\MYDOCU~1\LETTERS\"), from the live directories of the volume and, for
// names the volume has lost, from the names a backup file holds.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/charset/code_page.h"
#include "linux/record_paths.h"

namespace nk {
struct Volume;
}

namespace nk::linux_front_end {

// The directory names a backup file holds: for every record's path, the
// 8.3 names (as stored in the path, in the volume's code page) and long names of the
// directories whose groups the record saves; and every record's path.
struct SavedNames {
  struct Directory {
    std::string shortName;
    std::u32string longName;
  };
  std::map<std::string, std::vector<Directory>> below;  // by the parent's 8.3 path
  RecordPaths records;
};

struct ResolvedPath {
  std::string shortPath = "\\";  // drive-relative, ending with a backslash
  std::u32string longPath;        // "/"-separated from the root; empty for the root
};

enum class PathLookup { Found, NotFound, NotDirectory, Unreadable };

// Resolves `path` on the volume; a component that no live entry carries is
// looked up among `saved` (may be null). An 8.3 name is matched in the code
// page its DOS wrote it in. `failed` is the part of the path up to the
// component that failed.
PathLookup ResolveOnVolume(Volume& volume, const std::string& path, const SavedNames* saved,
                           const host::CodePage& codePage, ResolvedPath& resolved, std::string& failed);

// Resolves `path` among the names of a backup file alone: a component is a
// saved long or 8.3 name, or the 8.3 name of a directory that has a record.
PathLookup ResolveInBackup(const SavedNames& saved, const std::string& path, const host::CodePage& codePage,
                           ResolvedPath& resolved, std::string& failed);

}  // namespace nk::linux_front_end
