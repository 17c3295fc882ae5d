// SPDX-License-Identifier: GPL-3.0-or-later
// `namekeep info IMAGE [--partition N | --offset BYTES] [--json]`: what an
// image holds, partition by partition, read only. Also the choice of a
// disk's volume when the command line names none.
#pragma once

#include <string>

#include "linux/command.h"

namespace nk::cli {

struct ClosedHandles;

// Runs `info`; the exit code: 0, or 4 for an image that holds no volume
// namekeep can read.
int RunInfoCommand(const LinuxCommand& command, const ClosedHandles& closed);

// With no --partition or --offset, on a disk of more than one FAT volume:
// for restore and undo false with `problem` (the volumes, and to name one
// with --partition); for the others true, with `note` saying which volume
// is used and how to choose another. True with both empty otherwise.
bool ChooseDiskVolume(const LinuxCommand& command, std::string& note, std::string& problem);

}  // namespace nk::cli
