// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS services the program calls, one operation per service, taking and
// returning the words the program relies on. The program never calls anything
// else of its platform: on Linux the host platform implements this interface
// (src/host), and the tests implement it with a scriptable fake.
//
// Conventions: an operation that DOS reports through the carry flag returns
// true for carry clear; on carry set it returns false and puts the DOS error
// word (AX) into `error`.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/arena.h"

namespace nk {

struct DosVersion {
  uint8_t major = 0;  // AL
  uint8_t minor = 0;  // AH
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t weekday = 0;  // 0 = Sunday
};

struct DosTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};

// INT 21h AH=36h. AX = FFFFh for an invalid drive; otherwise AL = sectors per
// cluster (AH 0 for values up to 255), BX = free clusters, CX = bytes per
// sector, DX = total clusters.
struct DiskFreeInfo {
  uint16_t ax = 0xFFFF;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
};

// The DOS 4+ drive parameter block as INT 21h AH=32h returns it (33 bytes are
// defined; the rest of the array is zero). Offsets: 00h drive, 01h unit,
// 02h bytes per sector (word), 04h highest sector within a cluster, 05h shift,
// 06h reserved sectors (word), 08h FAT count, 09h root entries (word), 0Bh
// first data sector (word), 0Dh highest cluster (word), 0Fh sectors per FAT
// (word), 11h first root sector (word), 13h device header (dword), 17h media.
using DriveParameterBlock = std::array<uint8_t, 64>;

// INT 25h / INT 26h come in two forms: the classic one passes a 16-bit sector
// number in DX, the packet one a 32-bit number in a transfer packet.
enum class TransferForm { Classic, Packet };

struct DiskTransfer {
  uint8_t drive = 0;        // 0 = A:
  TransferForm form = TransferForm::Classic;
  uint32_t firstSector = 0;  // classic form: only the low 16 bits are passed
  uint16_t sectorCount = 0;
  uint8_t* buffer = nullptr;
};

// INT 21h AX=6601h: the active code page (BX) and the one the system
// started with (DX).
struct GlobalCodePages {
  uint16_t active = 437;
  uint16_t system = 437;
};

// Open modes of INT 21h AH=3Dh (access in the low bits).
enum class OpenMode : uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

// Origins of INT 21h AH=42h.
enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

// Standard handles.
constexpr uint16_t kStdIn = 0;
constexpr uint16_t kStdOut = 1;
constexpr uint16_t kStdErr = 2;

class DosServices {
 public:
  virtual ~DosServices() = default;

  // The command tail as DOS keeps it at PSP:80h, without its length byte and
  // the carriage return (at most 127 characters, in DOS's code page).
  virtual std::string CommandTail() = 0;

  // INT 21h AH=30h.
  virtual DosVersion Version() = 0;
  // INT 2Fh AX=4A33h: AX after the call (0 when the MS-DOS 7 kernel answers).
  virtual uint16_t Dos7Check() = 0;
  // INT 2Fh AX=1600h: AX after the call (AL low byte, AH high byte).
  virtual uint16_t WindowsEnhancedCheck() = 0;

  // INT 21h AH=0Dh.
  virtual void DiskReset() = 0;
  // INT 21h AH=19h: 0 = A:.
  virtual uint8_t CurrentDrive() = 0;
  // INT 21h AH=47h, drive 0 = default, 1 = A:. The directory without drive
  // and leading backslash (empty at the root), at most 64 characters.
  virtual bool CurrentDirectory(uint8_t drive, std::string& directory, uint16_t& error) = 0;

  // INT 21h AH=2Ah, AH=2Ch.
  virtual DosDate Today() = 0;
  virtual DosTime Now() = 0;

  // INT 21h AX=3800h into a 34-byte buffer. Offsets used by the program: 00h
  // date format (word), 0Bh date separator, 0Dh time separator, 11h time
  // format (bit 0 set: 24-hour clock), 12h case-map routine (far address;
  // zero when there is none).
  virtual bool CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& error) = 0;
  // A far call of the case-map routine named in the country information: AL
  // in, AL out.
  virtual uint8_t CaseMap(uint8_t character) = 0;
  // INT 21h AX=6300h: the lead bytes of the double-byte characters of the
  // code page in use, as the table of ranges DOS keeps turned into one flag
  // a byte. A DOS without double-byte support has none.
  virtual void DbcsLeadBytes(std::array<bool, 256>& lead) { lead.fill(false); }
  // INT 21h AX=6601h.
  virtual GlobalCodePages GlobalCodePage() { return GlobalCodePages{}; }

  // INT 21h AH=36h, DL = drive number + 1 (0 = default drive).
  virtual DiskFreeInfo DiskFree(uint8_t drive1) = 0;
  // INT 21h AH=32h, DL = drive number + 1. False when AL = FFh.
  virtual bool GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) = 0;

  // INT 25h and INT 26h.
  virtual bool AbsoluteRead(const DiskTransfer& transfer, uint16_t& error) = 0;
  virtual bool AbsoluteWrite(const DiskTransfer& transfer, uint16_t& error) = 0;

  // Files: INT 21h AH=3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h. Names are DOS names in
  // DOS's code page. Read and write report the byte count actually moved.
  virtual bool CreateFile(const std::string& name, uint16_t attributes, uint16_t& handle,
                          uint16_t& error) = 0;
  virtual bool OpenFile(const std::string& name, OpenMode mode, uint16_t& handle,
                        uint16_t& error) = 0;
  virtual bool CloseFile(uint16_t handle, uint16_t& error) = 0;
  virtual bool ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done,
                        uint16_t& error) = 0;
  virtual bool WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done,
                         uint16_t& error) = 0;
  virtual bool SeekFile(uint16_t handle, SeekOrigin origin, int32_t distance, uint32_t& position,
                        uint16_t& error) = 0;

  // Reads one line from standard input (handle 0) without its line end; at
  // the end of the input the line is empty. False when the read failed.
  virtual bool ReadInputLine(std::string& line) = 0;

  // INT 21h AX=4300h.
  virtual bool GetAttributes(const std::string& name, uint16_t& attributes, uint16_t& error) = 0;
  // INT 21h AH=60h.
  virtual bool CanonicalPath(const std::string& path, std::string& result, uint16_t& error) = 0;
  // INT 21h AX=7160h CL=01h CH=00h.
  virtual bool ShortPath(const std::string& path, std::string& result, uint16_t& error) = 0;

  // INT 21h AX=440Dh CX=084Ah and CX=086Ah; drive1: 1 = A:.
  virtual bool LockVolume(uint8_t drive1, uint8_t level, uint16_t permissions, uint16_t& error) = 0;
  virtual bool UnlockVolume(uint8_t drive1, uint16_t& error) = 0;

  // The memory allocator: the one arena of the program.
  virtual Arena& Memory() = 0;

  // INT 21h AH=4Ch: ends the process with the exit code. Never returns.
  [[noreturn]] virtual void Terminate(uint8_t code) = 0;
};

}  // namespace nk
