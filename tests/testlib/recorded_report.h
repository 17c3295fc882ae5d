// SPDX-License-Identifier: GPL-3.0-or-later
// A host report for tests: keeps each notice the host tells, with its line
// as the front ends word it.
#pragma once

#include <string>
#include <vector>

#include "host/posix/host_error.h"
#include "host/setup/host_error_text.h"

namespace nk::test {

class RecordedReport final : public host::HostReport {
 public:
  void Tell(const host::HostError& notice) override {
    told.push_back(notice);
    lines.push_back(host::HostErrorText(notice));
  }
  std::vector<host::HostError> told;
  std::vector<std::string> lines;  // without "namekeep: "
};

}  // namespace nk::test
