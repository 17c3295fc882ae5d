// SPDX-License-Identifier: GPL-3.0-or-later
// A scriptable fake of the DOS services, for what a real run cannot reach:
// odd drive parameter blocks, failing transfers, refused locks, other DOS and
// Windows versions. It records the calls it receives so that tests can check
// the rules about calls (how many transfers, which lock calls in which order).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/dos_services.h"

namespace nk::test {

// Thrown by Terminate, so that a test can watch the run end.
struct RunEnded {
  int code;
};

// The exit code of a call that ends the run, or -1 when it returns.
int EndCodeOf(const std::function<void()>& call);

struct FakeDrive {
  std::vector<uint8_t> sectors;  // the whole volume, sector 0 first
  uint16_t bytesPerSector = 512;
  DiskFreeInfo diskFree;
  std::optional<DriveParameterBlock> dpb;  // none: the DPB query fails
  // Transfers with this 0-based index (counting reads and writes together)
  // fail with `failError`.
  std::set<int> failTransfers;
  uint16_t failError = 0x0408;
};

struct FakeFile {
  std::vector<uint8_t> data;
  uint16_t attributes = 0x20;
};

class FakeDos : public DosServices {
 public:
  explicit FakeDos(size_t arenaBytes = 16u << 20, size_t imageBytes = 4096);

  // --- scripted answers -------------------------------------------------
  std::string commandTail;
  DosVersion version{7, 10};
  uint16_t dos7Answer = 0;         // AX after INT 2Fh 4A33h
  uint16_t windowsAnswer = 0x0004;  // AX after INT 2Fh 1600h: AL 04h, AH 00h
  uint8_t currentDrive = 2;         // C:
  std::map<char, std::string> currentDirs;  // drive letter -> "DIR\SUB"
  DosDate today{1997, 3, 7, 5};
  DosTime now{14, 5, 9, 0};
  bool countryOk = true;
  std::array<uint8_t, 34> country{};  // set to country 1 by the constructor
  std::function<uint8_t(uint8_t)> caseMap;
  std::array<bool, 256> leadBytes{};  // INT 21h AX=6300h: none unless a test sets some
  std::map<char, FakeDrive> drives;  // by drive letter
  std::map<std::string, FakeFile> files;  // by full upper-case name, "C:\X\Y.Z"
  std::set<std::string> directories;      // full upper-case names, "C:\X"
  std::deque<std::string> inputLines;     // end of input reads as an empty line
  bool inputFails = false;
  // Lock calls: each answer taken in turn; when empty, calls succeed.
  std::deque<bool> lockAnswers;
  uint16_t lockError = 5;
  // Short paths: answers by argument; absent ones fail with error 3.
  std::map<std::string, std::string> shortPaths;
  // File handles whose close fails, writes that come up short.
  std::set<std::string> failingCloses;    // by file name
  std::set<std::string> uncreatableFiles; // by file name
  std::optional<size_t> diskFullAfter;    // total bytes a file may hold
  bool stdoutFails = false;
  bool stderrFails = false;

  // --- what happened ------------------------------------------------------
  std::vector<std::string> calls;  // "lock 1 2 1", "unlock 1", "read C 0 64 classic", ...
  std::string out;                 // handle 1
  std::string err;                 // handle 2
  std::string console;             // both, in order: "1>" / "2>" not marked
  int diskResets = 0;

  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
  static std::string Upper(std::string s);
  // Adds a file (name as DOS would canonicalize it) and its parent folders.
  void AddFile(const std::string& name, std::vector<uint8_t> data = {}, uint16_t attributes = 0x20);

  // --- DosServices ------------------------------------------------------
  std::string CommandTail() override { return commandTail; }
  DosVersion Version() override { return version; }
  uint16_t Dos7Check() override { return dos7Answer; }
  uint16_t WindowsEnhancedCheck() override { return windowsAnswer; }
  void DiskReset() override;
  uint8_t CurrentDrive() override { return currentDrive; }
  bool CurrentDirectory(uint8_t drive, std::string& directory, uint16_t& error) override;
  DosDate Today() override { return today; }
  DosTime Now() override { return now; }
  bool CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& error) override;
  uint8_t CaseMap(uint8_t character) override;
  void DbcsLeadBytes(std::array<bool, 256>& lead) override { lead = leadBytes; }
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
  [[noreturn]] void Terminate(uint8_t code) override;

  // The full upper-case form of a name relative to the current drive and
  // directory, with "." and ".." resolved; what CanonicalPath answers.
  std::string FullName(const std::string& name) const;

 private:
  struct OpenHandle {
    std::string name;
    size_t position = 0;
    OpenMode mode = OpenMode::Read;
  };
  bool Transfer(const DiskTransfer& transfer, bool write, uint16_t& error);

  std::vector<uint8_t> arenaBytes_;
  Arena arena_;
  std::map<uint16_t, OpenHandle> handles_;
  uint16_t nextHandle_ = 5;
  int transfers_ = 0;
};




}  // namespace nk::test
