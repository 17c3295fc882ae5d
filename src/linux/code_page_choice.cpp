// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/code_page_choice.h"

#include <cstdlib>

namespace nk::cli {

std::shared_ptr<const host::CodePage> OpenRunCodePage(const LinuxCommand& command, std::string& problem) {
  int number = host::kDefaultCodePage;
  if (!host::ChooseCodePage(command.codePage, std::getenv("NAMEKEEP_CODEPAGE"), number, problem)) return nullptr;
  return host::CodePage::Open(number, problem);
}

std::string CodePageInfoLine(const host::CodePage& codePage) {
  return "code page: " + std::to_string(codePage.number()) + (codePage.doubleByte() ? ", double-byte" : "");
}

}  // namespace nk::cli
