// SPDX-License-Identifier: GPL-3.0-or-later
// The folder room: host folders as drives (folder_drive) and host files
// read ahead (read_ahead_file).
//
// A host drive: a host folder mounted as a drive of the emulated DOS
// machine. DOS names map to host names one component at a time: an
// existing host name is found case-insensitively (an exact match first,
// else the first in byte order of those that fold to the same upper case),
// a new one is created as given. Under a UTF-8 locale DOS names (in the
// machine's code page, 437 until the platform gives another) and host names
// (UTF-8) are converted; a host name without a form in the code page can be
// reached by no DOS name. Host drives hold no FAT
// volume: the disk-free query answers FFFFh and absolute disk access is
// refused; the volume lock is granted and does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/drive/drive.h"
#include "host/folder/read_ahead_file.h"

namespace nk::host {

class FolderDrive : public Drive {
 public:
  // `root` is the host folder; `utf8` selects name conversion; a read-only
  // drive refuses to create or write files with error 5.
  FolderDrive(std::string root, bool utf8, bool readOnly = false);

  bool IsImage() const override { return false; }
  void UseCodePage(std::shared_ptr<const CodePage> codePage) override { codePage_ = std::move(codePage); }
  EntryKind Lookup(const Components& path, uint16_t& attributes) override;
  Components CanonicalComponents(const Components& path) override;
  bool ShortComponents(const Components& path, Components& shortForm, uint16_t& error) override;
  std::unique_ptr<HostFile> Open(const Components& path, OpenMode mode, uint16_t& error) override;
  std::unique_ptr<HostFile> Create(const Components& path, uint16_t attributes,
                                   uint16_t& error) override;
  DiskFreeInfo DiskFree() override { return DiskFreeInfo{}; }
  bool GetDpb(DriveParameterBlock&) override { return false; }
  bool Read(const DiskTransfer& transfer, uint16_t& error) override;
  bool Write(const DiskTransfer& transfer, uint16_t& error) override;
  bool Lock(uint8_t, uint16_t, uint16_t&) override { return true; }
  bool Unlock(uint16_t&) override { return true; }

  const std::string& root() const { return root_; }

 private:
  // The host path of components that all exist; `found` counts how many of
  // them did (the path is complete only when it equals the size).
  std::string HostPathOf(const Components& path, size_t& found, bool& throughFile) const;
  std::optional<std::string> FindEntry(const std::string& folder, const std::string& dosName) const;
  std::string ToHost(const std::string& dosName) const;
  std::string ToDos(const std::string& hostName, bool& lossless) const;

  std::string root_;
  bool utf8_;
  bool readOnly_;
  std::shared_ptr<const CodePage> codePage_ = OpenCodePage437();
  std::shared_ptr<FileWrites> writes_ = std::make_shared<FileWrites>();
};

// The DOS error code of a failed host call (errno); `otherwise` for errors
// DOS has no closer word for.
uint16_t DosErrorOf(int hostError, uint16_t otherwise = 5);

}  // namespace nk::host
