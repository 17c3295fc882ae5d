// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/host_options.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "host/dos/country.h"
#include "host/dos/memory_region.h"
#include "host/setup/restore_words.h"

namespace nk::host {

namespace {

// BuildCommandTail refuses a longer tail instead of cutting it short; one of exactly 127
// characters passes.
constexpr size_t kTailLimit = 127;

// Takes plain decimal digits only: from_chars reads no blank, no plus sign and, for an unsigned
// type, no minus. A number too large for 64 bits fails through `ec`, and "12k" fails because the
// reading stops before the end. `value` may have changed even then (to 12 here), so use it only
// after true.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

bool ParseLetter(const std::string& text, char& letter) {
  if (text.size() != 1) return false;
  // Clearing bit 0x20 turns a small ASCII letter into its capital: 'c' (0x63) becomes 'C' (0x43).
  // Other characters, such as a digit, fall outside A to Z and are refused.
  const char c = static_cast<char>(text[0] & ~0x20);
  if (c < 'A' || c > 'Z') return false;
  // Set only on success. ApplyHostDrive passes the option's own field and relies on a wrong value
  // leaving it alone.
  letter = c;
  return true;
}

// With 0 as its start, rfind tries the prefix at the beginning only and does not search the rest
// of the string.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// --drive X=PATH[,partition=N][,offset=BYTES][,ro]. The settings are read
// from the end, so that a path may hold commas of its own.
bool ParseDriveValue(const std::string& value, DriveOption& drive, std::string& problem) {
  const std::string usage = "--drive needs X=PATH[,partition=N][,offset=BYTES][,ro], not '" + value + "'";
  // The shortest value is three characters: the letter, '=' and one character of path.
  if (value.size() < 3 || value[1] != '=' || !ParseLetter(value.substr(0, 1), drive.letter)) {
    problem = usage;
    return false;
  }
  std::string path = value.substr(2);
  for (;;) {
    // Each turn cuts one setting off the end. "C=/a,b.img,partition=2,ro" loses "ro", then
    // "partition=2"; "b.img" is no setting, so the loop stops with the path "/a,b.img". A misspelt
    // setting likewise stays in the path, together with all that stands before it. Of a setting
    // given twice the leftmost wins, because it is read last.
    const size_t comma = path.rfind(',');
    if (comma == std::string::npos) break;
    const std::string setting = path.substr(comma + 1);
    uint64_t number = 0;
    if (setting == "ro") {
      drive.readOnly = true;
    } else if (StartsWith(setting, "partition=")) {
      // The range is checked on the 64-bit number, before the cast to int could change it.
      if (!ParseNumber(setting.substr(10), number) || number < 1 || number > 255) {
        problem = "--drive: partition= needs a number from 1 to 255, not '" + setting.substr(10) + "'";
        return false;
      }
      drive.partition = static_cast<int>(number);
    } else if (StartsWith(setting, "offset=")) {
      if (!ParseNumber(setting.substr(7), number)) {
        problem = "--drive: offset= needs a number of bytes, not '" + setting.substr(7) + "'";
        return false;
      }
      // partition= and offset= may both be set when the parsing ends: nothing here refuses the
      // pair.
      drive.offset = number;
    } else {
      break;
    }
    path.resize(comma);
  }
  // The length check at the top does not cover this: "C=,ro" is long enough, but nothing is left
  // once ",ro" is cut off.
  if (path.empty()) {
    problem = usage;
    return false;
  }
  drive.path = path;
  return true;
}

// The options that take a value: its check and where it goes. False with
// `problem` for a value the option does not take.
using ApplyValue = bool (*)(const std::string& name, const std::string& value, HostOptions& options,
                            std::string& problem);

bool ApplyFileName(const std::string& name, const std::string& value, std::optional<std::string>& field,
                   std::string& problem) {
  if (value.empty()) {
    problem = "option " + name + " needs a file name";
    return false;
  }
  // An option given twice keeps its last value, unlike the drives, which add up.
  field = value;
  return true;
}

bool ApplyUndoFile(const std::string& name, const std::string& value, HostOptions& options,
                   std::string& problem) {
  return ApplyFileName(name, value, options.undoFile, problem);
}

bool ApplyUndo(const std::string& name, const std::string& value, HostOptions& options,
               std::string& problem) {
  return ApplyFileName(name, value, options.undoJournal, problem);
}

bool ApplyDrive(const std::string&, const std::string& value, HostOptions& options, std::string& problem) {
  DriveOption drive;
  // The drive joins the list only when its whole value is good, so a refused option leaves no
  // half-filled entry.
  if (!ParseDriveValue(value, drive, problem)) return false;
  options.drives.push_back(drive);
  return true;
}

bool ApplyImage(const std::string& name, const std::string& value, HostOptions& options,
                std::string& problem) {
  if (value.empty()) {
    problem = "option " + name + " needs a path";
    return false;
  }
  DriveOption drive;
  drive.path = value;
  // The mark tells AssignDriveLetters that this drive still needs a letter; until that has run,
  // `letter` must not be used. The value is taken whole as the path, so settings such as ",ro" are
  // not read here.
  drive.fromImageOption = true;
  options.drives.push_back(drive);
  return true;
}

bool ApplyHostDrive(const std::string&, const std::string& value, HostOptions& options,
                    std::string& problem) {
  if (ParseLetter(value, options.hostDrive)) return true;
  problem = "--host-drive needs a drive letter from A to Z, not '" + value + "'";
  return false;
}

bool ApplyCurrentDirectory(const std::string&, const std::string& value, HostOptions& options,
                           std::string& problem) {
  char letter = 0;
  // "C:" alone is enough. The letter is parsed only to check it: the value is stored as it was
  // typed, and whether such a drive is mounted is not looked at here.
  if (value.size() < 2 || value[1] != ':' || !ParseLetter(value.substr(0, 1), letter)) {
    problem = "--cd needs a drive and directory such as 'C:\\DIR', not '" + value + "'";
    return false;
  }
  options.currentDirectory = value;
  return true;
}

bool ApplyMemory(const std::string&, const std::string& value, HostOptions& options, std::string& problem) {
  uint64_t number = 0;
  if (!ParseNumber(value, number) || number < kMinMemoryKb || number > kMaxMemoryKb) {
    problem = "--memory needs a number of KB from " + std::to_string(kMinMemoryKb) + " to " +
              std::to_string(kMaxMemoryKb) + ", not '" + value + "'";
    return false;
  }
  options.memoryKb = static_cast<uint32_t>(number);
  return true;
}

bool ApplyCountry(const std::string&, const std::string& value, HostOptions& options, std::string& problem) {
  uint64_t number = 0;
  // The limit of 999 comes before the lookup, so that the cast to int inside it cannot change the
  // number.
  if (!ParseNumber(value, number) || number > 999 || FindCountry(static_cast<int>(number)) == nullptr) {
    problem = "--country needs one of the country codes " + KnownCountryCodes() + ", not '" + value + "'";
    return false;
  }
  options.country = static_cast<int>(number);
  return true;
}

bool ApplyCodePage(const std::string&, const std::string& value, HostOptions& options, std::string& problem) {
  int number = 0;
  // ParseCodePage supplies the message itself when it refuses a value, and the option keeps its
  // old setting.
  if (!ParseCodePage(value, "--codepage", number, problem)) return false;
  options.codePage = number;
  return true;
}

struct ValueOption {
  const char* name;
  // A short option whose value may follow it at once (-iPATH) as well as
  // in the next argument; a long one takes --name=VALUE or the next argument.
  bool attachedValue;
  ApplyValue apply;
};

// The order of the entries does not matter: a long name must match whole or be followed by '=', so
// "--undo-file=F" is not taken for "--undo". A new short option with an attached value would claim
// each argument that begins with its name.
constexpr ValueOption kValueOptions[] = {
    {"--undo-file", false, ApplyUndoFile},
    {"--undo", false, ApplyUndo},
    {"--drive", false, ApplyDrive},
    {"--image", false, ApplyImage},
    {"-i", true, ApplyImage},
    {"--host-drive", false, ApplyHostDrive},
    {"--cd", false, ApplyCurrentDirectory},
    {"--memory", false, ApplyMemory},
    {"--country", false, ApplyCountry},
    {"--codepage", false, ApplyCodePage},
};

// The options without a value; help and version end the reading at once.
struct FlagOption {
  const char* name;
  // Points to the bool member to set, so that ParseHostOptions can handle every flag with the same
  // line.
  bool HostOptions::*field;
  bool endsReading;
};

constexpr FlagOption kFlagOptions[] = {
    {"-h", &HostOptions::help, true},
    {"--help", &HostOptions::help, true},
    {"--version", &HostOptions::version, true},
    {"--dos-mode", &HostOptions::dosMode, false},
    {"--dry-run", &HostOptions::dryRun, false},
};

const FlagOption* FindFlag(const std::string& arg) {
  for (const FlagOption& flag : kFlagOptions)
    if (arg == flag.name) return &flag;
  return nullptr;
}

// Expects that FindFlag has been asked first, as ParseHostOptions does: "-i" matches whatever
// begins with it. For a long name the '=' is part of the test, so "--cdx" does not pass for
// "--cd".
const ValueOption* FindValueOption(const std::string& arg) {
  for (const ValueOption& option : kValueOptions) {
    const std::string name = option.name;
    if (option.attachedValue ? StartsWith(arg, name) : arg == name || StartsWith(arg, name + "="))
      return &option;
  }
  return nullptr;
}

// The value of the option in args[i]: in the argument itself (-iPATH,
// --name=VALUE), else the next argument, which it then uses up.
bool TakeValue(const ValueOption& option, const std::vector<std::string>& args, size_t& i,
               std::string& value, std::string& problem) {
  const std::string& arg = args[i];
  const size_t nameLength = std::char_traits<char>::length(option.name);
  // FindValueOption has matched the argument, so one longer than the name holds its value.
  // "-iwin.img" is cut after 2 characters; "--cd=C:\DIR" is cut after 5, the name's 4 and the '='.
  // "--image=" gives an empty value, which is left for the option's own check to refuse.
  if (arg.size() > nameLength) {
    value = arg.substr(option.attachedValue ? nameLength : nameLength + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    problem = "option " + std::string(option.name) + " needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like, even with a leading '-'. Moving `i` here
  // keeps the caller's loop from reading it again as an option.
  value = args[++i];
  return true;
}

}  // namespace

// `i` ends at the first argument of the DOS command line, and everything from there on is passed
// over unread. On false, `options` keeps what was set before the bad argument.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& problem) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // An empty argument and a lone "-" also end the host options, as do "C:" and "/l".
    if (arg.size() < 2 || arg[0] != '-') break;  // the DOS command line starts here
    if (const FlagOption* flag = FindFlag(arg)) {
      options.*(flag->field) = true;
      // The arguments after this one are not even checked, and dosArguments and writesNothing stay
      // as they were. The caller must look at help and version before using those.
      if (flag->endsReading) return true;
      continue;
    }
    const ValueOption* option = FindValueOption(arg);
    if (option == nullptr) {
      problem = "unknown host option '" + arg + "'";
      return false;
    }
    std::string value;
    // The order matters: the value is checked and stored only if there is one. Whichever step
    // fails has filled in `problem`.
    if (!TakeValue(*option, args, i, value, problem) || !option->apply(option->name, value, options, problem))
      return false;
  }
  // `i` may equal the number of arguments, when there are host options only or "--" comes last;
  // the DOS command line is then empty.
  options.dosArguments.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  // The program writes an image only in a restore, which only /R asks for.
  if (!DosArgumentsMayRestore(options.dosArguments)) options.writesNothing = true;
  return true;
}

// Works in two passes, so that a letter given by --drive counts wherever it stands on the line.
// With H as the host drive, "-i a.img --drive C=b.img" puts b.img at C and a.img at D. To be run
// after ParseHostOptions, whose checks keep each given letter within A to Z and so within `taken`.
bool AssignDriveLetters(HostOptions& options, std::string& problem) {
  bool taken[26] = {};
  taken[options.hostDrive - 'A'] = true;
  for (const DriveOption& drive : options.drives) {
    if (drive.fromImageOption) continue;
    const std::string name = std::string(1, drive.letter) + ":";
    if (drive.letter == options.hostDrive) {
      problem = "drive " + name + " is the host drive; choose another letter or --host-drive";
      return false;
    }
    if (taken[drive.letter - 'A']) {
      problem = "drive " + name + " is given twice";
      return false;
    }
    taken[drive.letter - 'A'] = true;
  }
  // The search starts at C, so A and B are reached only through --drive. `next` never goes back:
  // with H as the host drive, five images take C to G and the sixth gets I.
  char next = 'C';
  for (DriveOption& drive : options.drives) {
    if (!drive.fromImageOption) continue;
    while (next <= 'Z' && taken[next - 'A']) ++next;
    // `next` is one past 'Z' when every letter is used; the loop above tests that bound before it
    // looks into `taken`.
    if (next > 'Z') {
      problem = "no drive letter is left for " + drive.path;
      return false;
    }
    drive.letter = next;
    taken[next - 'A'] = true;
  }
  return true;
}

bool BuildCommandTail(const std::vector<std::string>& args, bool utf8, const CodePage& codePage, std::string& tail,
                      std::string& problem) {
  tail.clear();
  for (size_t k = 0; k < args.size(); ++k) {
    // The conversion comes before the joining, so the length checked at the end is that of the
    // bytes DOS will see: a letter of two bytes in UTF-8 may take only one in the code page.
    const std::string text = utf8 ? codePage.FromUtf8(args[k]) : args[k];
    if (k > 0) tail += ' ';
    // Quotes keep a blank inside one argument, and an empty argument a
    // place of its own, through the program's splitting of the tail.
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) {
      // The arguments C:, "a b" and an empty one become C: "a b" "", which is 11 characters long.
      // The quotes and the blanks between count towards the limit.
      tail += '"' + text + '"';
    } else {
      tail += text;
    }
  }
  // On failure `tail` still holds the whole text, too long to be passed on.
  if (tail.size() > kTailLimit) {
    problem = "the DOS command line is " + std::to_string(tail.size()) +
              " characters long; DOS passes at most " + std::to_string(kTailLimit) + " to a program";
    return false;
  }
  return true;
}

