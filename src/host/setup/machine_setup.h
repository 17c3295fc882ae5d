// SPDX-License-Identifier: GPL-3.0-or-later
// Fills the drive table of the emulated machine from the host options: the
// host drive (the host's current folder), each --drive and -i, and the
// current drive and directory.
#pragma once

#include <string>

#include "host/setup/host_options.h"
#include "host/dos/platform.h"

namespace nk::host {

// `hostFolder` is the host's current folder; `utf8` the locale's character
// set. False with `problem` when a drive cannot be mounted or --cd names no
// folder that exists.
bool SetUpMachine(const HostOptions& options, const std::string& hostFolder, bool utf8,
                  HostPlatform& platform, std::string& problem);

}  // namespace nk::host
