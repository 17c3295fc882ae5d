// SPDX-License-Identifier: GPL-3.0-or-later
// The partitions of a whole-disk image, read by util-linux's libblkid as
// mount and fsck read them, and numbered as Linux numbers them: on an MBR
// disk 1-4 the primary entries by their slot, 5 and up the logical
// partitions of the extended partition's chain in chain order; on a GPT
// disk the entries by their place in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nk::host {

struct Partition {
  int number = 0;
  uint8_t type = 0;       // the MBR type byte; 0 on GPT
  std::string typeGuid;   // GPT: the type's GUID, upper case; empty on MBR
  bool extended = false;  // a container of logical partitions, not a volume
  uint64_t firstByte = 0;
  uint64_t byteCount = 0;
};

// The GPT type of basic data partitions, which hold FAT volumes.
constexpr const char* kBasicDataGuid = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// True when the 512 bytes of sector 0 are a partition table: the boot
// signature and four entries whose status bytes are 00h or 80h, at least one
// of them in use.
bool LooksLikePartitionTable(const uint8_t* sector0);

// The partitions of the image open as `fd` (`bytes` long), in number order;
// `sectorBytes` is the logical sector size (512 for image files). Empty when
// it holds no partition table (a bare volume included). A damaged chain of
// logical partitions ends the list where libblkid finds it broken, and a
// chain of more than 128 logical partitions is cut there. libblkid is
// loaded at the first table read; empty too when it cannot be loaded
// (PartitionReaderProblem).
std::vector<Partition> ReadPartitionTable(int fd, uint64_t bytes, uint32_t sectorBytes = 512);

// Why partition tables cannot be read ("libblkid.so.1 cannot be loaded:
// ..."); empty when libblkid is there.
std::string PartitionReaderProblem();

// "MBR type 0Ch" or "GPT basic data", for messages and `info`.
std::string PartitionTypeText(const Partition& partition);

}  // namespace nk::host
