// SPDX-License-Identifier: GPL-3.0-or-later
// The words of the host's failures and notices (posix/host_error.h): the
// one place where a HostError becomes the line a user reads, for both
// front ends, and the report that shows such lines on standard error where
// no machine's console is there to carry them (an undo run).
#pragma once

#include <string>

#include "host/posix/host_error.h"

namespace nk::host {

// The line for `error`, without the program's name before it.
std::string HostErrorText(const HostError& error);

// True for a notice that is shown only when standard error is a terminal
// (the wait for another run's commit, which a log needs not hear).
bool ShownOnTerminalOnly(const HostError& error);

// Shows each notice as "namekeep: LINE" on standard error.
class StandardErrorReport final : public HostReport {
 public:
  void Tell(const HostError& notice) override;
};

}  // namespace nk::host
