// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT types behind one interface, one implementation per entry width:
// FAT12 and FAT16 hold their table whole as 16-bit entries (fat_whole_table.cpp),
// FAT32 reads its 28-bit entries through a window of FAT sectors
// (fat32_window.cpp). The FAT layer (fat_table.h) keeps what is the same for
// every width (the free count and map, chain walks) and asks the volume's
// implementation for the rest; nothing else tests the width.
#pragma once

#include <cstdint>

namespace nk {

struct Volume;

class FatEntries {
 public:
  virtual ~FatEntries() = default;
  // The marks as Get answers them and Put takes them.
  virtual uint32_t BadMark() const = 0;
  virtual uint32_t FirstEndMark() const = 0;
  virtual uint32_t EndMark() const = 0;  // what the program writes as end of chain
  // The bytes a FAT copy needs for clusters 0 to highestCluster.
  virtual uint64_t BytesFor(uint32_t highestCluster) const = 0;
  // Takes the copy read (ReadFatCopy) into fatTable; false with DiskError
  // set as LoadFat sets it (fatTable then null).
  virtual bool Load(Volume& volume) const = 0;
  // Gives fatTable back (what it held unwritten is dropped).
  virtual void Release(Volume& volume) const = 0;
  // The entry of a cluster within the table; the caller has checked that
  // a table is held.
  virtual uint32_t Get(const Volume& volume, uint32_t cluster) const = 0;
  // Sets it, giving the old value; false (nothing set) beyond the table.
  virtual bool Put(Volume& volume, uint32_t cluster, uint32_t value, uint32_t& old) const = 0;
  // Writes the changes to the copies in use (WriteFatChanges).
  virtual bool WriteChanges(Volume& volume) const = 0;
  // Copy n against the copy read (CompareFatCopy).
  virtual bool CompareCopy(Volume& volume, int16_t copy, uint32_t& firstDifference) const = 0;
  // True when an entry could not be read since the load.
  virtual bool ReadFailed(const Volume& volume) const = 0;
};

// The implementation of the volume's FAT type.
const FatEntries& EntriesOf(const Volume& volume);
const FatEntries& Fat12Entries();
const FatEntries& Fat16Entries();
const FatEntries& Fat32Entries();

}  // namespace nk
