// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/driver.h"

#include "app/command_line.h"
#include "app/dos_reporter.h"
#include "backup/backup_run.h"
#include "backup/listing.h"
#include "backup/restore_run.h"
#include "support/case_table.h"
#include "support/console.h"
#include "support/debug_log.h"
#include "support/fatal_exit.h"
#include "support/memory_blocks.h"
#include "support/paths_env.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "support/text_format.h"
#include "volume/volume_lock.h"

namespace nk {

namespace {

// Carries a run from start-up to its exit code. RunProgram installs FinishRun as the exit
// procedure, then takes the options, fixes the starting directory and drive, locks that drive and
// hands over to one of three modes. The steps share the Program() values: the directory check sets
// startDrive, which both the locking and the release in FinishRun use, so the check must come
// before the lock.
void ShowBanner() {
  ReportLine(std::string(kProgramTitle) + " for Linux");
  ReportLine(" Backs up/restores Win95 long filenames in DOS");
  ReportLine("");
}

// The starting directory as a checked canonical path, drive letter and
// colon first, ending with a backslash. A network name (\\SERVER\SHARE)
// has no colon in second place and is refused like a missing directory.
void CheckStartingDirectory() {
  ProgramValues& p = Program();
  p.currentPath = CutTo255(CanonicalPath(FullDirectoryPath(p.currentPath)));
  const std::string& path = p.currentPath;
  // The length test comes first so that path[1] is not read from a path shorter than two
  // characters.
  if (path.size() < 2 || path[1] != ':' || !DirectoryExists(path))
    FatalExit(ExitCode::kNoStartingDirectory, "Starting directory " + path + " not found!");
  p.startDrive = path[0];
}

// Without the DOS 7 kernel no drive lock protects the run, and under
// enhanced-mode Windows other programs may touch the drive meanwhile.
void WarnAboutMultitasking() {
  if (Program().dos7Kernel || WindowsEnhancedVersion() == 0) return;
  MessageLine("Warning:  Running in a multitasking environment may give unreliable");
  MessageText("results. ");
  if (!AskYesNo("Continue?", 'N')) EndRun(ExitCode::kDeclinedToContinue);
  MessageLine("");
}

// A refused lock is only announced, and the run goes on without it.
void LockStartDrive() {
  const char drive = Program().startDrive;
  LogLine(std::string("Locking drive ") + drive);
  SetLockLevel(0, drive, 0);
  if (!SetLockLevel(2, drive, 1)) Announce(std::string("Warning:  unable to lock drive ") + drive + ":");
}

void RunMode() {
  // Restore wins when both options are set; with neither, the run is a backup.
  const Options& o = Program().options;
  if (o.restore) {
    RunRestore();
  } else if (o.list) {
    RunListing();
  } else {
    RunBackup();
  }
}

}  // namespace

void FinishRun(uint8_t code, bool runtimeFault, uint32_t location) {
  ProgramValues& p = Program();
  p.exitProcedureDone = true;
  // A lockLevel of -1 means there is nothing to release, as when a run ends before the drive was
  // locked.
  if (p.lockLevel != -1) SetLockLevel(-1, p.startDrive, 0);
  if (!p.debugLog.on) return;
  if (runtimeFault) {
    LogLine("Runtime error " + LongToText(code) + " at " + HexAddress(location));
  } else {
    LogLine("Finishing with exit code " + LongToText(code));
  }
  if (CloseDebugLog()) {
    ReportLine("Wrote log to " + p.debugLog.name + ".");
  } else {
    MessageLine("Error closing debug file");
  }
}

int RunProgram() {
  InitCaseTable();
  OpenStandardChannel(kStdErr);
  InstallAllocationPolicy();
  DetectEnvironment();

  ProgramValues& p = Program();
  // Installed ahead of the command line and directory checks, since those can already end the run.
  p.exitProcedure = FinishRun;
  UseDosTexts();
  ShowBanner();
  p.skipList.clear();
  ParseCommandLine();
  LogLine(kProgramTitle);
  const DosVersion version = Dos().Version();
  // Major goes in the high byte and minor in the low one: version 7.10 gives 070A.
  LogLine("Dos version is " + HexWord(static_cast<uint16_t>(version.major << 8 | version.minor)));
  CheckStartingDirectory();
  WarnAboutMultitasking();
  p.memoryTally = MemoryTally{};
  TallyMemory(0);
  LockStartDrive();
  RunMode();
  p.skipList.clear();
  const int32_t skipped = p.counters.skipped;
  if (skipped > 0) {
    // The ending completes the word: 1 gives "directory", 3 gives "directories".
    MessageLine("Skipped " + LongToText(skipped) + " director" + ChooseByCount(skipped, "y", "ies") +
                " because of low memory!");
    // Directories left out give the run its own exit code, even though the mode itself finished.
    EndRun(ExitCode::kDirectoriesSkipped);
  }
  EndRun(ExitCode::kNormalEnd);
}

}  // namespace nk
