// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a rebuilt directory image over its directory on disk, growing a
// subdirectory's cluster chain when the image needs more room. These are the
// only places where the program writes directory sectors and changes the FAT.
// The caller holds the drive lock at level 3 during a write.
#pragma once

#include <cstdint>
#include <string>

#include "volume/dir_image.h"

namespace nk {

struct Volume;

// Finds the directory again by its drive-relative path, which must lead to
// `expectedFirstCluster`, the directory the image was read from (0 for the
// root): 8.3 names alone can lead elsewhere on a damaged volume, a file of
// the same name before the subdirectory's entry, and the image must not land
// there. Then grows its chain when the image needs more entries than it
// holds (every FAT copy is written first), and writes the image's entries
// from the directory's first entry on and zero bytes after them, to the end
// of the sector that takes the end marker after the entries; the later
// sectors are left as they are, except in a chain that was grown, which is
// written to its end. The image holds every entry the directory had before
// its end marker, as a rebuilt one does, so that nothing of the old
// directory stays behind it. False with DiskError kDirectoryNotFoundAgain (8003h: not found
// again, or found elsewhere), kRootTooSmall (8004h: a root image larger than
// the root area), kChainNotExtended (8005h: the chain cannot be grown or is
// damaged, and nothing is written; or the chain ends before the directory's
// space is written, which the chain measured just before cannot), or
// kDiskReadFailed + LastDosError (4000h + the DOS error: a sector write
// failed).
bool WriteDirectory(const std::string& path, uint32_t expectedFirstCluster, const DirImage& image,
                    Volume& volume);

// Grows the chain that starts at firstCluster until it holds at least
// `neededEntries` entries, with free clusters searched upward from its last
// cluster (wrapping to cluster 2), and writes every FAT copy. The table held
// is used when the lock has kept other writers off since it was read;
// otherwise the FAT is read again from the disk first. True when the
// chain already holds that many entries. False, with the FAT on disk
// unchanged, for a root area (a FAT32 root grows as any chain), a damaged chain (a cycle, a free, reserved, bad or
// out-of-range cluster in it), a FAT that cannot be reloaded, or too few free
// clusters; false after a failed FAT copy write (the copies before it are
// written).
bool ExtendChain(Volume& volume, uint32_t firstCluster, uint32_t neededEntries);

// The most entries that the directory starting at firstCluster (0: the
// root) can be given, asked before anything is written: a FAT12/FAT16 root
// area's size is fixed, and a chain (a subdirectory, a FAT32 root) grows
// only into the free clusters of the FAT now on the disk. A damaged chain counts as without bound here:
// WriteDirectory refuses it.
uint32_t MostEntries(Volume& volume, uint32_t firstCluster);

}  // namespace nk
