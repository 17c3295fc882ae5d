// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/paths_env.h"

#include <vector>

#include "support/case_table.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "support/text_format.h"

namespace nk {

namespace {

// The run-time fault of a failed close of the NUL device: "file not open",
// the number a DOS run-time library gives a file operation on a handle that
// is not usable. It lies above the program's own exit codes (all below 100),
// so the exit code cannot be taken for one of them.
constexpr uint8_t kCloseFault = 103;

// Attribute bits that make a name no file.
constexpr uint16_t kVolumeLabelBit = 0x08;
constexpr uint16_t kDirectoryBit = 0x10;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Drops every "." component and every ".." with the component before it from
// the part of a path after the drive ("\A\.\B\..\C" gives "\A\C"); a ".." at
// the root has nothing before it and goes alone. The trailing backslash stays.
std::string ResolveDots(const std::string& rest) {
  const bool trailing = rest.size() > 1 && EndsWithBackslash(rest);
  std::vector<std::string> parts;
  size_t i = 1;  // after the leading backslash
  while (i <= rest.size()) {
    size_t j = FindBackslash(rest, i);
    if (j == std::string::npos) j = rest.size();
    const std::string part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  if (trailing && !parts.empty() && parts.back().empty()) parts.pop_back();
  std::string out;
  for (const std::string& part : parts) out += "\\" + part;
  if (trailing || out.empty()) out += '\\';
  return out;
}

// The expansion made without a DOS service for the whole path: the drive, the
// drive's current directory, upper case and "." and ".." resolved.
std::string StandardExpansion(const std::string& name) {
  char drive;
  std::string rest;
  if (name.size() >= 2 && name[1] == ':') {
    drive = UpperAscii(name[0]);
    rest = name.substr(2);
  } else {
    drive = static_cast<char>('A' + Dos().CurrentDrive());
    rest = name;
  }
  if (rest.empty() || rest[0] != '\\') {
    std::string current;
    uint16_t error = 0;
    // Drive numbers count from 1 for A:; a character that is no letter gets
    // a number DOS refuses, and the path then stays relative to the root.
    const auto driveNumber = static_cast<uint8_t>(drive - 'A' + 1);
    if (!Dos().CurrentDirectory(driveNumber, current, error)) current.clear();
    std::string prefix = "\\" + current;
    if (!rest.empty() && !current.empty()) prefix += '\\';
    rest = prefix + rest;
  }
  // The trail byte of a double-byte character keeps its case.
  for (size_t i = 0; i < rest.size(); i += CharacterBytes(rest, i))
    if (CharacterBytes(rest, i) == 1) rest[i] = UpperAscii(rest[i]);
  return CutTo255(std::string(1, drive) + ":" + ResolveDots(rest));
}

using PathQuery = bool (DosServices::*)(const std::string& path, std::string& result, uint16_t& error);

// Asks DOS one of its path questions about `path` (cut to 255): true with
// the answer (cut to 255) in `result` and LastDosError 0; false with
// LastDosError the DOS error and `result` as it was.
bool AskPathQuery(PathQuery query, const std::string& path, std::string& result) {
  std::string answer;
  uint16_t error = 0;
  if (!(Dos().*query)(CutTo255(path), answer, error)) {
    Program().lastDosError = error;
    return false;
  }
  Program().lastDosError = 0;
  result = CutTo255(answer);
  return true;
}

}  // namespace

bool CheckDos7Kernel() { return Dos().Dos7Check() == 0; }

uint16_t WindowsEnhancedVersion() {
  const uint16_t ax = Dos().WindowsEnhancedCheck();
  const auto al = static_cast<uint8_t>(ax);
  const auto ah = static_cast<uint8_t>(ax >> 8);
  if (al == 0x00 || al == 0x80) return 0;
  return static_cast<uint16_t>(al << 8 | ah);
}

void DetectEnvironment() {
  ProgramValues& p = Program();
  p.dos7Kernel = CheckDos7Kernel();
  p.enhancedWindows4 = WindowsEnhancedVersion() >= 0x0400;
}

bool ShortPathName(const std::string& path, std::string& shortPath) {
  return AskPathQuery(&DosServices::ShortPath, path, shortPath);
}

std::string ExpandPath(const std::string& name) {
  if (Program().enhancedWindows4) {
    std::string shortPath;
    return ShortPathName(name, shortPath) ? shortPath : name;
  }
  return StandardExpansion(name);
}

std::string FullDirectoryPath(const std::string& name) {
  std::string path = ExpandPath(name);
  if (!EndsWithBackslash(path)) path += '\\';
  return CutTo255(path);
}

std::string CanonicalPath(const std::string& path) {
  std::string result;
  return AskPathQuery(&DosServices::CanonicalPath, path, result) ? result : path;
}

bool DirectoryExists(const std::string& path) {
  const std::string device = FullDirectoryPath(path) + "nul";
  // A directory path so long that its device name would be cut names some
  // other file, never the NUL device of that directory; DOS reaches no such
  // directory.
  if (device.size() > kMaxStringLength) return false;
  uint16_t handle = 0;
  uint16_t error = 0;
  if (!Dos().OpenFile(device, OpenMode::ReadWrite, handle, error)) return false;
  if (!Dos().CloseFile(handle, error)) RunTimeFault(kCloseFault);
  return true;
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  uint16_t attributes = 0;
  uint16_t error = 0;
  if (!Dos().GetAttributes(CutTo255(name), attributes, error)) return false;
  return (attributes & (kDirectoryBit | kVolumeLabelBit)) == 0;
}

}  // namespace nk
