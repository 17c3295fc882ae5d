// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the backup and restore runs share: a fake DOS machine
// whose drive C: holds a FAT image (made by the image kit or by mkfs.fat and
// mtools) and whose current drive is the host drive H:, where the backup
// file and the debug log are kept; builders for directory images in memory;
// and a way to run a mode and see how the run ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fake_dos.h"
#include "fat_image.h"
#include "volume/dir_image.h"

namespace nk::test {

constexpr int kReturned = -1;  // the mode run returned instead of ending the run

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { UseArena(16u << 20); }

  // Starts afresh on a machine whose arena holds `bytes` (the first 4 KB
  // stand for the program itself).
  void UseArena(size_t bytes);

  FakeDos& dos() { return *dos_; }

  // Drive C: holds the image; DOS's disk-free answer and drive parameter
  // block are what DOS would have built from its boot sector.
  void Mount(const std::vector<uint8_t>& image, char letter = 'C');
  void Mount(const kit::FatImage& image) { Mount(image.bytes()); }
  // Mounts an image file of the host (one made by mkfs.fat and mtools).
  void MountFile(const std::string& path);
  // The drive's sectors as they are now.
  std::vector<uint8_t>& Disk(char letter = 'C');
  // Writes drive C: back to a host file (for fsck.fat and mdir).
  void SaveDisk(const std::string& path);

  // The checked full path of the starting directory ("C:\SUB\"), as the
  // driver hands it to a mode run.
  void StartAt(const std::string& fullPath);

  // Runs a mode (RunBackup, RunRestore): the exit code, or kReturned.
  int RunMode(const std::function<void()>& mode);
  // The whole program with a DOS command tail: its exit code.
  int RunWhole(const std::string& commandTail);

  // The backup file H:\BACKUP.LFN.
  std::vector<uint8_t> BackupBytes();
  bool HasBackupFile();
  void SetBackupFile(const std::vector<uint8_t>& bytes);

  // Opens the debug log H:\RUN.LOG; its lines without the time stamps.
  void StartLog();
  std::vector<std::string> LogMessages();

  // Lines of standard output and standard error (CR LF taken off).
  std::vector<std::string> OutLines();
  std::vector<std::string> ErrLines();

 private:
  std::unique_ptr<FakeDos> dos_;
};

// Splits at CR LF; a text without a final line end gives its rest as a line.
std::vector<std::string> SplitLines(const std::string& text);

// Directory images in memory, in the fake's arena.
DirImage* MakeImage(const Entries& entries);
Entries ImageEntries(const DirImage& image);

// Entries of a directory laid out by the image kit: one, or those from
// index `from` up to, not including, `to`.
RawEntry KitEntry(kit::FatImage& image, kit::Dir dir, uint32_t index);
Entries KitEntries(kit::FatImage& image, kit::Dir dir, uint32_t from, uint32_t to);

// The long-name group of a file: its slots, then its short entry.
Entries FileGroup(const std::string& longName, const std::string& shortName, const ShortEntrySpec& spec = {});

}  // namespace nk::test
