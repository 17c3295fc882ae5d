// SPDX-License-Identifier: GPL-3.0-or-later
// The dos room: the emulated DOS itself (platform: the DOS services;
// dos_path, devices, console, country, locale, memory_region).
//
// The emulated DOS machine on Linux: the DOS services of the program, served
// from a table of drives (image drives and host folders), the console, the
// host clock, a DOS country and the program's memory arena. It answers as
// MS-DOS 7.10 does, in a DOS session of Windows 4.00 in enhanced mode unless
// it runs as plain DOS.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/charset/code_page.h"
#include "host/dos/console.h"
#include "host/dos/country.h"
#include "host/drive/drive.h"
#include "support/arena.h"
#include "support/dos_services.h"

namespace nk::host {

struct PlatformSettings {
  std::string commandTail;  // in the code page, at most 127 characters
  bool dosMode = false;     // plain DOS 7: no Windows answers the check
  const Country* country = nullptr;  // null: country 1
  // The code page DOS reports and the program's text is in; null: 437.
  std::shared_ptr<const CodePage> codePage;
};

// How the end of a run is shown. The DOS front end keeps the program's exit
// code and says nothing more; the Linux front end maps the code to its own
// and says in one line when the run's writes were dropped.
struct RunEndPolicy {
  std::function<int(uint8_t code)> exitCode;  // empty: the code as it is
  bool announceDrop = false;
  // A dry run ends with one line of what would have been written; a front
  // end whose own report says that (verify) turns it off.
  bool announceDryRun = true;
};

class HostPlatform : public DosServices {
 public:
  // DOS keeps 20 handles per program; 0 to 4 are the standard ones.
  static constexpr uint16_t kHandleCount = 20;

  HostPlatform(Console& console, Arena& arena, PlatformSettings settings);
  ~HostPlatform() override;

  // --- setting the machine up ---------------------------------------------
  // Puts a drive at a letter (A to Z); false when the letter is taken.
  bool Mount(char letter, std::unique_ptr<Drive> drive);
  Drive* DriveAt(char letter) const;
  // Makes a mounted drive the current one.
  bool SelectDrive(char letter);
  // Sets the current directory of the drive the path names (the current
  // drive when it names none) and makes that drive current. False with the
  // DOS error code: 15 for an unknown drive, 3 when the folder is missing.
  bool ChangeDirectory(const std::string& path, uint16_t& error);

  // --- DosServices --------------------------------------------------------
  std::string CommandTail() override { return settings_.commandTail; }
  DosVersion Version() override { return DosVersion{7, 10}; }
  uint16_t Dos7Check() override { return 0; }
  uint16_t WindowsEnhancedCheck() override;
  void DiskReset() override;
  uint8_t CurrentDrive() override { return static_cast<uint8_t>(currentDrive_ - 'A'); }
  bool CurrentDirectory(uint8_t drive, std::string& directory, uint16_t& error) override;
  DosDate Today() override;
  DosTime Now() override;
  bool CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& error) override;
  uint8_t CaseMap(uint8_t character) override;
  void DbcsLeadBytes(std::array<bool, 256>& lead) override;
  GlobalCodePages GlobalCodePage() override;
  const CodePage& codePage() const { return *settings_.codePage; }
  DiskFreeInfo DiskFree(uint8_t drive1) override;
  bool GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) override;
  bool AbsoluteRead(const DiskTransfer& transfer, uint16_t& error) override;
  bool AbsoluteWrite(const DiskTransfer& transfer, uint16_t& error) override;
  bool CreateFile(const std::string& name, uint16_t attributes, uint16_t& handle,
                  uint16_t& error) override;
  bool OpenFile(const std::string& name, OpenMode mode, uint16_t& handle, uint16_t& error) override;
  bool CloseFile(uint16_t handle, uint16_t& error) override;
  bool ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done,
                uint16_t& error) override;
  bool WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done,
                 uint16_t& error) override;
  bool SeekFile(uint16_t handle, SeekOrigin origin, int32_t distance, uint32_t& position,
                uint16_t& error) override;
  bool ReadInputLine(std::string& line) override;
  bool GetAttributes(const std::string& name, uint16_t& attributes, uint16_t& error) override;
  bool CanonicalPath(const std::string& path, std::string& result, uint16_t& error) override;
  bool ShortPath(const std::string& path, std::string& result, uint16_t& error) override;
  bool LockVolume(uint8_t drive1, uint8_t level, uint16_t permissions, uint16_t& error) override;
  bool UnlockVolume(uint8_t drive1, uint16_t& error) override;
  Arena& Memory() override { return arena_; }
  // Writes out what the console holds, commits or drops what the drives
  // hold back, and ends the process. When output to standard output was
  // lost and no write reported it (it was still held at the end), the run
  // ends with 101, the number of a failed write, as it would have where
  // nothing is held back: a closed pipe never passes for success. The
  // drives' writes are committed when the code is 0 or 81 and dropped
  // otherwise; a failed commit makes the code 96. The run-end policy then
  // maps the code.
  [[noreturn]] void Terminate(uint8_t code) override;

  // Every drive finishes its writes (Drive::FinishWrites) for a run that
  // ends with `code`: committed for 0 and 81, dropped otherwise; the code
  // the run ends with after it.
  uint8_t FinishDriveWrites(uint8_t code);

  // The exit code Terminate uses for `code`, after writing out the console.
  uint8_t FinalExitCode(uint8_t code);

  void SetRunEndPolicy(RunEndPolicy policy) { runEndPolicy_ = std::move(policy); }

 private:
  // A name resolved to a drive and the components below its root.
  struct Target {
    char letter = 0;
    Drive* drive = nullptr;
    Components path;
    bool trailingSeparator = false;
  };
  bool Resolve(const std::string& name, Target& target, uint16_t& error) const;
  // True for a name whose last component is NUL or CON: `file` is then the
  // device, opened when its folder exists (error 3 otherwise). False for
  // any other name.
  bool OpenDevice(const Target& target, std::unique_ptr<HostFile>& file, uint16_t& error);
  bool FolderExists(const Target& target, size_t depth) const;
  static bool NamesFile(const Target& target, uint16_t& error);
  bool TakeHandle(uint16_t& handle, uint16_t& error) const;
  // Opens or creates a file on its drive (a device in its place) under a new
  // handle.
  using DriveOpen =
      std::function<std::unique_ptr<HostFile>(Drive& drive, const Components& path, uint16_t& error)>;
  bool OpenHandle(const std::string& name, const DriveOpen& open, uint16_t& handle, uint16_t& error);
  Drive* DriveOfNumber(uint8_t drive1) const;
  // The drive of an absolute disk transfer (unit 0 is A:); null with the
  // unknown-unit error when there is none.
  Drive* DriveOfTransfer(const DiskTransfer& transfer, uint16_t& error) const;
  HostFile* FileOf(uint16_t handle, uint16_t& error) const;
  std::string Join(char letter, const Components& path, bool trailingSeparator) const;

  Console& console_;
  Arena& arena_;
  PlatformSettings settings_;
  std::array<std::unique_ptr<Drive>, 26> drives_;
  std::array<Components, 26> currentDirs_;
  char currentDrive_ = 'C';
  std::array<std::unique_ptr<HostFile>, kHandleCount> handles_;
  RunEndPolicy runEndPolicy_;
};

}  // namespace nk::host
