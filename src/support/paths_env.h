// SPDX-License-Identifier: GPL-3.0-or-later
// The program's questions to DOS about names and the environment: which DOS
// kernel and Windows it runs under, how a typed name becomes a full path, and
// whether a directory or a file exists. Every path is a string of at most 255
// characters; a longer one is cut to 255 before it is handed to DOS.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

// Start-up step: sets Dos7Kernel and EnhancedWindows4.
void DetectEnvironment();
// True when the MS-DOS 7 kernel answers its installation check.
bool CheckDos7Kernel();
// Enhanced-mode Windows' version, major in the high byte (4.00 gives 0400h);
// 0 when none is running.
uint16_t WindowsEnhancedVersion();

// The full path of a name: its short form when enhanced Windows 4 runs,
// otherwise the drive, the current directory, upper case and "." and ".."
// resolved. A name that cannot be expanded comes back unchanged.
std::string ExpandPath(const std::string& name);
// ExpandPath, ending with a backslash.
std::string FullDirectoryPath(const std::string& name);
// DOS's canonical form of a path, or the path unchanged when DOS refuses it.
// Sets LastDosError.
std::string CanonicalPath(const std::string& path);
// The fully qualified 8.3 form of a path. Sets LastDosError.
bool ShortPathName(const std::string& path, std::string& shortPath);
// True when DOS opens the NUL device through the directory.
bool DirectoryExists(const std::string& path);
// True for an existing file (hidden, system and read-only ones included);
// false for a directory, a volume label and an empty name.
bool FileExists(const std::string& name);

}  // namespace nk
