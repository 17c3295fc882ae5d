// SPDX-License-Identifier: GPL-3.0-or-later
// What a Linux user needs to hear about an image before a run: that it does
// not exist, that it is a virtual disk in a format other than raw (with the
// command that makes a raw copy), and why it cannot be written (mounted,
// backing a loop device, locked by another program, read-only).
#pragma once

#include <string>

namespace nk::linux_front_end {

// False with `problem` (one line, without "namekeep: ") when the image is
// missing or unreadable, or is a qcow2, VMDK, VDI or dynamic VHD image.
bool CheckImageReadable(const std::string& image, std::string& problem);

// False with `problem` when the image cannot be written now.
bool CheckImageWritable(const std::string& image, std::string& problem);

}  // namespace nk::linux_front_end
