// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <vector>

#include "support/console.h"
#include "support/debug_log.h"
#include "support/case_table.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "support/text_format.h"

namespace nk {

namespace {

// DOS keeps at most 127 characters of a command tail.
constexpr size_t kTailLimit = 127;
// The part of a drive-relative name ("D:REST") that is kept behind the
// drive's current directory.
constexpr size_t kRelativeLimit = 100;

// UsageText joins these lines and ShowUsage sends them out one by one, so a change here reaches
// both. They carry no line ends of their own.
const char* const kUsageLines[] = {
    "Syntax:  ",
    "NAMEkeep directory [options]",
    " will back up all the long filename records in the",
    " named directory and subdirectories of it to a file called BACKUP.LFN",
    " in the current directory.",
    "Options:",
    " /f filename  Back up to this file instead",
    " /force  Go ahead with unsafe request with no questions",
    " /l      List contents of backup file",
    " /nr     No recursive:  don't back up subdirectories",
    " /nt     Don't restore times from LFN backup",
    " /p      Prompt for each file before restoring the LFN",
    " /r      Restore from existing backup",
    " /s directory  Skip directory",
    " /v      Give running status report",
    " /d filename  Write debug information to file",
};

// Walks the tail once, adding characters to the last token until a blank, slash or quote ends it.
// For example, /r/v "A B"c gives /r, /v, A B and c.
std::vector<std::string> SplitTail(std::string tail) {
  // The cut comes before the splitting, so a token that crosses the limit keeps only its front
  // part.
  if (tail.size() > kTailLimit) tail.resize(kTailLimit);
  std::vector<std::string> tokens;
  // True at the start, after a blank or tab and after a quoted token: the
  // next ordinary character starts a token. After any other character it
  // joins the token in progress.
  bool startsToken = true;
  size_t i = 0;
  while (i < tail.size()) {
    const char c = tail[i];
    if (c == ' ' || c == '\t') {
      startsToken = true;
      ++i;
    } else if (c == '/') {
      // The slash is the token's first character. With startsToken false the letters behind it
      // join it, so "/" and "nr" become "/nr".
      tokens.emplace_back(1, c);
      startsToken = false;
      ++i;
    } else if (c == '"') {
      // Without a closing quote the token takes the rest of the tail. In "A B" with quotes at 0
      // and 4, substr(1, 3) yields A B and the scan goes on at 5.
      const size_t close = tail.find('"', i + 1);
      const size_t end = close == std::string::npos ? tail.size() : close;
      tokens.push_back(tail.substr(i + 1, end - i - 1));
      startsToken = true;
      i = close == std::string::npos ? tail.size() : close + 1;
    } else {
      // startsToken is true at the start, so a token exists before back() is used.
      if (startsToken) tokens.emplace_back();
      startsToken = false;
      tokens.back() += c;
      ++i;
    }
  }
  return tokens;
}

// The full form of a drive's current directory, "D:\WORK" or "D:\" at the
// root; drive1 0 is the current drive. A drive that DOS does not know gives
// its root.
std::string DriveDirectory(uint8_t drive1) {
  // CurrentDrive counts from 0 for A, drive1 from 1; hence the - 1 for a named drive: 3 gives 'C'.
  const char letter = drive1 == 0 ? static_cast<char>('A' + Dos().CurrentDrive())
                                  : static_cast<char>('A' + drive1 - 1);
  std::string directory;
  uint16_t error = 0;
  if (!Dos().CurrentDirectory(drive1, directory, error)) directory.clear();
  return std::string(1, letter) + ":\\" + directory;
}

// An empty text or a bare "D:" stays as it is. WithTrailingBackslash differs: it turns an empty
// path into a single backslash.
std::string WithSeparator(std::string directory) {
  if (!directory.empty() && !EndsWithBackslash(directory) && directory.back() != ':') directory += '\\';
  return directory;
}

std::string WithTrailingBackslash(std::string path) {
  if (!EndsWithBackslash(path)) path += '\\';
  return path;
}

void AddSkipEntry(const std::string& token) {
  const std::string full = QualifyPath(UpCaseString(token));
  // The entry is drive-relative, as CurrentPath is during the walks.
  std::string entry = CutTo255(WithTrailingBackslash(full.size() > 2 ? full.substr(2) : std::string()));
  Program().skipList.insert(entry);
  LogLine("Will skip directory " + entry);
}

}  // namespace

std::string UsageText() {
  std::string text;
  const char* separator = "";
  for (const char* line : kUsageLines) {
    text += separator;
    text += line;
    separator = "\n";
  }
  return text;
}

void ShowUsage() {
  for (const char* line : kUsageLines) MessageLine(line);
  EndRun(ExitCode::kBadCommandLine);
}

// Splits the tail afresh on each call, as GetToken does, so neither depends on ParseCommandLine
// having run.
int CountTokens() { return static_cast<int>(SplitTail(Dos().CommandTail()).size()); }

std::string GetToken(int n) {
  const std::vector<std::string> tokens = SplitTail(Dos().CommandTail());
  if (n < 1 || n > static_cast<int>(tokens.size())) return {};
  return tokens[static_cast<size_t>(n - 1)];
}

// Options are matched in upper case from left to right. /d, /f and /s consume the following token
// as their operand, whatever it looks like.
void ParseCommandLine() {
  ProgramValues& p = Program();
  Options& o = p.options;
  const std::vector<std::string> tokens = SplitTail(Dos().CommandTail());
  const int count = static_cast<int>(tokens.size());
  // An index past the end gives an empty string, so an option that lacks its operand passes on an
  // empty one.
  auto token = [&](int n) { return n >= 1 && n <= count ? tokens[static_cast<size_t>(n - 1)] : std::string(); };
  for (int i = 1; i <= count; ++i) {
    const std::string t = UpCaseString(token(i));
    if (t == "/D") {
      OpenDebugLog(token(++i));
    } else if (t == "/F") {
      p.backupFileName = DefaultExtension(token(++i), "LFN");
    } else if (t == "/FORCE") {
      o.force = true;
    } else if (t == "/L") {
      o.list = true;
    } else if (t == "/NR") {
      o.recurse = false;
    } else if (t == "/NT") {
      o.noTimes = true;
    } else if (t == "/P") {
      o.prompt = true;
    } else if (t == "/R") {
      o.restore = true;
    } else if (t == "/S") {
      AddSkipEntry(token(++i));
    } else if (t == "/V") {
      o.verbose = true;
    } else if (p.currentPath.empty()) {
      // Only the first token that matches no option lands here; the next one meets a filled path
      // and ends the run with the usage text.
      p.currentPath = CutTo255(t);
    } else {
      MessageLine("Unrecognized option \"" + token(i) + "\"");
      ShowUsage();
    }
  }
  // This test must precede the next line, which turns an empty path into a backslash.
  if (p.currentPath.empty() && !o.list) ShowUsage();
  p.currentPath = CutTo255(WithTrailingBackslash(p.currentPath));
  if (o.list && o.restore) {
    MessageLine("Can only use one of /L and /R.");
    ShowUsage();
  }
}

std::string QualifyPath(const std::string& path) {
  const size_t colon = path.find(':');
  // A full path is returned uncut, whereas the other forms are limited by CutTo255.
  if (colon != std::string::npos && colon + 1 < path.size() && path[colon + 1] == '\\') return path;
  if (colon != std::string::npos) {
    const char letter = UpCaseChar(path[0]);
    // Anything but a letter in front selects 0, the current drive.
    const uint8_t drive1 = letter >= 'A' && letter <= 'Z' ? static_cast<uint8_t>(letter - 'A' + 1) : 0;
    // With D:\WORK current on D:, "D:REST" becomes D:\WORK\REST.
    return CutTo255(WithSeparator(DriveDirectory(drive1)) + path.substr(colon + 1, kRelativeLimit));
  }
  const std::string current = DriveDirectory(0);
  // The first two characters of the current directory are the drive and its colon.
  if (!path.empty() && path[0] == '\\') return CutTo255(current.substr(0, 2) + path);
  return CutTo255(WithSeparator(current) + path);
}

}  // namespace nk
