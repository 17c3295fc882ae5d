// SPDX-License-Identifier: GPL-3.0-or-later
// The host's command line: GNU-style host options first, then the DOS
// command line that the program receives as its command tail.
//
//   namekeep [HOST OPTIONS] [--] [DOS COMMAND LINE]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/charset/code_page.h"

namespace nk::host {

// One drive to mount: --drive X=PATH[,partition=N][,offset=BYTES][,ro], or
// -i PATH (its letter given by AssignDriveLetters).
struct DriveOption {
  char letter = 0;  // upper case; 0 until assigned for -i
  std::string path;
  int partition = 0;
  std::optional<uint64_t> offset;
  bool readOnly = false;
  bool fromImageOption = false;  // -i / --image
  bool fat32 = false;            // FAT32 volumes are mounted too (set by the Linux front end only)
};

struct HostOptions {
  std::vector<DriveOption> drives;  // in the order given
  char hostDrive = 'H';
  std::optional<std::string> currentDirectory;  // --cd, as typed (host text)
  std::optional<uint32_t> memoryKb;
  std::optional<int> country;
  std::optional<int> codePage;  // --codepage N
  bool dosMode = false;
  bool dryRun = false;                     // --dry-run: run as usual, commit nothing
  bool writesNothing = false;              // the run never writes an image: a Linux backup, a DOS command line without /R
  std::optional<std::string> undoFile;     // --undo-file FILE: keep the commit's journal as FILE
  std::optional<std::string> undoJournal;  // --undo FILE: a run of its own that puts FILE's old sectors back
  bool help = false;
  bool version = false;
  std::vector<std::string> dosArguments;  // host text, unconverted
};

// Reads the arguments after the program name. False with `problem` (one
// line, without the program's name) for a bad host option. -h/--help and
// --version end the reading at once.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, std::string& problem);

// Gives each -i image the next free letter from C:, passing over the host
// drive and the letters that --drive names; checks that no letter is given
// twice.
bool AssignDriveLetters(HostOptions& options, std::string& problem);

// The DOS command tail: the arguments joined with single blanks, one that
// holds a blank or a tab (or nothing) between double quotes; converted from
// UTF-8 to the code page when `utf8`. False when it is longer than DOS
// keeps (127 characters).
bool BuildCommandTail(const std::vector<std::string>& args, bool utf8, const CodePage& codePage, std::string& tail,
                      std::string& problem);

// The host part of the help text, lines ended with "\n".
std::string HostHelpText();

// What --version prints, in both front ends: the name and version, the
// copyright, the licence and the absence of warranty, lines ended with "\n".
std::string VersionText();

}  // namespace nk::host
