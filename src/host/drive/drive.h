// SPDX-License-Identifier: GPL-3.0-or-later
// The drive room: what every drive of the machine is (drive.h) and the DOS
// error words a drive answers with (dos_errors.h).
//
// One drive of the emulated DOS machine: an image drive (a FAT12/FAT16 volume
// in a file or block device) or a host drive (a host folder). The platform
// (platform.h) owns the drive table, resolves DOS paths to components, and
// hands each drive the path below its root.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/charset/code_page.h"
#include "host/drive/dos_errors.h"
#include "support/dos_services.h"

namespace nk::host {

// A path below a drive's root: DOS names (in the machine's code page), "."
// and ".." already resolved. Empty for the root itself.
using Components = std::vector<std::string>;

enum class EntryKind { Missing, PathMissing, File, Directory };

// True when a lookup found a file or a directory; otherwise false with DOS's
// answer: file not found for a missing last component, path not found for a
// missing folder on the way to it.
inline bool Found(EntryKind kind, uint16_t& error) {
  if (kind == EntryKind::Missing) {
    error = kFileNotFound;
    return false;
  }
  if (kind == EntryKind::PathMissing) {
    error = kPathNotFound;
    return false;
  }
  return true;
}

// An open file of a drive, with DOS error codes.
class HostFile {
 public:
  virtual ~HostFile() = default;
  virtual bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) = 0;
  virtual bool Write(const uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) = 0;
  virtual bool Seek(SeekOrigin origin, int32_t distance, uint32_t& position, uint16_t& error) = 0;
  virtual bool Close(uint16_t& error) = 0;
};

// The position that a seek by `distance` from `base` reaches; false with the
// seek error when it is no DOS file position, which is 32 bits wide and never
// negative.
inline bool SeekTarget(int64_t base, int32_t distance, uint32_t& target, uint16_t& error) {
  const int64_t reached = base + distance;
  if (reached < 0 || reached > std::numeric_limits<uint32_t>::max()) {
    error = kSeekError;
    return false;
  }
  target = static_cast<uint32_t>(reached);
  return true;
}

// How a run ends for the writes a drive holds back: committed (a normal
// end) or dropped (any other).
enum class RunEnd { Commit, Drop };

class Drive {
 public:
  virtual ~Drive() = default;

  virtual bool IsImage() const = 0;
  // The machine's code page, which the drive's names are in; the platform
  // gives it at mount.
  virtual void UseCodePage(std::shared_ptr<const CodePage> /*codePage*/) {}

  // What the components name; `attributes` is set for File and Directory.
  // PathMissing when a folder on the way does not exist.
  virtual EntryKind Lookup(const Components& path, uint16_t& attributes) = 0;
  // The components as the drive stores them (matched case-insensitively
  // against what exists; a missing last component kept as given, upper-cased).
  virtual Components CanonicalComponents(const Components& path) = 0;
  // The 8.3 form of a path whose components may be long names.
  virtual bool ShortComponents(const Components& path, Components& shortForm, uint16_t& error) = 0;

  virtual std::unique_ptr<HostFile> Open(const Components& path, OpenMode mode, uint16_t& error) = 0;
  virtual std::unique_ptr<HostFile> Create(const Components& path, uint16_t attributes,
                                           uint16_t& error) = 0;

  // Absolute disk access and the drive queries; host drives answer the
  // disk-free query with FFFFh and refuse the rest.
  virtual DiskFreeInfo DiskFree() = 0;
  virtual bool GetDpb(DriveParameterBlock& dpb) = 0;
  virtual bool Read(const DiskTransfer& transfer, uint16_t& error) = 0;
  virtual bool Write(const DiskTransfer& transfer, uint16_t& error) = 0;
  // The disk reset. Writes held back reach the disk only when the drive
  // finishes its writes (FinishWrites), so there is nothing for it to do.
  virtual void Flush() {}
  // The drive's end, once, when the run ends: commits or drops the writes
  // it holds back, and gives up its lock. False when a commit failed (the
  // disk is as it was). `line` is one line for standard error, empty when
  // there is nothing to say; with `announceDrop` a drop of held writes says
  // that nothing was written.
  virtual bool FinishWrites(RunEnd end, bool announceDrop, std::string& line) {
    (void)end;
    (void)announceDrop;
    line.clear();
    return true;
  }
  // True when the drive commits nothing at the end of the run (--dry-run).
  virtual bool IsDryRun() const { return false; }
  // Once per drive, the line that says why a write was just refused (held
  // by the kernel, a loop device, an emulator, another process; read-only;
  // a journal in the way); empty when there is no reason to give.
  virtual std::string TakeWriteRefusal() { return std::string(); }

  // The volume lock; host drives always grant it and do nothing.
  virtual bool Lock(uint8_t level, uint16_t permissions, uint16_t& error) = 0;
  virtual bool Unlock(uint16_t& error) = 0;
};

}  // namespace nk::host
