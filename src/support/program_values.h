// SPDX-License-Identifier: GPL-3.0-or-later
// The program-wide values, kept in one place. Nothing else in the program is
// global: every subsystem reads and sets the values it is named for here.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "support/dos_services.h"

namespace nk {

class RunReporter;

// The run's flags, set only by the command line.
struct Options {
  bool noTimes = false;  // /nt
  bool force = false;    // /force
  bool list = false;     // /l
  bool prompt = false;   // /p
  bool recurse = true;   // /nr clears it
  bool restore = false;  // /r
  bool verbose = false;  // /v
  // A live group in front of a short entry counts as that entry's long name
  // whatever its checksum, as the DOS program takes it. The Linux front end
  // clears it: Windows ignores a group whose checksum does not match, so
  // such a stray group (another file's name, left by a sorting tool) is no
  // long name, and a saved one goes back in front of the entry.
  bool anyGroupIsName = true;
  // A directory whose restore needs more room than it can get (a full root,
  // a full disk) is passed over and counted among the skipped ones, rather
  // than ending the run. The DOS command line has no switch for it.
  bool skipFullDirectories = false;
  // A live file written after the backup (a later write date and time than
  // the saved entry's) keeps its write time and date; the creation time and
  // access date come from the backup all the same. No DOS switch either.
  bool keepNewerWriteTime = false;
  // No two entries of a directory may end with the same long name (without
  // regard to case): a saved group that would make a second one is not put
  // back. The DOS program never asked; the Linux front end sets it.
  bool uniqueLongNames = false;
};

// The summary counters; never reset during a run.
struct RunCounters {
  int32_t files = 0;
  int32_t directories = 0;
  int32_t skipped = 0;
};

struct DebugLog {
  std::string name;        // as given after /d; once open, its canonical form
  bool on = false;         // the log file has been created
  bool suspended = false;  // closed for a directory rewrite
  bool open = false;       // a handle is held
  uint16_t handle = 0;
};

struct MemoryTally {
  int32_t peakUsed = 0;
  int32_t peakProjected = 0;
};

// Which transfer form the last drive of one direction needed.
struct FormMemo {
  int drive = -1;  // none yet
  bool packet = false;
};

// How the run ends: the exit procedure gets the exit code and, for a run-time
// fault, whether it is one and the fault's location.
using ExitProcedure = void (*)(uint8_t code, bool runtimeFault, uint32_t location);

struct ProgramValues {
  DosServices* dos = nullptr;

  // Command line.
  Options options;
  std::string backupFileName = "BACKUP.LFN";
  std::set<std::string> skipList;
  std::string currentPath;

  // Driver.
  RunCounters counters;
  char startDrive = ' ';
  ExitProcedure exitProcedure = nullptr;
  bool exitProcedureDone = false;

  // Console and log.
  DebugLog debugLog;
  // Where the walks report what they do: the front end's texts.
  RunReporter* reporter = nullptr;

  // Memory.
  MemoryTally memoryTally;
  bool allocationPolicyInstalled = false;

  // Environment and DOS error word.
  bool dos7Kernel = false;
  bool enhancedWindows4 = false;
  uint16_t lastDosError = 0;

  // Volume layer.
  int16_t diskError = 0;
  int16_t lockLevel = -1;
  FormMemo readMemo;
  FormMemo writeMemo;

  // Text formats.
  char dateSeparator = '/';
  char timeSeparator = ':';
  std::array<uint8_t, 38> caseTable{};  // upper case of 80h..A5h
  // The lead bytes of the double-byte characters of DOS's code page (none
  // under a single-byte one): text is upper-cased and split into words by
  // character.
  std::array<bool, 256> leadBytes{};
};

// The one instance: inline, since nearly every step of the program asks
// for it.
inline ProgramValues& Program() {
  static ProgramValues values;
  return values;
}
inline DosServices& Dos() { return *Program().dos; }

// Puts every value back to its state at process start and binds the services
// (the tests start each case from here).
void ResetProgramValues(DosServices* dos);

}  // namespace nk
