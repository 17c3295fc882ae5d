// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/debug_log.h"

#include <algorithm>

#include "support/console.h"
#include "support/date_format.h"
#include "support/paths_env.h"
#include "support/program_values.h"
#include "support/run_end.h"
#include "support/text_format.h"

namespace nk {

namespace {

// The error number of a write that came up short (the disk is full): the
// "disk write error" of a DOS run-time library.
constexpr uint16_t kShortWrite = 101;

// The run-time fault for a failed close or reopen of the log: the DOS error
// code, as a DOS run-time library reports a failed file operation (the
// fallback when DOS gave none that fits). Its location names the handle and
// the error word, as the console's faults do.
[[noreturn]] void FileFault(uint16_t handle, uint16_t error, uint8_t fallback) {
  const bool usable = error != 0 && error <= 0xFF;
  RunTimeFault(usable ? static_cast<uint8_t>(error) : fallback, (static_cast<uint32_t>(handle) << 16) | error);
}

void Drop(DebugLog& log) {
  if (log.open && log.handle != kStdOut) {
    uint16_t error = 0;
    Dos().CloseFile(log.handle, error);  // the old log is left as it is
  }
  log.open = false;
  log.on = false;
  log.suspended = false;
}

}  // namespace

void OpenDebugLog(const std::string& name) {
  DebugLog& log = Program().debugLog;
  Drop(log);
  log.name = name;
  if (name.empty()) {
    log.handle = kStdOut;
  } else {
    uint16_t handle = 0;
    uint16_t error = 0;
    if (!Dos().CreateFile(name, 0, handle, error)) {
      MessageLine("Error " + HexWord(error) + " opening debug file " + name);
      EndRun(ExitCode::kLogFailure);
    }
    log.handle = handle;
  }
  log.open = true;
  log.on = true;
  if (!name.empty()) log.name = CanonicalPath(ExpandPath(name));
  LogLine("Debugging started");
}

void LogLine(const std::string& message) {
  const DebugLog& log = Program().debugLog;
  if (!log.on || log.suspended) return;
  const std::string line = DateStamp("dd nnn ") + TimeStamp("hh:mm:ss ") + message + "\r\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  size_t at = 0;
  while (at < line.size()) {
    const auto piece = static_cast<uint16_t>(std::min<size_t>(line.size() - at, 0xFFFF));
    uint16_t done = 0;
    uint16_t error = 0;
    if (!Dos().WriteFile(log.handle, bytes + at, piece, done, error) || done != piece) {
      const uint16_t number = done != piece && error == 0 ? kShortWrite : error;
      MessageLine("Error " + LongToText(number) + " writing message to debug file!");
      EndRun(ExitCode::kLogFailure);
    }
    at += piece;
  }
}

void LogLine(const char* message) {
  if (LogIsOn()) LogLine(std::string(message));
}

bool LogIsOn() {
  const DebugLog& log = Program().debugLog;
  return log.on && !log.suspended;
}

void Announce(const std::string& message) {
  LogLine(message);
  MessageLine(message);
}

bool LogUnderCurrentPath() {
  const ProgramValues& p = Program();
  const std::string& name = p.debugLog.name;
  if (name.empty() || name[0] != p.startDrive) return false;
  if (name.size() < 2 + p.currentPath.size()) return false;
  return name.compare(2, p.currentPath.size(), p.currentPath) == 0;
}

void SuspendLog() {
  DebugLog& log = Program().debugLog;
  LogLine("Temp close of debug file...");
  // Suspended first: should the close fail, the end of the run must not
  // write to a handle that is gone.
  log.suspended = true;
  if (log.open && log.handle != kStdOut) {
    uint16_t error = 0;
    log.open = false;
    if (!Dos().CloseFile(log.handle, error)) FileFault(log.handle, error, 103);
  }
}

void ResumeLog() {
  DebugLog& log = Program().debugLog;
  if (!log.open && !log.name.empty()) {
    uint16_t handle = 0;
    uint16_t error = 0;
    if (!Dos().OpenFile(log.name, OpenMode::Write, handle, error)) FileFault(0, error, 102);
    log.handle = handle;
    log.open = true;
    uint32_t position = 0;
    if (!Dos().SeekFile(handle, SeekOrigin::End, 0, position, error)) FileFault(handle, error, 102);
  }
  log.suspended = false;
  LogLine("...debug file reopened.");
}

bool CloseDebugLog() {
  DebugLog& log = Program().debugLog;
  if (!log.open) return false;
  log.open = false;
  if (log.handle == kStdOut) return true;
  uint16_t error = 0;
  return Dos().CloseFile(log.handle, error);
}

}  // namespace nk