// The country codes are put in when the text is made, so they match what --country accepts. The
// rest is written by hand: a change to the option tables, the default host drive or the ranges
// needs its change here too. The last line is a heading for the DOS program's usage, which this
// string does not contain.
std::string HostHelpText() {
  return "Usage: namekeep [HOST OPTIONS] [--] [DOS COMMAND LINE]\n"
         "\n"
         "Runs NAMEKEEP, the DOS program that backs up and restores the Windows 95\n"
         "long file names of FAT12 and FAT16 volumes, on an emulated DOS machine whose\n"
         "drives are disk images and host folders. The current folder is the host\n"
         "drive and the current drive, so BACKUP.LFN lands where you stand.\n"
         "\n"
         "Host options:\n"
         "  --drive X=PATH[,partition=N][,offset=BYTES][,ro]\n"
         "                    mount a FAT12/FAT16 image file or block device as drive\n"
         "                    X:, or a host folder when PATH is a directory; partition=\n"
         "                    picks a partition of a whole-disk image (1-4 primary, 5\n"
         "                    and up logical), offset= the volume's start in bytes, ro\n"
         "                    refuses every write\n"
         "  -i, --image PATH  mount an image at the next free letter from C:\n"
         "  --host-drive X    letter of the host drive (default H)\n"
         "  --cd X:\\DIR       current drive and directory (default: the host drive,\n"
         "                    its root)\n"
         "  --memory KB       memory the program may use, as a DOS session would limit\n"
         "                    it (default: no limit)\n"
         "  --country N       DOS country for date and time formats: " +
         KnownCountryCodes() +
         "\n"
         "                    (default: from the locale, else 1)\n"
         "  --codepage N      the DOS code page of the 8.3 names (437, 850, 852, 866,\n"
         "                    932 ...), which the emulated DOS reports (default:\n"
         "                    NAMEKEEP_CODEPAGE, else 437)\n"
         "  --dos-mode        plain DOS 7 without Windows (default: a DOS session of\n"
         "                    Windows 4.00)\n"
         "  --dry-run         run as usual but write nothing to any image; one line\n"
         "                    says what would have been written\n"
         "  --undo-file FILE  keep the journal of the run's writes as FILE, to undo\n"
         "                    them later; an existing FILE is replaced, and none is\n"
         "                    written when the run writes nothing or with --dry-run;\n"
         "                    with --undo it keeps the undo's own journal, so that\n"
         "                    --undo FILE redoes the restore\n"
         "  --undo FILE       a run of its own, without a DOS command line: put back\n"
         "                    what the image held before the run that kept FILE;\n"
         "                    exit 0 undone, 1 the image has changed since (nothing\n"
         "                    written), 99 it cannot be done\n"
         "  -h, --help        this help\n"
         "  --version         the version and the licence\n"
         "\n"
         "The first argument that is no host option, or the one after --, starts the\n"
         "DOS command line. DOS paths need shell quoting ('C:\\WINDOWS\\SYSTEM'), and\n"
         "C: alone means the root of C.\n"
         "\n"
         "Examples:\n"
         "  namekeep -i win95.img C:        back up every long name into ./BACKUP.LFN\n"
         "  namekeep -i win95.img C: /r     put them back\n"
         "  namekeep /l                     list the backup\n"
         "  namekeep -i win95.img --undo-file undo.nkj C: /r\n"
         "                                  put them back, keeping what it takes to undo\n"
         "  namekeep -i win95.img --undo undo.nkj\n"
         "                                  undo that restore\n"
         "\n"
         "The DOS program's own usage:\n";
}

std::string VersionText() {
  // NAMEKEEP_VERSION must be a macro that gives a string literal, because it is joined to its
  // neighbours at compile time.
  return "namekeep " NAMEKEEP_VERSION "\n"
         "Copyright (C) 2026 namekeep maintainers\n"
         "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace nk::host
