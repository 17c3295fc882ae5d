// Image drives: a FAT12 or FAT16 volume in an image file or block device,
// mounted as a drive of the emulated DOS machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/drive.h"

namespace nk::host {

struct ImageDriveSpec {
  std::string path;
  int partition = 0;                // 0: the first FAT12/FAT16 volume found
  std::optional<uint64_t> offset;  // start of the volume in bytes
  bool readOnly = false;
};

// The mounted drive, or null with `problem` saying what was found instead
// (FAT32, exFAT, NTFS, no boot sector, a missing file ...).
std::unique_ptr<Drive> MountImageDrive(const ImageDriveSpec& spec, std::string& problem);

}  // namespace nk::host
