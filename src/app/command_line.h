// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the DOS command tail split into tokens, the run's
// options, the backup file's name, the debug log, the directories to skip
// and the starting directory (CurrentPath).
//
// Tokens: a blank or tab separates them; a "/" always starts a new token
// ("/r/v" is "/r" and "/v", "abc/def" is "abc" and "/def"); a double quote
// starts a token that runs to the next double quote or the end of the tail
// and keeps its blanks and slashes. Tokens are numbered from 1.
#pragma once

#include <string>

namespace nk {

// Reads the command tail and sets Options, BackupFileName, SkipList and
// CurrentPath (upper-cased, ending with a backslash; a single backslash for
// a listing that names no directory); /d opens the debug log at once.
// Returns only for an acceptable command line; otherwise the usage text is
// shown and the run ends with exit code 99.
void ParseCommandLine();

// The usage text on the message channel, then the end of the run with 99.
[[noreturn]] void ShowUsage();
// The usage lines joined by "\n", without a final line end.
std::string UsageText();

int CountTokens();
// The n-th token (from 1); empty when there are fewer tokens.
std::string GetToken(int n);

// Puts the current drive and directory in front of a path that lacks them:
// "X:\..." stays as it is, "X:REST" goes below the current directory of X:,
// "\REST" onto the current drive, anything else below the current
// directory. Neither "." nor ".." is resolved and nothing is checked.
std::string QualifyPath(const std::string& path);

}  // namespace nk
