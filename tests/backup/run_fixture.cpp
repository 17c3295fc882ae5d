// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_fixture.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "app/dos_reporter.h"
#include "support/debug_log.h"
#include "app/driver.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "dos_view.h"

namespace nk::test {

namespace {

// Runs the program's own code inside the test process against a FakeDos. UseArena replaces that
// machine and resets the program's global values, so it has to come before Mount, StartAt or
// SetBackupFile, whose effects live in one or the other. RunMode and RunWhole turn the RunEnded
// exception into an exit code, after which the tests read sectors, files and output back from the
// same machine. The free functions convert between raw 32-byte entries, DirImage buffers and lines
// of text.
constexpr char kHostDrive = 'H';
constexpr const char* kBackupPath = "H:\\BACKUP.LFN";
constexpr const char* kLogPath = "H:\\RUN.LOG";
// "07 Mar 14:05:09 " in front of every log line.
constexpr size_t kStampChars = 16;

}  // namespace

void RunFixture::UseArena(size_t bytes) {
  dos_ = std::make_unique<FakeDos>(bytes);
  ResetProgramValues(dos_.get());
  UseDosTexts();
  // Drives count from A as 0, so H becomes 7.
  dos_->currentDrive = kHostDrive - 'A';
  Program().dos7Kernel = true;
  // The driver holds the drive at level 2 during a mode run.
  Program().lockLevel = 2;
}

void RunFixture::Mount(const std::vector<uint8_t>& image, char letter) {
  // The first byte of the parameter block is set to the drive number, 2 for C, so that it agrees
  // with the letter the image is mounted under.
  FakeDrive drive = DriveFromImage(image);
  (*drive.dpb)[0] = static_cast<uint8_t>(letter - 'A');
  dos().drives[letter] = std::move(drive);
}

void RunFixture::MountFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened gives an empty vector and fails here too. The assertion leaves
  // only this function; the calling test goes on without the mount.
  ASSERT_GE(bytes.size(), 512u) << path;
  Mount(bytes);
}

// The reference points into the current machine: writing through it changes the mounted disk, and
// it must not be kept across UseArena.
std::vector<uint8_t>& RunFixture::Disk(char letter) { return dos().drives[letter].sectors; }

void RunFixture::SaveDisk(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto& bytes = Disk();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RunFixture::StartAt(const std::string& fullPath) {
  Program().currentPath = fullPath;
  Program().startDrive = fullPath[0];
}

int RunFixture::RunMode(const std::function<void()>& mode) {
  try {
    mode();
  } catch (const RunEnded& end) {
    return end.code;
  }
  return kReturned;
}

int RunFixture::RunWhole(const std::string& commandTail) {
  dos().commandTail = commandTail;
  // Replaces the level 2 that UseArena sets for bare mode runs, because here the start-up code
  // runs as well.
  Program().lockLevel = -1;
  Program().dos7Kernel = false;  // found out by the start-up itself
  try {
    RunProgram();
  } catch (const RunEnded& end) {
    return end.code;
  }
  return kReturned;
}

std::vector<uint8_t> RunFixture::BackupBytes() {
  // Looking up with find keeps a missing file missing; indexing would create it and make
  // HasBackupFile true.
  auto it = dos().files.find(kBackupPath);
  return it == dos().files.end() ? std::vector<uint8_t>{} : it->second.data;
}

bool RunFixture::HasBackupFile() { return dos().files.count(kBackupPath) > 0; }

void RunFixture::SetBackupFile(const std::vector<uint8_t>& bytes) { dos().AddFile(kBackupPath, bytes); }

void RunFixture::StartLog() { OpenDebugLog(kLogPath); }

std::vector<std::string> RunFixture::LogMessages() {
  const auto& data = dos().files[kLogPath].data;
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(std::string(data.begin(), data.end())))
    messages.push_back(line.size() >= kStampChars ? line.substr(kStampChars) : line);
  return messages;
}

std::vector<std::string> RunFixture::OutLines() { return SplitLines(dos().out); }
std::vector<std::string> RunFixture::ErrLines() { return SplitLines(dos().err); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // "a", CR LF, CR LF, "b" gives "a", "" and "b"; a CR LF at the very end adds no empty line.
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

DirImage* MakeImage(const Entries& entries) {
  DirImage* image = NewEmptyImage();
  if (image == nullptr) return nullptr;
  image->count = static_cast<uint16_t>(entries.size());
  image->buffer = AllocBlock(static_cast<int32_t>(entries.size() * 32));
  for (size_t i = 0; i < entries.size(); ++i)
    std::copy(entries[i].begin(), entries[i].end(), image->buffer + i * 32);
  return image;
}

Entries ImageEntries(const DirImage& image) {
  Entries entries(image.count);
  for (size_t i = 0; i < entries.size(); ++i)
    std::copy(image.buffer + i * 32, image.buffer + i * 32 + 32, entries[i].begin());
  return entries;
}

RawEntry KitEntry(kit::FatImage& image, kit::Dir dir, uint32_t index) {
  RawEntry e;
  std::copy(image.EntryAt(dir, index), image.EntryAt(dir, index) + 32, e.begin());
  return e;
}

Entries KitEntries(kit::FatImage& image, kit::Dir dir, uint32_t from, uint32_t to) {
  Entries entries;
  for (uint32_t i = from; i < to; ++i) entries.push_back(KitEntry(image, dir, i));
  return entries;
}

Entries FileGroup(const std::string& longName, const std::string& shortName, const ShortEntrySpec& spec) {
  return Group(longName, ShortEntry(shortName, spec));
}

}  // namespace nk::test
