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

// What one pass over the FAT copies in use found (FatEntries::Survey).
struct FatSurvey {
  // The first differing cluster of the first copy in use (in copy order)
  // that differs from the copy read, as CompareCopy gives it; 0 when none
  // differs.
  uint32_t firstDifference = 0;
  // When no copy differs: the free clusters among 2 to highestCluster as a
  // map of the layout of Volume::freeMap (host heap, the caller's to free)
  // and their count; null otherwise.
  uint64_t* freeMap = nullptr;
  uint32_t freeCount = 0;
};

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
  // One pass over the copy read and every other copy in use, in runs of
  // sectors: the copies compared as CompareCopy compares them and the free
  // clusters mapped, so that a FAT too large to hold is read once for both.
  // False when no such pass is made (the table held whole, too little
  // memory, a read that failed); nothing is then kept, and the caller
  // compares copy by copy.
  virtual bool Survey(Volume& volume, FatSurvey& survey) const = 0;
  // True when an entry could not be read since the load.
  virtual bool ReadFailed(const Volume& volume) const = 0;
};

// The implementation of the volume's FAT type.
const FatEntries& EntriesOf(const Volume& volume);
const FatEntries& Fat12Entries();
const FatEntries& Fat16Entries();
const FatEntries& Fat32Entries();

}  // namespace nk
