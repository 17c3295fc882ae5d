/*
 * Turns the arguments that stand before the DOS command line into a HostOptions record, gives
 * letters to images mounted without one, and joins arguments into the command tail of a DOS
 * program. ParseHostOptions judges each option by itself and leaves the drives of -i and --image
 * without a letter. AssignDriveLetters needs the complete drive list and the final host drive, so
 * it belongs after a successful parse. The functions that can fail return false and put a sentence
 * for the user in `problem`; what they had stored by then stays stored.
 */
#include "host/host_options.h"

#include <charconv>

#include "host/codepage437.h"
#include "host/country.h"
#include "host/memory_region.h"

namespace nk::host {

namespace {

constexpr size_t kTailLimit = 127;

// Takes decimal digits only, and they must fill the whole text: from_chars accepts no leading
// blank or sign, "12k" stops before its end, and a number beyond 64 bits reports an error. `value`
// may already be written when the result is false, as 12 is for "12k".
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

// Clearing bit 20h turns lower case into upper: 'c' (63h) becomes 'C' (43h), while '1' (31h)
// becomes 11h and fails the range test. `letter` is written only on success.
bool ParseLetter(const std::string& text, char& letter) {
  if (text.size() != 1) return false;
  const char c = static_cast<char>(text[0] & ~0x20);
  if (c < 'A' || c > 'Z') return false;
  letter = c;
  return true;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// --drive X=PATH[,partition=N][,offset=BYTES][,ro]. The settings are read
// from the end, so that a path may hold commas of its own.
bool ParseDriveValue(const std::string& value, DriveOption& drive, std::string& problem) {
  const std::string usage = "--drive needs X=PATH[,partition=N][,offset=BYTES][,ro], not '" + value + "'";
  // The length test comes first because value[1] is read next; it also asks for at least one
  // character after the "=".
  if (value.size() < 3 || value[1] != '=' || !ParseLetter(value.substr(0, 1), drive.letter)) {
    problem = usage;
    return false;
  }
  std::string path = value.substr(2);
  // Each round cuts one setting off the end, and the first piece that is no setting stays in the
  // path with its comma. "C=a,b.img,partition=2,ro" gives up "ro", then "partition=2", and stops
  // at "b.img", so the path is "a,b.img". When a setting is repeated, the leftmost one is read
  // last and wins. Names match in exact case, so ",RO" counts as part of the path.
  for (;;) {
    const size_t comma = path.rfind(',');
    if (comma == std::string::npos) break;
    const std::string setting = path.substr(comma + 1);
    uint64_t number = 0;
    if (setting == "ro") {
      drive.readOnly = true;
    } else if (StartsWith(setting, "partition=")) {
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
      drive.offset = number;
    } else {
      break;
    }
    path.resize(comma);
  }
  // "C=,ro" passes the length test above but has nothing left once its setting is cut off.
  if (path.empty()) {
    problem = usage;
    return false;
  }
  drive.path = path;
  return true;
}

}  // namespace

// Walks the arguments from left to right with an index that `valueOf` shares. A repeated option
// overwrites its earlier value, except that drives add up. Help and version return true at once:
// later arguments are not checked and dosArguments is not set.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& problem) {
  size_t i = 0;
  // The value of an option: after "=" in --name=VALUE, else the next
  // argument.
  auto valueOf = [&](const std::string& name, const std::string& arg, std::string& value) {
    // "--undo=" yields an empty value and still succeeds, so options that cannot use one test for
    // it themselves.
    if (arg.size() > name.size() && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
      return true;
    }
    if (i + 1 >= args.size()) {
      problem = "option " + name + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like, even one that starts with "-". Moving the
    // shared index keeps the main loop from reading it again as an option.
    value = args[++i];
    return true;
  };
  // The name must be followed by "=" or by nothing, so "--undo-file" is not mistaken for "--undo".
  auto is = [](const std::string& arg, const std::string& name) {
    return arg == name || StartsWith(arg, name + "=");
  };
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    uint64_t number = 0;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // the DOS command line starts here
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      return true;
    }
    if (arg == "--version") {
      options.version = true;
      return true;
    }
    if (arg == "--dos-mode") {
      options.dosMode = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (is(arg, "--undo-file")) {
      if (!valueOf("--undo-file", arg, value)) return false;
      if (value.empty()) {
        problem = "option --undo-file needs a file name";
        return false;
      }
      options.undoFile = value;
    } else if (is(arg, "--undo")) {
      if (!valueOf("--undo", arg, value)) return false;
      if (value.empty()) {
        problem = "option --undo needs a file name";
        return false;
      }
      options.undoJournal = value;
    } else if (is(arg, "--drive")) {
      DriveOption drive;
      if (!valueOf("--drive", arg, value) || !ParseDriveValue(value, drive, problem)) return false;
      options.drives.push_back(drive);
    } else if (is(arg, "--image") || StartsWith(arg, "-i")) {
      // A path may be joined to the short form: "-iwin95.img" gives "win95.img". "--image" does
      // not get here, as its second character is "-".
      if (StartsWith(arg, "-i") && arg.size() > 2) {
        value = arg.substr(2);
      } else if (!valueOf(arg == "-i" ? "-i" : "--image", arg, value)) {
        return false;
      }
      if (value.empty()) {
        problem = "option " + std::string(arg == "-i" ? "-i" : "--image") + " needs a path";
        return false;
      }
      // The path is kept whole, so commas in it are not read as settings the way --drive reads
      // them. The flag tells AssignDriveLetters that the letter is still to be chosen.
      DriveOption drive;
      drive.path = value;
      drive.fromImageOption = true;
      options.drives.push_back(drive);
    } else if (is(arg, "--host-drive")) {
      if (!valueOf("--host-drive", arg, value)) return false;
      if (!ParseLetter(value, options.hostDrive)) {
        problem = "--host-drive needs a drive letter from A to Z, not '" + value + "'";
        return false;
      }
    } else if (is(arg, "--cd")) {
      if (!valueOf("--cd", arg, value)) return false;
      char letter = 0;
      // The letter is only checked, and the text is stored as typed; "C:" without a directory
      // passes.
      if (value.size() < 2 || value[1] != ':' || !ParseLetter(value.substr(0, 1), letter)) {
        problem = "--cd needs a drive and directory such as 'C:\\DIR', not '" + value + "'";
        return false;
      }
      options.currentDirectory = value;
    } else if (is(arg, "--memory")) {
      if (!valueOf("--memory", arg, value)) return false;
      if (!ParseNumber(value, number) || number < kMinMemoryKb || number > kMaxMemoryKb) {
        problem = "--memory needs a number of KB from " + std::to_string(kMinMemoryKb) + " to " +
                  std::to_string(kMaxMemoryKb) + ", not '" + value + "'";
        return false;
      }
      options.memoryKb = static_cast<uint32_t>(number);
    } else if (is(arg, "--country")) {
      if (!valueOf("--country", arg, value)) return false;
      // The limit is tested before the cast, so a huge number cannot wrap round to a known country
      // code.
      if (!ParseNumber(value, number) || number > 999 || FindCountry(static_cast<int>(number)) == nullptr) {
        problem = "--country needs one of the country codes " + KnownCountryCodes() + ", not '" + value + "'";
        return false;
      }
      options.country = static_cast<int>(number);
    } else {
      problem = "unknown host option '" + arg + "'";
      return false;
    }
  }
  // When "--" is the last argument, the index equals the argument count and the DOS command line
  // is empty.
  options.dosArguments.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  return true;
}

// Letters named by --drive are reserved first, wherever they stand: with "-i a.img --drive
// C=b.img", a.img becomes D:. The host drive must be a capital letter from A to Z, because it
// indexes `taken`.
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
  // The search only moves forward, in the order the images were given. With host drive H and no
  // --drive, five images get C: to G: and the sixth gets I:.
  char next = 'C';
  for (DriveOption& drive : options.drives) {
    if (!drive.fromImageOption) continue;
    while (next <= 'Z' && taken[next - 'A']) ++next;
    if (next > 'Z') {
      problem = "no drive letter is left for " + drive.path;
      return false;
    }
    drive.letter = next;
    taken[next - 'A'] = true;
  }
  return true;
}

