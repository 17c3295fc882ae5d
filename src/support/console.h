// SPDX-License-Identifier: GPL-3.0-or-later
// The two output channels and the yes/no questions. Everything addressed to
// the person at the keyboard (warnings, errors, questions, progress dots)
// goes to the message channel on standard error; the results of the run
// (banner, summaries, verbose and listing lines) go to the report channel on
// standard output. Every line ends with CR LF, as a DOS program writes it.
//
// A failed or short write to either channel is run-time fault 101, and a
// failed read of an answer run-time fault 100: the run ends with that number
// as its exit code. The fault's location names the handle in its high word
// and the DOS error word in its low word (0 for a short write), so
// "Runtime error 101 at 0002:0005" is a refused write to standard error.
#pragma once

#include <cstdint>
#include <string>

namespace nk {

// Binds a channel to a standard handle (0 for reading, the others for
// writing). Every write goes straight to its DOS handle, so the message
// channel on handle 2 is unbuffered by construction and there is nothing to
// set up; the call stays so that start-up keeps its fixed order.
void OpenStandardChannel(uint16_t handle);

void MessageText(const std::string& text);  // standard error, no line end
void MessageLine(const std::string& text);  // standard error, with line end
void ReportText(const std::string& text);   // standard output, no line end
void ReportLine(const std::string& text);   // standard output, with line end

// Asks on the message channel, with the hint " (Y/n)" or " (y/N)" for the
// default 'Y' or 'N', reads one line of standard input and logs both. An
// empty line takes the default; the answer is yes only for "Y" or "YES" in
// any case, without blanks.
bool AskYesNo(const std::string& question, char defaultAnswer);

}  // namespace nk
