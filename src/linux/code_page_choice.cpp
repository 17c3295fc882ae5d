// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/code_page_choice.h"

#include <cstdlib>

namespace nk::linux_front_end {

// The option's number and the variable's text are handed on together, unjudged here; getenv gives
// null when the variable is unset, and that null is passed on too.
std::shared_ptr<const host::CodePage> OpenRunCodePage(const LinuxCommand& command, std::string& problem) {
  return host::OpenRunCodePage(command.codePage, std::getenv("NAMEKEEP_CODEPAGE"), problem);
}

std::string CodePageInfoLine(const host::CodePage& codePage) {
  return "code page: " + std::to_string(codePage.number()) + (codePage.doubleByte() ? ", double-byte" : "");
}

}  // namespace nk::linux_front_end
