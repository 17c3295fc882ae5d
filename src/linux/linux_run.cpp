// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/linux_run.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup_run.h"
#include "backup/listing.h"
#include "backup/rescue_run.h"
#include "backup/restore_run.h"
#include "host/charset/code_page.h"
#include "host/charset/utf8_text.h"
#include "host/dos/console.h"
#include "host/dos/country.h"
#include "host/dos/locale.h"
#include "host/dos/memory_region.h"
#include "host/dos/platform.h"
#include "host/image/image_drive.h"
#include "host/setup/host_error_text.h"
#include "host/setup/host_options.h"
#include "host/setup/machine.h"
#include "host/transaction/undo_file_check.h"
#include "host/transaction/undo_run.h"
#include "linux/backup_file_check.h"
#include "linux/code_page_choice.h"
#include "linux/exit_codes.h"
#include "linux/interruption.h"
#include "linux/image_checks.h"
#include "linux/info_run.h"
#include "linux/linux_reporter.h"
#include "linux/name_text.h"
#include "linux/volume_path.h"
#include "support/case_table.h"
#include "support/memory_blocks.h"
#include "support/paths_env.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "volume/volume.h"
#include "volume/volume_lock.h"

namespace nk::linux_front_end {

namespace {

constexpr char kImageDrive = 'C';
constexpr char kFileDrive = 'F';

// The DOS codes with which the front end's own refusals end a run that has
// reached the engine, so that the exit-code table holds for them too.
constexpr uint8_t kDeclined = CodeOf(ExitCode::kOverwriteDeclined);
constexpr uint8_t kNoDirectory = CodeOf(ExitCode::kDirectoryNotFound);
constexpr uint8_t kUnreadable = CodeOf(ExitCode::kDirectoryNotRead);
constexpr uint8_t kNoVolume = CodeOf(ExitCode::kBackupDriveNotOpened);
constexpr uint8_t kSkipped = CodeOf(ExitCode::kDirectoriesSkipped);
constexpr uint8_t kFileUnusable = CodeOf(ExitCode::kBackupFileNotOpened);

int Refuse(const std::string& problem, int code) {
  std::fputs(("namekeep: " + problem + "\n").c_str(), stderr);
  return code;
}

// A record's drive-relative 8.3 path ("\\MYDOCU~1\\") as a volume path
// ("/MYDOCU~1"), its names read in the run's code page.
std::string UnixPathOf(const std::string& recordPath, const host::CodePage& codePage) {
  std::string path;
  for (const std::string& part : ShortPathComponents(recordPath, codePage))
    path += "/" + Utf8Of(ShortComponentChars(part, codePage));
  return path.empty() ? "/" : path;
}

bool Exists(const std::string& path);

bool IsRegularOrFolder(const std::string& path);

// The backup file exists and can be read more than once.
bool CheckBackupFileKind(const std::string& file, std::string& problem) {
  if (!Exists(file)) {
    problem = file + ": No such file or directory";
    return false;
  }
  if (!IsRegularOrFolder(file)) {
    problem = file + ": not a regular file; the backup file is read more than once";
    return false;
  }
  return true;
}

// The same, and its records are whole.
bool CheckBackupFile(const std::string& file, std::string& problem) {
  return CheckBackupFileKind(file, problem) && CheckBackupFraming(file, file, problem);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A FIFO, a socket or a device cannot be read twice, as a restore, a
// verify and a listing read the backup file.
bool IsRegularOrFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The backup file as the engine reaches it: its folder mounted as a drive
// of its own, its name in the run's code page below that drive's root.
struct FilePlace {
  std::string folder;
  std::string dosName;
};

bool PlaceFile(const std::string& file, bool utf8, const host::CodePage& codePage, FilePlace& place,
               std::string& problem) {
  const std::filesystem::path path(file);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    problem = file + ": names a folder, not a file";
    return false;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(path.has_parent_path() ? path.parent_path() : ".", ec);
  if (ec || !IsDirectory(folder.string())) {
    problem = file + ": No such file or directory";
    return false;
  }
  if (IsDirectory(file)) {
    problem = file + ": Is a directory";
    return false;
  }
  bool lossless = true;
  const std::string dosName = utf8 ? codePage.FromUtf8(name, &lossless) : name;
  if (!lossless) {
    problem = file + ": the name holds characters that DOS names cannot; choose another name";
    return false;
  }
  place.folder = folder.string();
  place.dosName = std::string(1, kFileDrive) + ":\\" + dosName;
  return true;
}

host::DriveOption ImageDrive(const LinuxCommand& c) {
  host::DriveOption drive;
  drive.letter = kImageDrive;
  drive.path = c.image;
  drive.partition = c.partition;
  drive.offset = c.offset;
  drive.fat32 = true;  // the Linux subcommands read and restore FAT32 volumes too
  return drive;
}

LinuxReporter& TheReporter() { return static_cast<LinuxReporter&>(Reporter()); }

// The exit procedure: the drive lock goes, the progress line is taken off
// and standard output written out.
void FinishLinuxRun(uint8_t, bool, uint32_t) {
  HoldInterruptions();
  ProgramValues& p = Program();
  p.exitProcedureDone = true;
  if (p.lockLevel != -1) SetLockLevel(-1, p.startDrive, 0);
  TheReporter().Finish();
}

// The state a walk starts from: the starting directory, counters and tally.
void StartWalk(char drive, const std::string& shortPath) {
  ProgramValues& p = Program();
  p.currentPath = std::string(1, drive) + ":" + shortPath;
  p.counters = RunCounters{};
  p.memoryTally = MemoryTally{};
  TallyMemory(0);
}

[[noreturn]] void EndWalks() { EndRun(Program().counters.skipped > 0 ? kSkipped : 0); }

class Runner {
 public:
  Runner(const LinuxCommand& command, LinuxReporter& reporter, const std::string& dosFile,
         const ReporterSettings& shown)
      : c_(command), r_(reporter), dosFile_(dosFile), shown_(shown), inputIsTerminal_(shown.inputIsTerminal) {}

  [[noreturn]] void Run() {
    ProgramValues& p = Program();
    p.options.recurse = !c_.noRecurse;
    p.options.force = c_.yes || c_.verb == Verb::Verify;
    p.options.prompt = c_.ask;
    p.options.noTimes = c_.noTimes;
    p.options.anyGroupIsName = false;
    p.options.skipFullDirectories = true;
    p.options.keepNewerWriteTime = true;
    p.options.uniqueLongNames = true;
    p.backupFileName = dosFile_;
    switch (c_.verb) {
      case Verb::Backup:
        Backup();
      case Verb::List:
        List();
      case Verb::Rescue:
        Rescue();
      default:
        Restore();
    }
  }

 private:
  void LockImage() {
    Program().startDrive = kImageDrive;
    SetLockLevel(0, kImageDrive, 0);
    if (!SetLockLevel(2, kImageDrive, 1) && !c_.quiet)
      r_.Error("warning: " + c_.image + " could not be locked; another program may be using it");
  }

  std::string Typed(const std::string& text) const {
    return ForTerminal(CharsOfUtf8(text), shown_.utf8, shown_.charset.get());
  }

  Volume* OpenImageVolume() {
    Volume* volume = OpenVolume(kImageDrive);
    if (volume == nullptr) {
      r_.Fault(RunFault::DriveNotOpened, {Program().diskError, 0, ""});
      EndRun(kNoVolume);
    }
    return volume;
  }

  ResolvedPath OnVolume(const std::string& path, const SavedNames* saved) {
    Volume* volume = OpenImageVolume();
    ResolvedPath resolved;
    std::string failed;
    const PathLookup found = ResolveOnVolume(*volume, path, saved, *shown_.codePage, resolved, failed);
    CloseVolume(volume);
    if (found == PathLookup::NotFound) NoPath(failed + ": no such directory in " + c_.image);
    if (found == PathLookup::NotDirectory) NoPath(failed + ": not a directory");
    if (found == PathLookup::Unreadable) {
      r_.Error(c_.image + ": cannot read the directories on the way to " + Typed(failed));
      EndRun(kUnreadable);
    }
    return resolved;
  }

  ResolvedPath InBackup(const std::string& path) {
    ResolvedPath resolved;
    std::string failed;
    if (ResolveInBackup(r_.saved(), path, *shown_.codePage, resolved, failed) != PathLookup::Found)
      NoPath(failed + ": no such directory in " + c_.file);
    return resolved;
  }

  [[noreturn]] void NoPath(const std::string& text) {
    r_.Error(Typed(text));
    EndRun(kNoDirectory);
  }

  template <class Resolve>
  void TakeSkips(Resolve&& resolve) {
    for (const std::string& skip : c_.skips) Program().skipList.insert(resolve(skip).shortPath);
  }

  // A listing pass that shows nothing and gathers the backup file's
  // directory names.
  void GatherSavedNames() {
    r_.SetSilent(true);
    StartWalk(kFileDrive, "\\");
    RunListing();
    r_.SetSilent(false);
  }

  [[noreturn]] void Backup() {
    LockImage();
    const ResolvedPath start = OnVolume(c_.path, nullptr);
    TakeSkips([&](const std::string& path) { return OnVolume(path, nullptr); });
    r_.KnowDirectory(start.shortPath, start.longPath);
    if (!c_.yes && FileExists(dosFile_)) AskReplace(start);
    StartWalk(kImageDrive, start.shortPath);
    RunBackup();
    EndWalks();
  }

  // The old file's long names and the new backup's, counted by a listing
  // and by a backup to the null device, then the question.
  void AskReplace(const ResolvedPath& start) {
    ProgramValues& p = Program();
    GatherSavedNames();
    const int32_t oldNames = p.counters.files;
    r_.SetSilent(true);
    p.backupFileName = std::string(1, kFileDrive) + ":\\NUL";
    StartWalk(kImageDrive, start.shortPath);
    RunBackup();
    const int32_t newNames = p.counters.files;
    p.backupFileName = dosFile_;
    r_.SetSilent(false);
    const std::string text = c_.file + " exists and holds " + Grouped(oldNames) + " long name" +
                             (oldNames == 1 ? "" : "s") + "; the new backup would hold " + Grouped(newNames) + ".";
    if (!inputIsTerminal_) {
      r_.Error(text + " Not replaced: use -y to replace it without a question.");
      EndRun(kDeclined);
    }
    if (!r_.Ask(text + " Replace it?", false)) EndRun(kDeclined);
  }

  [[noreturn]] void Restore() {
    // What is wrong with the image comes before what is wrong with the file.
    CloseVolume(OpenImageVolume());
    // The framing check steps over every record: it gives the records'
    // paths, which a listing would read again (the records a listing of
    // the whole file takes: all of them, or the root's alone without
    // recursion).
    std::string problem;
    bool readToEnd = false;
    const FramedRecord take = [&](std::string_view path, uint64_t offset) {
      if (!c_.noRecurse || path == "\\") r_.TakeRecord(c_.file, path, offset);
    };
    if (!CheckBackupFileKind(c_.file, problem) || !CheckBackupFraming(c_.file, c_.file, problem, take, readToEnd)) {
      r_.Error(problem);
      EndRun(kFileUnusable);
    }
    // The saved directories' names serve to find a path on the volume and
    // to name it: they are gathered only when there is one, the PATH or
    // a --skip given, or the directory of a first record below the root.
    // A file that could not be read to its end is listed all the same, and
    // the listing meets what stopped the check.
    const bool pathsGiven = c_.pathGiven || !c_.skips.empty();
    const auto firstBelowRoot = [&] { return !r_.firstRecord().empty() && r_.firstRecord() != "\\"; };
    if (readToEnd) {
      if (pathsGiven || firstBelowRoot()) GatherSavedNames();
    } else {
      r_.ForgetTakenRecords();
      r_.SetGatherDirectories(pathsGiven);
      GatherSavedNames();
      if (!pathsGiven && firstBelowRoot()) {
        r_.SetGatherDirectories(true);
        GatherSavedNames();
      }
    }
    LockImage();
    // Without a PATH the restore starts where the backup did.
    const std::string path = c_.pathGiven || r_.firstRecord().empty() ? c_.path : UnixPathOf(r_.firstRecord(), *shown_.codePage);
    const ResolvedPath start = OnVolume(path, &r_.saved());
    TakeSkips([&](const std::string& path) { return OnVolume(path, &r_.saved()); });
    r_.KnowDirectory(start.shortPath, start.longPath);
    int32_t expected = 0;
    const RecordPaths& records = r_.saved().records;
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string_view record = records.PathAt(i);
      if (record.substr(0, start.shortPath.size()) == start.shortPath && (!c_.noRecurse || record == start.shortPath))
        ++expected;
    }
    r_.SetDirectoriesExpected(expected);
    r_.SetRestoreScope(start.shortPath, !c_.noRecurse);
    StartWalk(kImageDrive, start.shortPath);
    RunRestore();
    EndWalks();
  }

  [[noreturn]] void Rescue() {
    LockImage();
    const ResolvedPath start = OnVolume(c_.path, nullptr);
    TakeSkips([&](const std::string& path) { return OnVolume(path, nullptr); });
    r_.KnowDirectory(start.shortPath, start.longPath);
    if (c_.fileNamed && !c_.yes && FileExists(dosFile_)) {
      const std::string text = c_.file + " exists.";
      if (!inputIsTerminal_) {
        r_.Error(text + " Not replaced: use -y to replace it without a question.");
        EndRun(kDeclined);
      }
      if (!r_.Ask(text + " Replace it?", false)) EndRun(kDeclined);
    }
    RescueRequest request;
    // The disk's 8.3 names are in the run's code page; a character of two
    // bytes there counts as one it cannot hold.
    request.codePage = [codePage = shown_.codePage](char16_t c) {
      bool lossless = false;
      const std::string bytes = codePage->Encode(std::u32string(1, c), &lossless);
      return lossless && bytes.size() == 1 ? int{static_cast<uint8_t>(bytes[0])} : -1;
    };
    if (c_.fileNamed) request.outputFile = dosFile_;
    request.checkVolume = !c_.dryRun;
    StartWalk(kImageDrive, start.shortPath);
    RunRescue(request);
    EndWalks();
  }

  [[noreturn]] void List() {
    Program().startDrive = kFileDrive;
    GatherSavedNames();
    const ResolvedPath start = InBackup(c_.path);
    TakeSkips([&](const std::string& path) { return InBackup(path); });
    StartWalk(kFileDrive, start.shortPath);
    RunListing();
    EndWalks();
  }

  const LinuxCommand& c_;
  LinuxReporter& r_;
  std::string dosFile_;
  const ReporterSettings& shown_;
  bool inputIsTerminal_;
};

int RunUndoCommand(const LinuxCommand& c, const ClosedHandles& closed) {
  // An undo writes the image from its first step: a signal waits for its end.
  HoldInterruptions();
  std::string problem;
  if (!CheckImageReadable(c.image, problem)) return Refuse(problem, kExitImage);
  if (!Exists(c.file)) return Refuse(c.file + ": No such file or directory", kExitFile);
  host::StandardErrorReport report;
  const host::HostError failure = host::RunUndo(host::UndoRequest{c.image, c.file, std::nullopt}, report);
  if (!failure) {
    if (!c.quiet) std::printf("undone: %s is back as it was before the restore\n", c.image.c_str());
    return std::fflush(stdout) == 0 && !closed.out ? kExitOk : kExitFile;
  }
  return Refuse(host::HostErrorText(failure), host::ImageChangedSinceRestore(failure) ? kExitPartly : kExitFile);
}

}  // namespace

namespace {

host::HostOptions MachineOptions(const LinuxCommand& c, const FilePlace& place) {
  host::HostOptions options;
  if (c.verb != Verb::List) options.drives.push_back(ImageDrive(c));
  host::DriveOption fileDrive;
  fileDrive.letter = kFileDrive;
  fileDrive.path = place.folder;
  options.drives.push_back(fileDrive);
  options.dryRun = c.dryRun || c.verb == Verb::Verify;
  options.undoFile = c.undoFile;
  return options;
}

// A machine that cannot be built: no memory is the program's own fault, no
// current folder the files' side, a drive that cannot be mounted the image.
int MachineFaultExit(host::MachineFault fault) {
  switch (fault) {
    case host::MachineFault::Memory:
      return kExitInternal;
    case host::MachineFault::Folder:
      return kExitFile;
    case host::MachineFault::Drives:
      break;
  }
  return kExitImage;
}

ReporterSettings ShownAs(const LinuxCommand& c, const host::HostLocale& locale,
                         const std::shared_ptr<const host::CodePage>& codePage) {
  ReporterSettings shown;
  shown.verb = c.verb;
  shown.quiet = c.quiet;
  shown.verbose = c.verbose;
  shown.json = c.json;
  shown.dryRun = c.dryRun;
  shown.utf8 = locale.utf8;
  shown.codePage = codePage;
  if (!locale.utf8) shown.charset = std::make_shared<const host::LocaleText>(locale.charset);
  shown.progress = ::isatty(STDERR_FILENO) == 1;
  shown.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
  shown.fileShown = c.file;
  shown.imageShown = c.image;
  return shown;
}

// Whether the image ends before its volume does, with the line that says
// so: such a file cannot be mended by fsck.fat, and a write past its end
// would make it longer.
bool ImageCutShort(const LinuxCommand& c, const host::HostPlatform& platform, std::string& problem) {
  const auto* drive = dynamic_cast<const host::ImageDrive*>(platform.DriveAt(kImageDrive));
  uint32_t endsAt = 0;
  uint32_t sectors = 0;
  if (drive == nullptr || !drive->EndsEarly(endsAt, sectors)) return false;
  problem = c.image + ": the image ends at sector " + Grouped(endsAt) + " of a volume of " + Grouped(sectors) +
            " sectors: it was cut short";
  return true;
}

// Builds the emulated machine as the DOS front end's run does and runs the
// command on it; ends the process.
int RunOnMachine(const LinuxCommand& c, const FilePlace& place, const host::HostLocale& locale,
                 const std::shared_ptr<const host::CodePage>& codePage, const ClosedHandles& closed) {
  std::string problem;
  HoldInterruptions();
  host::MachineStart start;
  start.settings.country = host::FindCountry(locale.country);
  start.settings.codePage = codePage;
  start.utf8 = locale.utf8;
  start.closedIn = closed.in;
  start.closedOut = closed.out;
  start.closedErr = closed.err;
  host::MachineFault fault{};
  const std::unique_ptr<host::Machine> machine = host::BuildMachine(MachineOptions(c, place), start, fault, problem);
  if (!machine) return Refuse(problem, MachineFaultExit(fault));
  host::HostPlatform& platform = machine->platform();
  const bool cutShort = c.verb != Verb::List && ImageCutShort(c, platform, problem);
  if (cutShort && c.verb != Verb::Backup) return Refuse(problem, kExitImage);
  if (cutShort) std::fputs(("namekeep: " + problem + "\n").c_str(), stderr);

  const ReporterSettings shown = ShownAs(c, locale, codePage);
  LinuxReporter reporter(shown);
  platform.SetRunEndPolicy(host::RunEndPolicy{
      [&reporter, verb = c.verb, lost = closed.out, cutShort](uint8_t code) {
        // Called once the writes are committed (or dropped).
        if (code == CodeOf(ExitCode::kNormalEnd) || code == CodeOf(ExitCode::kDirectoriesSkipped))
          reporter.PrintSummary();
        const int exit = LinuxExitCode(verb, code,
                                       {reporter.WouldChange(), reporter.Declined(), reporter.OutputFailed() || lost});
        // A backup of an image cut short saved only what lay inside it.
        return cutShort && exit < kExitImage ? static_cast<int>(kExitImage) : exit;
      },
      c.verb == Verb::Restore || c.verb == Verb::Backup || c.verb == Verb::Rescue,
      // verify and restore --dry-run say in their own words, in long names
      // and directories, what a restore would change.
      false});

  ResetProgramValues(&platform);
  InitCaseTable();
  InstallAllocationPolicy();
  DetectEnvironment();
  Program().exitProcedure = FinishLinuxRun;
  Program().reporter = &reporter;
  std::error_code ec;
  AllowInterruptions(c.verb == Verb::Backup && !Exists(c.file) ? std::filesystem::absolute(c.file, ec).string() : "",
                     shown.progress);
  Runner(c, reporter, place.dosName, shown).Run();
}

}  // namespace

int RunLinuxFrontEnd(const std::vector<std::string>& args, const ClosedHandles& closed) {
  LinuxCommand c;
  std::string problem;
  const std::string kTryHelp = "\nTry 'namekeep --help' for more information.";
  std::string nearest;
  switch (args.empty() ? StrayWord::None : ClassifyStrayWord(args[0], nearest)) {
    case StrayWord::Help:
      std::fputs(LinuxHelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 && !closed.out ? kExitOk : kExitFile;
    case StrayWord::Typo:
      return Refuse("unknown subcommand '" + args[0] + "'; did you mean '" + nearest + "'?" + kTryHelp, kExitUsage);
    case StrayWord::File:
      return Refuse("'" + args[0] + "' is not a subcommand; an image comes after one, as in 'namekeep backup " + args[0] +
                        "'" + kTryHelp,
                    kExitUsage);
    case StrayWord::None:
      break;
  }
  if (!ParseLinuxCommand(args, c, problem))
    return Refuse(problem + kTryHelp, kExitUsage);
  if (c.help) {
    std::fputs(LinuxHelpText().c_str(), stdout);
    return std::fflush(stdout) == 0 && !closed.out ? kExitOk : kExitFile;
  }
  if (c.version) {
    std::fputs(host::VersionText().c_str(), stdout);
    return std::fflush(stdout) == 0 && !closed.out ? kExitOk : kExitFile;
  }
  // Long and 8.3 names match without regard to case whatever the locale:
  // the first name beyond ASCII sets the rules (support/unicode_rules.h).
  // Nothing is written before the machine's run: Ctrl-C ends it at once.
  AllowInterruptions("", ::isatty(STDERR_FILENO) == 1);
  if (c.verb == Verb::Info) return RunInfoCommand(c, closed);
  if (c.verb != Verb::List) {
    std::string note;
    if (!ChooseDiskVolume(c, note, problem)) return Refuse(problem, kExitUsage);
    if (!note.empty() && !c.quiet) std::fprintf(stderr, "namekeep: %s\n", note.c_str());
  }
  if (c.verb == Verb::Undo) return RunUndoCommand(c, closed);

  const host::HostLocale locale = host::ReadHostLocale();
  const std::shared_ptr<const host::CodePage> codePage = OpenRunCodePage(c, problem);
  if (!codePage) return Refuse(problem + "\nTry 'namekeep --help' for more information.", kExitUsage);
  if (c.verb != Verb::List && !CheckImageReadable(c.image, problem)) return Refuse(problem, kExitImage);
  // restore and verify look at the image first (Runner::Restore).
  if (c.verb == Verb::List && !CheckBackupFile(c.file, problem)) return Refuse(problem, kExitFile);
  if ((c.verb == Verb::Restore || c.verb == Verb::Rescue) && !c.dryRun && !CheckImageWritable(c.image, problem))
    return Refuse(problem, kExitNotWritten);
  if (c.undoFile) {
    const std::string conflict = host::UndoFileConflict(*c.undoFile, {c.image}, {c.file});
    if (!conflict.empty()) return Refuse(conflict, kExitFile);
  }
  FilePlace place;
  if (!PlaceFile(c.file, locale.utf8, *codePage, place, problem)) return Refuse(problem, kExitFile);
  return RunOnMachine(c, place, locale, codePage, closed);
}

}  // namespace nk::linux_front_end
