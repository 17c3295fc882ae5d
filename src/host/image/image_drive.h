// SPDX-License-Identifier: GPL-3.0-or-later
// The image room: image drives (image_drive: mounting and the drive
// services; image_files: the read-only file view; image_fat: the FAT it
// reads; changed_directories: the summary's count).
//
// Image drives: a FAT12 or FAT16 volume in an image file or block device,
// mounted as a drive of the emulated DOS machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/drive/drive.h"
#include "host/image/image_files.h"
#include "host/posix/host_error.h"
#include "host/transaction/pager.h"
#include "host/transaction/journal_place.h"

namespace nk::host {

struct ImageDriveSpec {
  std::string path;
  int partition = 0;                // 0: the first FAT12/FAT16 volume found
  std::optional<uint64_t> offset;  // start of the volume in bytes
  bool readOnly = false;
  bool fat32 = false;  // FAT32 volumes are mounted too (the Linux subcommands)
};

// What the end of the run does with an image drive's held writes.
struct ImageRunSettings {
  bool dryRun = false;                        // the run commits nothing
  bool writesNothing = false;                 // the run never writes the image (a backup)
  std::optional<std::string> keepJournalAs;  // --undo-file
};

// The mounted drive, or null with `problem` saying what was found instead
// (FAT32, exFAT, NTFS, no boot sector, a missing file ...). A hot journal of
// the image is rolled back first (journal_recovery.h); a run that may not
// write (read-only, dry run) that finds one mounts nothing. `report` shows
// what the mount says meanwhile (a roll-back, a journal in the way of
// writes) and, at the end of the run, why a commit failed.
std::unique_ptr<Drive> MountImageDrive(const ImageDriveSpec& spec, HostReport& report, HostError& problem,
                                       const ImageRunSettings& run = ImageRunSettings());

// The drive that MountImageDrive gives. Its transfers, its lock and the
// end of its writes go to its pager (pager.h), which holds the
// transaction's state.
class ImageDrive : public Drive {
 public:
  ImageDrive(std::shared_ptr<Pager> pager, const std::string& path);
  // What the end of the run does with the held writes: where the journal
  // goes, and where it is kept for an undo; `report` is told why a commit
  // failed. A dry run begins its rehearsal here.
  void SetRunEnd(bool dryRun, const JournalTarget& target, std::optional<std::string> keepJournalAs,
                 HostReport& report);
  // The run writes nothing (pager.h, PromiseNoWrites).
  void PromiseNoWrites() { pager_->PromiseNoWrites(); }
  // Writes are refused for good (a journal in the way), the reason told
  // already.
  void RefuseWrites() {
    pager_->RefuseWrites(std::string());
    refusalTold_ = true;
  }
  // Writes are refused for good because the image may not be written, for
  // this reason, told at the first write refused.
  void RefuseWritesToReadOnly(const std::string& reason) { pager_->RefuseWrites(reason); }

  bool IsImage() const override { return true; }
  void UseCodePage(std::shared_ptr<const CodePage> codePage) override { files_.UseCodePage(std::move(codePage)); }
  EntryKind Lookup(const Components& path, uint16_t& attributes) override;
  Components CanonicalComponents(const Components& path) override;
  bool ShortComponents(const Components& path, Components& shortForm, uint16_t& error) override;
  std::unique_ptr<HostFile> Open(const Components& path, OpenMode mode, uint16_t& error) override;
  std::unique_ptr<HostFile> Create(const Components& path, uint16_t attributes,
                                   uint16_t& error) override;

  DiskFreeInfo DiskFree() override;
  bool GetDpb(DriveParameterBlock& dpb) override;
  // The classic form on a volume of more than 65536 sectors fails with 0207h:
  // its sector number would be cut. A write goes to the pager, which takes
  // it while the lock is held at level 0 or 3 (or in a dry run, which never
  // writes the image: on an image it may only read and without the lock,
  // held elsewhere by a loop device or an emulator) and refuses it with
  // 0300h otherwise; reads see it until the run ends.
  bool Read(const DiskTransfer& transfer, uint16_t& error) override;
  bool Write(const DiskTransfer& transfer, uint16_t& error) override;

  bool Lock(uint8_t level, uint16_t permissions, uint16_t& error) override;
  bool Unlock(uint16_t& error) override;

  // The pager's end: a commit (or a dry run's summary) or a drop.
  bool FinishWrites(RunEnd end, bool announceDrop, std::string& line) override;
  bool IsDryRun() const override { return pager_->rehearsal(); }
  std::string TakeWriteRefusal() override;

  const FatLayout& layout() const { return pager_->layout(); }
  bool readOnly() const { return pager_->raw().readOnly(); }
  const ImageLock& lock() const { return pager_->lock(); }
  const Pager& pager() const { return *pager_; }
  // How many times the image was synced (each a fdatasync of a commit or
  // of putting it back).
  int syncCount() const { return syncCount_; }
  // Sectors the cache holds.
  size_t cachedSectors() const { return pager_->cache().size(); }
  // True when the image ends before the volume does (a file cut short):
  // `endsAt` is the number of whole sectors of the volume it holds,
  // `volumeSectors` the number the volume has (cut to its partition).
  bool EndsEarly(uint32_t& endsAt, uint32_t& volumeSectors) const;

 private:
  bool ClassicFormTooSmall(const DiskTransfer& transfer, uint16_t& error) const;
  // The free clusters of FAT copy 1: while the lock is exclusive, counted
  // once and again only after a write that reaches the FAT sectors; else
  // counted at every question.
  uint32_t FreeClusters();
  // The dry run's line of what would have been written.
  std::string DryRunSummary();

  std::shared_ptr<Pager> pager_;
  ImageFiles files_;
  std::string path_;
  JournalTarget target_;
  std::optional<std::string> keepJournalAs_;
  bool refusalTold_ = false;  // the line of why writes are refused was given
  int syncCount_ = 0;
  HostReport* report_ = nullptr;
  std::optional<uint32_t> freeClusters_;
};

}  // namespace nk::host
