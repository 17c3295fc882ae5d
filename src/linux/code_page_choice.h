// SPDX-License-Identifier: GPL-3.0-or-later
// The code page in which a Linux run reads and shows the volume's 8.3 names:
// --codepage N, else NAMEKEEP_CODEPAGE from the environment, else 437.
#pragma once

#include <memory>
#include <string>

#include "host/charset/code_page.h"
#include "linux/command.h"

namespace nk::cli {

// The code page of the run; null with `problem` (one line) when the
// environment names none the system can convert.
std::shared_ptr<const host::CodePage> OpenRunCodePage(const LinuxCommand& command, std::string& problem);

// What `info` says of it: "code page: 866" (", double-byte" for 932, 936,
// 949 and 950).
std::string CodePageInfoLine(const host::CodePage& codePage);

}  // namespace nk::cli
