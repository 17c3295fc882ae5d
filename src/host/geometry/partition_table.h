// SPDX-License-Identifier: GPL-3.0-or-later
// The partitions of a whole-disk image: the four primary entries of the
// master boot record and the logical partitions of the extended partition's
// chain of boot records, numbered as Linux numbers them (1-4 primary, by
// their slot; 5 and up logical, in chain order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace nk::host {

// Reads `count` bytes at byte `offset` of the image; false when they are not
// all there.
using ByteReader = std::function<bool(uint64_t offset, uint8_t* buffer, size_t count)>;

struct Partition {
  int number = 0;
  uint8_t type = 0;
  bool extended = false;  // a container of logical partitions, not a volume
  uint64_t firstByte = 0;
  uint64_t byteCount = 0;
};

// True when the 512 bytes of sector 0 are a partition table: the boot
// signature and four entries whose status bytes are 00h or 80h, at least one
// of them in use.
bool LooksLikePartitionTable(const uint8_t* sector0);

// The partitions of the image whose sector 0 is `sector0`, in number order;
// `sectorBytes` is the unit of the table's sector numbers (512 for image
// files). Empty when sector 0 is no partition table. A damaged chain of
// logical partitions (a loop, a boot record that cannot be read) ends the
// list where it breaks.
std::vector<Partition> ReadPartitionTable(const uint8_t* sector0, const ByteReader& read,
                                          uint32_t sectorBytes = 512);

}  // namespace nk::host
