// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/command.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "host/charset/code_page.h"

#include <sys/stat.h>

namespace nk::cli {

namespace {

struct VerbName {
  const char* word;
  Verb verb;
};
// The rows must stay in the order of the Verb enumerators, because WordOf uses the enumerator's
// value as an index into this table. A new verb needs its row at the matching place and the
// array's size raised.
constexpr std::array<VerbName, 7> kVerbs{{{"backup", Verb::Backup},
                                          {"restore", Verb::Restore},
                                          {"list", Verb::List},
                                          {"verify", Verb::Verify},
                                          {"undo", Verb::Undo},
                                          {"info", Verb::Info},
                                          {"rescue", Verb::Rescue}}};

// Which subcommands take an option.
enum VerbMask : unsigned {
  // Each single bit is 1 shifted left by the Verb's value, as MaskOf computes it: Backup is 0 and
  // gives 1, Rescue is 6 and gives 64. Reordering Verb without changing these values would grant
  // options to the wrong subcommands.
  kBackup = 1,
  kRestore = 2,
  kList = 4,
  kVerify = 8,
  kUndo = 16,
  kInfo = 32,
  kRescue = 64,
  kVolumeVerbs = kBackup | kRestore | kVerify | kRescue,
  kWalkVerbs = kBackup | kRestore | kList | kVerify | kRescue,
  kEvery = 127,
};

// The options without a value: their names, the subcommands that take them
// (0: every one, unchecked) and the switch they set.
struct FlagOption {
  const char* shortName;  // null for none
  const char* longName;
  unsigned verbs;
  // A pointer to member lets one table row name the switch it sets, so Option needs no branch for
  // each flag.
  bool LinuxCommand::*field;
};

constexpr FlagOption kFlags[] = {
    {"-h", "--help", 0, &LinuxCommand::help},
    {nullptr, "--version", 0, &LinuxCommand::version},
    {"-y", "--yes", kBackup | kRestore | kRescue, &LinuxCommand::yes},
    {nullptr, "--ask", kRestore, &LinuxCommand::ask},
    {nullptr, "--no-times", kRestore, &LinuxCommand::noTimes},
    {nullptr, "--dry-run", kRestore | kRescue, &LinuxCommand::dryRun},
    {nullptr, "--json", kList | kVerify | kInfo | kRescue, &LinuxCommand::json},
    {nullptr, "--no-recurse", kWalkVerbs, &LinuxCommand::noRecurse},
    {"-q", "--quiet", 0, &LinuxCommand::quiet},
    {"-v", "--verbose", 0, &LinuxCommand::verbose},
};

// The result points into the constant table and stays valid for the whole run. Null means the name
// is no flag, and Option then tries the options that take a value.
const FlagOption* FindFlag(const std::string& name) {
  for (const FlagOption& flag : kFlags)
    if (name == flag.longName || (flag.shortName != nullptr && name == flag.shortName)) return &flag;
  return nullptr;
}

unsigned MaskOf(Verb verb) { return 1u << static_cast<unsigned>(verb); }

const char* WordOf(Verb verb) { return kVerbs[static_cast<size_t>(verb)].word; }

template <class Number>
bool ReadNumber(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no "+", and the end test refuses trailing text, so " 5",
  // "+5" and "5x" all fail. A number too large for the type fails through `ec`. A minus sign is
  // accepted for a signed type only.
  const auto result = std::from_chars(text.data(), end, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Reads one command line, once: it keeps references to the caller's arguments, command and problem
// text, which must outlive it. The command's verb must be set beforehand, since the option checks
// and the operand rules depend on it.
class Reader {
 public:
  Reader(const std::vector<std::string>& args, LinuxCommand& command, std::string& problem)
      : args_(args), c_(command), problem_(problem) {}

  bool Read() {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    // Argument 0 is the subcommand itself. The index is a member because Value moves it on when an
    // option takes the next argument, which keeps that argument from being read again as an
    // operand.
    for (i_ = 1; i_ < args_.size(); ++i_) {
      const std::string& arg = args_[i_];
      // A lone "-" or an empty argument counts as an operand, as does everything after "--".
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        operands.push_back(arg);
      } else if (arg == "--") {
        optionsEnded = true;
      } else if (!Option(arg)) {
        return false;
      } else if (c_.help || c_.version) {
        // Help and version end the reading before operands are checked, so "restore --help"
        // succeeds without an image. A bad option that stands earlier on the line still fails
        // first.
        return true;
      }
    }
    // Operands are judged only when all arguments have been read, since options may stand between
    // them. The first rule broken decides the problem text.
    return Operands(operands) && Combinations();
  }

 private:
  // Returns false so that a caller can set the text and leave in one statement.
  bool Fail(const std::string& text) {
    problem_ = text;
    return false;
  }

  bool Allowed(const std::string& name, unsigned verbs) {
    if ((verbs & MaskOf(c_.verb)) != 0) return true;
    return Fail(std::string(WordOf(c_.verb)) + ": " + name + " is not an option of this subcommand");
  }

  // The value of an option: after "=" or the next argument.
  bool Value(const std::string& name, const std::optional<std::string>& inline_, std::string& value) {
    // A value after "=" is taken even when it is empty, so "--file=" does not reach for the next
    // argument.
    if (inline_) {
      value = *inline_;
      return true;
    }
    if (i_ + 1 >= args_.size()) return Fail(name + " needs a value");
    // The next argument is taken whatever it looks like: in "-o -x" the file is "-x".
    value = args_[++i_];
    return true;
  }

  bool Option(const std::string& arg) {
    std::string name = arg;
    std::optional<std::string> inline_;
    const size_t equals = arg.find('=');
    // Only long options are split, at the first "=": "--file=a=b" has the value "a=b", while
    // "-o=x" stays whole and ends as an unknown option.
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      inline_ = arg.substr(equals + 1);
    }
    if (const FlagOption* flag = FindFlag(name)) {
      if (flag->verbs != 0 && !Allowed(name, flag->verbs)) return false;
      c_.*(flag->field) = true;
      return true;
    }
    std::string value;
    if (name == "-o" || name == "--output") {
      // The permission is checked before the value is fetched, so an option foreign to the
      // subcommand is reported as such even when its value is missing too.
      if (!Allowed(name, kBackup | kRescue) || !Value(name, inline_, value)) return false;
      c_.file = value;
      c_.fileNamed = true;
      fileGiven_ = true;
    } else if (name == "-f" || name == "--file") {
      if (!Allowed(name, kRestore | kVerify) || !Value(name, inline_, value)) return false;
      c_.file = value;
      c_.fileNamed = true;
      fileGiven_ = true;
    } else if (name == "--undo-file") {
      if (!Allowed(name, kRestore | kRescue) || !Value(name, inline_, value)) return false;
      c_.undoFile = value;
    } else if (name == "--skip") {
      if (!Allowed(name, kWalkVerbs) || !Value(name, inline_, value)) return false;
      c_.skips.push_back(value);
    } else if (name == "--partition") {
      if (!Allowed(name, kVolumeVerbs | kUndo | kInfo) || !Value(name, inline_, value)) return false;
      // In the command, partition 0 stands for "not given", which is why 0 must be refused here. A
      // negative number passes ReadNumber, as the field is signed, and is stopped by the second
      // test.
      if (!ReadNumber(value, c_.partition) || c_.partition < 1) return Fail("--partition: " + value + " is no partition number (1 and up)");
    } else if (name == "--offset") {
      if (!Allowed(name, kVolumeVerbs | kUndo | kInfo) || !Value(name, inline_, value)) return false;
      // Read into a local first, so the optional is filled only by a sound number. Offset 0 is
      // accepted and differs from no offset at all.
      uint64_t offset = 0;
      if (!ReadNumber(value, offset)) return Fail("--offset: " + value + " is no number of bytes");
      c_.offset = offset;
    } else if (name == "--codepage") {
      if (!Value(name, inline_, value)) return false;
      int number = 0;
      // ParseCodePage gets the option's name and the problem text, so a failure is returned
      // without Fail. There is no Allowed test because every subcommand takes this option.
      if (!host::ParseCodePage(value, name, number, problem_)) return false;
      c_.codePage = number;
    } else {
      return Fail("unknown option " + arg);
    }
    return true;
  }

  bool Operands(const std::vector<std::string>& operands) {
    const std::string verb = WordOf(c_.verb);
    // Counts the operands already used. For "backup a.img /DOCS x" the image takes the first and
    // PATH the second, and "x" is left over and reported as unexpected.
    size_t at = 0;
    if (c_.verb == Verb::List) {
      if (operands.size() > 2) return Fail("list: too many operands (FILE and PATH at most)");
      if (!operands.empty()) {
        if (fileGiven_) return Fail("list: the backup file is given twice");
        c_.file = operands[at++];
      }
    } else {
      if (operands.empty()) return Fail(verb + ": the image is missing");
      c_.image = operands[at++];
    }
    if (c_.verb == Verb::Info) {
      if (operands.size() != 1) return Fail("info: give the image alone");
      return true;
    }
    if (c_.verb == Verb::Undo) {
      if (operands.size() != 2) return Fail("undo: give the image and the undo file");
      // The undo file replaces the default name in `file`. Returning here keeps it from being
      // taken for PATH below.
      c_.file = operands[1];
      return true;
    }
    if (at < operands.size()) {
      c_.path = operands[at++];
      c_.pathGiven = true;
    }
    if (at < operands.size()) return Fail(verb + ": unexpected operand " + operands[at]);
    return true;
  }

  bool Combinations() {
    // The message can name restore outright, since the flag table gives --ask to that subcommand
    // alone.
    if (c_.yes && c_.ask) return Fail("restore: -y and --ask exclude each other");
    if (c_.quiet && c_.verbose) return Fail("-q and -v exclude each other");
    // The offset is tested for presence, not value, so "--offset 0" also clashes with --partition.
    if (c_.partition != 0 && c_.offset) return Fail("give either --partition or --offset, not both");
    return true;
  }

  const std::vector<std::string>& args_;
  LinuxCommand& c_;
  std::string& problem_;
  size_t i_ = 0;
  bool fileGiven_ = false;
};

}  // namespace

bool IsSubcommand(const std::string& word) {
  for (const VerbName& v : kVerbs)
    if (word == v.word) return true;
  return false;
}

namespace {

// The edit distance (insertions, deletions, substitutions) between two
// words, at most `limit` + 1.
size_t EditDistance(const std::string& a, const std::string& b, size_t limit) {
  // The distance is never less than the difference in length, so such words need no table. The
  // limit is added rather than the sizes subtracted, because an unsigned difference would wrap
  // below zero.
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
  // One row serves for the whole table: after round i, row[j] is the distance between the first i
  // letters of `a` and the first j of `b`. It starts with the cost of building `b` from nothing,
  // 0, 1, 2 and so on.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saves the previous round's value before it is overwritten, as the next column needs it as
      // its diagonal.
      const size_t above = row[j];
      // The three choices are dropping a letter of `a`, inserting one of `b`, and keeping or
      // replacing a letter. "bakup" against "backup" comes to 1, the inserted "c".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min(row[b.size()], limit + 1);
}

}  // namespace

StrayWord ClassifyStrayWord(const std::string& word, std::string& nearest) {
  constexpr size_t kTypoLetters = 2;
  // An empty word, an option or a true subcommand is no stray word, so None does not by itself
  // mean that the front end refuses it.
  if (word.empty() || word[0] == '-' || IsSubcommand(word)) return StrayWord::None;
  if (word == "help") return StrayWord::Help;
  struct stat st {};
  const bool exists = ::stat(word.c_str(), &st) == 0;
  // The disk is asked before the spelling: an existing folder or regular file called "bakup" is
  // never reported as a typo.
  if (exists && S_ISDIR(st.st_mode)) return StrayWord::None;
  if (exists && S_ISREG(st.st_mode)) return StrayWord::File;
  size_t best = kTypoLetters + 1;
  for (const VerbName& v : kVerbs) {
    const size_t distance = EditDistance(word, v.word, kTypoLetters);
    // A word of two letters or fewer is within two letters of nothing in
    // particular.
    if (distance < best && distance < word.size()) {
      best = distance;
      nearest = v.word;
    }
  }
  return best <= kTypoLetters ? StrayWord::Typo : StrayWord::None;
}

bool LinuxFrontEndTakes(const std::string& word) {
  std::string nearest;
  // IsSubcommand must be asked separately, because ClassifyStrayWord answers None for a real
  // subcommand. The suggestion is thrown away here.
  return IsSubcommand(word) || ClassifyStrayWord(word, nearest) != StrayWord::None;
}

bool ParseLinuxCommand(const std::vector<std::string>& args, LinuxCommand& command, std::string& problem) {
  // Starts from the defaults, so nothing of an earlier parse remains. After a failure the command
  // may be partly filled and should not be used.
  command = LinuxCommand{};
  if (args.empty() || !IsSubcommand(args[0])) {
    problem = "no subcommand";
    return false;
  }
  for (const VerbName& v : kVerbs)
    if (args[0] == v.word) command.verb = v.verb;
  return Reader(args, command, problem).Read();
}

// This text is kept by hand, apart from the flag table and the option branches, so a change to an
// option, its subcommands or a default must be made here as well.
std::string LinuxHelpText() {
  return "Usage: namekeep SUBCOMMAND ...\n"
         "Backs up and restores the long file names of FAT12, FAT16 and FAT32 volumes.\n"
         "\n"
         "  namekeep backup  IMAGE [PATH] [-o FILE] [-y]\n"
         "      save the long names of PATH and below to FILE (-o, --output FILE;\n"
         "      default BACKUP.LFN); asks before replacing FILE, -y (--yes) replaces it\n"
         "      without asking\n"
         "  namekeep restore IMAGE [PATH] [-f FILE] [-y | --ask] [--no-times] [--dry-run] [--undo-file UNDO]\n"
         "      put the long names saved in FILE back (-f, --file FILE; default\n"
         "      BACKUP.LFN); -y (--yes) answers every question yes, --ask asks\n"
         "      before each file, --no-times keeps the files' times, --dry-run writes\n"
         "      nothing, --undo-file keeps what the restore overwrote in UNDO\n"
         "  namekeep list    [FILE] [PATH] [--json]\n"
         "      show the long names that FILE holds\n"
         "  namekeep verify  IMAGE [PATH] [-f FILE] [--json]\n"
         "      tell, name by name, what a restore -y would change; writes nothing\n"
         "      (-f, --file FILE: the backup file)\n"
         "  namekeep undo    IMAGE UNDO\n"
         "      put back what the restore or rescue that wrote UNDO overwrote\n"
         "  namekeep info    IMAGE [--partition N | --offset BYTES] [--json]\n"
         "      show the partitions and FAT volumes of IMAGE and what they hold\n"
         "  namekeep rescue  IMAGE [PATH] [-o FILE] [-y] [--dry-run] [--undo-file UNDO] [--json]\n"
         "      with no backup: put lost long names back from the evidence left on the\n"
         "      disk, only where it proves them; -o (--output) FILE also saves them as\n"
         "      a backup file (-y replaces FILE without asking); --dry-run writes\n"
         "      nothing to IMAGE: run it with -o FILE before fsck.fat -a or ScanDisk\n"
         "\n"
         "IMAGE is a disk image file or block device; its first FAT partition is used\n"
         "unless --partition N or --offset BYTES says otherwise (restore and undo ask\n"
         "for --partition on a disk of more than one FAT volume). PATH is a\n"
         "directory inside the volume, from its root, with \"/\" between components;\n"
         "each component may be the long or the 8.3 name, in any case (default: /;\n"
         "restore and verify: the directory of the backup file's first record).\n"
         "\n"
         "Options of every subcommand, except where noted:\n"
         "  --partition N    use partition N (1-4 primary, 5 and up logical, as Linux\n"
         "                   numbers them; GPT: by its entry); not list\n"
         "  --offset BYTES   the volume starts BYTES into the image; not list\n"
         "  --no-recurse     only PATH itself, not the directories below it; not undo\n"
         "  --skip PATH      pass over the directory PATH (repeatable); not undo\n"
         "  --codepage N     the DOS code page of the 8.3 names (437, 850, 852, 866,\n"
         "                   932 ...; default NAMEKEEP_CODEPAGE, else 437)\n"
         "  -q, --quiet      print only errors\n"
         "  -v, --verbose    a line for every name\n"
         "  -h, --help       this help\n"
         "  --version        the version and the licence\n"
         "\n"
         "Exit codes:\n"
         "  0  success (verify: restore -y would change nothing)\n"
         "  1  some directories were skipped, a question was answered no, or undo was\n"
         "     refused (verify: restore -y would change something)\n"
         "  2  usage error; restore, undo: a disk of several FAT volumes and no --partition\n"
         "  3  a file could not be read or written (the backup file, the undo file,\n"
         "     standard input or output); undo: it could not lock or write the image\n"
         "  4  the image cannot be used: missing, not FAT, the path is not in\n"
         "     the volume, or a read error; verify: the volume is damaged; verify,\n"
         "     restore --dry-run: a restore of it was cut short and its journal must\n"
         "     be rolled back first\n"
         "  5  the image could not be written (nothing was written to it); restore:\n"
         "     the volume is damaged\n"
         "  6  an internal error\n"
         "  129, 130, 143  interrupted by SIGHUP, SIGINT (Ctrl-C) or SIGTERM before\n"
         "     anything was written (during the commit of a restore's writes the\n"
         "     signal waits for it to end)\n";
}

}  // namespace nk::cli
