// SPDX-License-Identifier: GPL-3.0-or-later
// The character devices of the emulated DOS machine, as open files: NUL
// (reads find nothing, writes vanish) and CON (the console: reads take
// standard input, writes go to standard output).
#pragma once

#include <memory>
#include <string>

#include "host/dos/console.h"
#include "host/drive/drive.h"

namespace nk::host {

enum class Device { None, Null, Console };

// The device that a file name stands for: NUL or CON, upper or lower case,
// with any extension ("NUL", "nul.txt", "CON.LOG"), in any folder.
Device DeviceOf(const std::string& name);

std::unique_ptr<HostFile> OpenNullDevice();
// `input` reads take standard input; writes go to handle 1 or 2 (`output`).
std::unique_ptr<HostFile> OpenConsoleDevice(Console& console, uint16_t output);

}  // namespace nk::host
