// SPDX-License-Identifier: GPL-3.0-or-later
// Fills the drive table of the emulated machine from the host options: the
// host drive (the host's current folder), each --drive and -i, and the
// current drive and directory.
#pragma once

#include <string>

#include "host/dos/platform.h"
#include "host/posix/host_error.h"
#include "host/setup/host_options.h"

namespace nk::host {

// `hostFolder` is the host's current folder; `utf8` the locale's character
// set; `report` shows what the image drives say while they mount and why a
// commit fails at the end. False with `problem` (one line) when a drive
// cannot be mounted or --cd names no folder that exists.
bool SetUpMachine(const HostOptions& options, const std::string& hostFolder, bool utf8, HostPlatform& platform,
                  HostReport& report, std::string& problem);

}  // namespace nk::host
