// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux front end's command line:
//
//   namekeep backup  IMAGE [PATH] [-o FILE] [-y]
//   namekeep restore IMAGE [PATH] [-f FILE] [-y | --ask] [--no-times] [--dry-run] [--undo-file FILE]
//   namekeep list    [FILE] [PATH] [--json]
//   namekeep verify  IMAGE [PATH] [-f FILE] [--json]
//   namekeep undo    IMAGE FILE
//   namekeep info    IMAGE [--partition N | --offset BYTES] [--json]
//   namekeep rescue  IMAGE [PATH] [-o FILE] [-y] [--dry-run] [--undo-file FILE] [--json]
//   common: --partition N, --offset BYTES, --no-recurse, --skip PATH, --codepage N, -q, -v, -h/--help, --version
//
// Options and operands may come in any order after the subcommand; "--"
// ends the options. A value follows its option as the next argument or
// after "=" (--offset=1048576).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nk::cli {

enum class Verb { Backup, Restore, List, Verify, Undo, Info, Rescue };

struct LinuxCommand {
  Verb verb = Verb::Backup;
  std::string image;               // a file or block device
  std::string path = "/";          // inside the volume, "/" between components
  bool pathGiven = false;          // PATH was named (restore and verify start elsewhere without it)
  std::string file = "BACKUP.LFN"; // the backup file (undo: the journal)
  bool fileNamed = false;          // -o or -f given (rescue writes a file only then)
  bool yes = false;                // -y
  bool ask = false;                // --ask
  bool noTimes = false;
  bool dryRun = false;
  bool json = false;
  bool noRecurse = false;
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> undoFile;
  int partition = 0;
  std::optional<uint64_t> offset;
  std::optional<int> codePage;     // --codepage N: the 8.3 names' DOS code page
  std::vector<std::string> skips;  // --skip, inside the volume
};

// True for the words that start the Linux front end.
bool IsSubcommand(const std::string& word);

// A first word that is no subcommand but is meant for the Linux front end:
// "help"; a word within two letters of a subcommand that names no folder
// ("bakup"); a word that names an existing regular file (an image named
// without a subcommand). A folder's name is left to the DOS command line,
// whose starting directory it is; so is any word after "--".
enum class StrayWord { None, Help, Typo, File };
// `nearest` is the subcommand a typo is closest to.
StrayWord ClassifyStrayWord(const std::string& word, std::string& nearest);

// True when the Linux front end takes the command line: a subcommand, or a
// stray word that it answers with help.
bool LinuxFrontEndTakes(const std::string& word);

// Reads the arguments from the subcommand on. False with `problem` (one
// line, without the program's name) for a usage error. -h/--help sets
// `help`, --version sets `version`; either ends the reading.
bool ParseLinuxCommand(const std::vector<std::string>& args, LinuxCommand& command, std::string& problem);

// The subcommands, their options and the exit codes; lines end with "\n".
std::string LinuxHelpText();

}  // namespace nk::cli
