// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console.h"

#include <algorithm>

#include "support/debug_log.h"
#include "support/case_table.h"
#include "support/program_values.h"
#include "support/run_end.h"

namespace nk {

namespace {

// An answer keeps at most this many characters; the rest of the line is
// passed over.
constexpr size_t kAnswerLimit = 255;

uint32_t FaultLocation(uint16_t handle, uint16_t error) {
  // Widened before the shift, since a handle of 8000h or more would otherwise reach the sign bit
  // of int.
  return (static_cast<uint32_t>(handle) << 16) | error;
}

// Loops until all bytes are out; an empty text makes no DOS call.
void WriteChannel(uint16_t handle, const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    // DOS takes the count as a word, so 70000 bytes go out as 65535 and then 4465.
    const auto piece = static_cast<uint16_t>(std::min<size_t>(left, 0xFFFF));
    uint16_t done = 0;
    uint16_t error = 0;
    if (!Dos().WriteFile(handle, bytes, piece, done, error)) RunTimeFault(kOutputFault, FaultLocation(handle, error));
    if (done != piece) RunTimeFault(kOutputFault, FaultLocation(handle, 0));
    bytes += piece;
    left -= piece;
  }
}

}  // namespace

void OpenStandardChannel(uint16_t /*handle*/) {}

void MessageText(const std::string& text) { WriteChannel(kStdErr, text); }
void MessageLine(const std::string& text) { WriteChannel(kStdErr, text + "\r\n"); }
void ReportText(const std::string& text) { WriteChannel(kStdOut, text); }
void ReportLine(const std::string& text) { WriteChannel(kStdOut, text + "\r\n"); }

bool AskYesNo(const std::string& question, char defaultAnswer) {
  LogLine("Query:    " + question);
  std::string hint;
  // Any other default shows no hint.
  if (defaultAnswer == 'Y') hint = " (Y/n)";
  if (defaultAnswer == 'N') hint = " (y/N)";
  MessageText(question + hint);
  std::string line;
  if (!Dos().ReadInputLine(line)) RunTimeFault(kInputFault, FaultLocation(kStdIn, 0));
  if (line.size() > kAnswerLimit) line.resize(kAnswerLimit);
  // Logged before the default is filled in, so a bare Enter leaves an empty response in the log.
  LogLine("Response: " + line);
  // The end of the input also gives an empty line and so takes the default, which then passes
  // through the same comparison as a typed answer.
  if (line.empty()) line = std::string(1, defaultAnswer);
  line = UpCaseString(line);
  return line == "Y" || line == "YES";
}

}  // namespace nk
