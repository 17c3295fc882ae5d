// SPDX-License-Identifier: GPL-3.0-or-later
// The debug log (/d): a text file in which every step of the run is recorded
// on a line of its own, behind a time stamp such as "07 Mar 14:05:09 ". Lines
// end with CR LF. An empty name sends the log to standard output, interleaved
// with the report lines.
//
// LogLine and Announce are the helpers through which the rest of the
// program logs and warns.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

// Creates the log (truncating an existing file) and writes its first line.
// A log that cannot be created ends the run with exit code 86. A second call
// closes the first log and goes on in the new one.
void OpenDebugLog(const std::string& name);

// One time-stamped line, when the log is on and not suspended. A line that
// cannot be written ends the run with exit code 86.
void LogLine(const std::string& message);
// The same for a fixed text, which makes no string while the log is off.
void LogLine(const char* message);
// True when LogLine writes: a line made of pieces is worth making only then.
bool LogIsOn();
// LogLine, then the message as a line on the message channel.
void Announce(const std::string& message);

// True when the log file lies on the start drive in CurrentPath (a
// drive-relative path ending with a backslash) or below it: rewriting that
// directory would move the log's own entry.
bool LogUnderCurrentPath();
// Closes the log file around a directory rewrite and reopens it for
// appending afterwards. A failure of either is a run-time fault.
void SuspendLog();
void ResumeLog();

// Closes the log at the end of the run. False when the close fails, also
// when the file is already closed (the run ended while it was suspended).
// A log on standard output closes without touching the handle.
bool CloseDebugLog();

}  // namespace nk