// The arguments "a b", "" and "/r" become "a b" "" /r, with the quotes as part of the tail.
bool BuildCommandTail(const std::vector<std::string>& args, bool utf8, std::string& tail,
                      std::string& problem) {
  tail.clear();
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string text = utf8 ? Utf8ToCp437(args[k]) : args[k];
    if (k > 0) tail += ' ';
    // Quotes keep a blank inside one argument, and an empty argument a
    // place of its own, through the program's splitting of the tail.
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) {
      tail += '"' + text + '"';
    } else {
      tail += text;
    }
  }
  // The length is counted after conversion, with blanks and added quotes included: an "é" of two
  // UTF-8 bytes counts as one. On failure `tail` still holds the text that is too long.
  if (tail.size() > kTailLimit) {
    problem = "the DOS command line is " + std::to_string(tail.size()) +
              " characters long; DOS passes at most " + std::to_string(kTailLimit) + " to a program";
    return false;
  }
  return true;
}

// The text ends with a heading for the DOS program's own usage, which has to be printed right
// after it. The country codes come from the same list as the parser's message; the other option
// names and defaults are plain text that must be kept in step by hand.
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
         "  --dos-mode        plain DOS 7 without Windows (default: a DOS session of\n"
         "                    Windows 4.00)\n"
         "  --dry-run         run as usual but write nothing to any image; one line\n"
         "                    says what would have been written\n"
         "  --undo-file FILE  keep the journal of the run's writes as FILE, to undo\n"
         "                    them later\n"
         "  --undo FILE       a run of its own, without a DOS command line: put back\n"
         "                    what the image held before the run that kept FILE\n"
         "  -h, --help        this help\n"
         "  --version         the version\n"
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

std::string VersionText() { return "namekeep 1.5"; }

}  // namespace nk::host
