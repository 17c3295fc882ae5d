// SPDX-License-Identifier: GPL-3.0-or-later
// A small emulated machine for the host platform's tests: a host folder
// (inside a temporary folder, next to a file that lies outside the drive)
// mounted as H:, the console over files, and a small arena.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_tools.h"
#include "host/dos/console.h"
#include "host/folder/folder_drive.h"
#include "host/dos/platform.h"

namespace nk::host {

// A drive that stands for an image drive and records what reaches it.
class RecordingDrive : public Drive {
 public:
  // Holds one entry per recorded call, a verb followed by the joined path or the numbers, in the
  // order of arrival, so a test can compare the whole vector. IsImage, CanonicalComponents,
  // DiskFree, GetDpb and Flush add no entry.
  std::vector<std::string> calls;
  int flushes = 0;

  bool IsImage() const override { return true; }
  // Any path is found as a folder with attribute 10h, so an attribute query succeeds and the test
  // can look at the path that arrived.
  EntryKind Lookup(const Components& path, uint16_t& attributes) override {
    calls.push_back("lookup " + Joined(path));
    attributes = 0x10;
    return EntryKind::Directory;
  }
  // Hands the components back unchanged, so upper case in a canonical path on this drive comes
  // from the platform.
  Components CanonicalComponents(const Components& path) override { return path; }
  // The first six characters plus ~1, even for names that are short already: PROGRAM FILES becomes
  // PROGRA~1 and SUB becomes SUB~1. A plain upper-case copy therefore cannot pass for the drive's
  // answer.
  bool ShortComponents(const Components& path, Components& shortForm, uint16_t&) override {
    calls.push_back("short " + Joined(path));
    shortForm.clear();
    for (const std::string& part : path) shortForm.push_back(part.substr(0, 6) + "~1");
    return true;
  }
  // Fails with error 2, Create below with 5, so a test can tell which of the two answered.
  std::unique_ptr<HostFile> Open(const Components& path, OpenMode, uint16_t& error) override {
    calls.push_back("open " + Joined(path));
    error = 2;
    return nullptr;
  }
  std::unique_ptr<HostFile> Create(const Components& path, uint16_t, uint16_t& error) override {
    calls.push_back("create " + Joined(path));
    error = 5;
    return nullptr;
  }
  DiskFreeInfo DiskFree() override { return DiskFreeInfo{4, 100, 512, 2000}; }
  // Bytes 2 and 3 hold 0200h, low byte first, which is 512. Byte 0 stays zero, so a drive number
  // found there was filled in by the platform.
  bool GetDpb(DriveParameterBlock& dpb) override {
    dpb.fill(0);
    dpb[2] = 0x00;
    dpb[3] = 0x02;
    return true;
  }
  bool Read(const DiskTransfer& t, uint16_t&) override {
    calls.push_back("read " + std::to_string(t.firstSector));
    return true;
  }
  // Fails with 0300h, which differs from the 0201h the platform answers for drives without a FAT
  // volume; the test can thus see the drive's own code passed on.
  bool Write(const DiskTransfer& t, uint16_t& error) override {
    calls.push_back("write " + std::to_string(t.firstSector));
    error = 0x0300;
    return false;
  }
  void Flush() override { ++flushes; }
  bool Lock(uint8_t level, uint16_t permissions, uint16_t&) override {
    calls.push_back("lock " + std::to_string(level) + " " + std::to_string(permissions));
    return true;
  }
  bool Unlock(uint16_t& error) override {
    calls.push_back("unlock");
    error = 5;
    return false;
  }

 private:
  // Puts a backslash before each component, so {WINDOWS, SYSTEM} reads \WINDOWS\SYSTEM; an empty
  // list is the root and reads as a single backslash.
  static std::string Joined(const Components& path) {
    std::string text;
    for (const std::string& part : path) text += "\\" + part;
    return text.empty() ? "\\" : text;
  }
};

class Machine : public ::testing::Test {
 protected:
  // The initializers follow the order of the member declarations: root_ needs dir_, and arena_
  // points into memory_.
  explicit Machine(bool utf8 = false, PlatformSettings settings = {})
      : root_(dir_.File("root")),
        memory_(256 * 1024),
        arena_(memory_.data(), memory_.size(), 4096),
        utf8_(utf8) {
    ::mkdir(root_.c_str(), 0755);
    test::WriteHostFile(dir_.File("outside.txt"), "outside");
    test::WriteHostFile(dir_.File("in"), "");
    in_ = ::open(dir_.File("in").c_str(), O_RDONLY);
    // Standard output and standard error share this descriptor, so ConsoleOutput sees both in the
    // order they were written.
    out_ = ::open(dir_.File("out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    console_ = std::make_unique<Console>(in_, out_, out_, utf8);
    platform_ = std::make_unique<HostPlatform>(*console_, arena_, settings);
    platform_->Mount('H', std::make_unique<FolderDrive>(root_, utf8));
    // From here on a name without a drive letter is resolved on H:.
    platform_->SelectDrive('H');
  }
  ~Machine() override {
    // The platform goes first, while the console and arena it was given still exist and the
    // descriptors below the console are still open.
    platform_.reset();
    ::close(in_);
    ::close(out_);
  }

  // A host file below the drive's root, its folders made on the way.
  void Put(const std::string& relative, const std::string& content = "") {
    // Makes each folder prefix in turn: for Windows/System/ReadMe.TXT first Windows, then
    // Windows/System. The result of mkdir is ignored, so folders that exist already are fine.
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
      ::mkdir((root_ + "/" + relative.substr(0, slash)).c_str(), 0755);
    test::WriteHostFile(root_ + "/" + relative, content);
  }
  void Folder(const std::string& relative) {
    // The last pass finds no slash, and substr with npos yields the whole path. Work/Deep thus
    // makes Work, then Work/Deep, and the loop ends.
    for (size_t slash = 0; slash != std::string::npos;) {
      slash = relative.find('/', slash + 1);
      ::mkdir((root_ + "/" + relative.substr(0, slash)).c_str(), 0755);
    }
  }
  std::string Host(const std::string& relative) const { return test::ReadHostFile(root_ + "/" + relative); }
  // Asks the host directly with the name as spelled, so tests can check the case in which a file
  // was stored. lstat does not follow a symbolic link.
  bool HostExists(const std::string& relative) const {
    struct stat st {};
    return ::lstat((root_ + "/" + relative).c_str(), &st) == 0;
  }
  std::string ConsoleOutput() {
    // Flushed first, so that text still held by the console reaches the file before it is read.
    console_->Flush();
    return test::ReadHostFile(dir_.File("out"));
  }

  // A failure comes back as text such as "error 15", so one comparison covers both the path and
  // the error.
  std::string Canonical(const std::string& path) {
    std::string result;
    uint16_t error = 0;
    if (!platform_->CanonicalPath(path, result, error)) return "error " + std::to_string(error);
    return result;
  }
  std::string Short(const std::string& path) {
    std::string result;
    uint16_t error = 0;
    if (!platform_->ShortPath(path, result, error)) return "error " + std::to_string(error);
    return result;
  }
  // The handle, or the DOS error as a negative number.
  int Open(const std::string& name, OpenMode mode = OpenMode::Read) {
    uint16_t handle = 0;
    uint16_t error = 0;
    // The 16-bit error is promoted to int before it is negated, so error 2 returns -2 and cannot
    // be mistaken for a handle.
    if (!platform_->OpenFile(name, mode, handle, error)) return -error;
    return handle;
  }
  int Create(const std::string& name, uint16_t attributes = 0) {
    uint16_t handle = 0;
    uint16_t error = 0;
    if (!platform_->CreateFile(name, attributes, handle, error)) return -error;
    return handle;
  }
  // Reads from the current file position. The seven-byte buffer makes longer content take several
  // calls; a failed read ends the loop like the end of the file does.
  std::string ReadAll(int handle) {
    std::string data;
    uint8_t buffer[7];
    uint16_t done = 0;
    uint16_t error = 0;
    while (platform_->ReadFile(static_cast<uint16_t>(handle), buffer, sizeof buffer, done, error) && done > 0)
      data.append(reinterpret_cast<char*>(buffer), done);
    return data;
  }
  // The length is cut to 16 bits, so texts have to stay below 64 KB.
  uint16_t WriteText(int handle, const std::string& text) {
    uint16_t done = 0;
    uint16_t error = 0;
    EXPECT_TRUE(platform_->WriteFile(static_cast<uint16_t>(handle),
                                     reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<uint16_t>(text.size()), done, error));
    return done;
  }
  bool Close(int handle) {
    uint16_t error = 0;
    return platform_->CloseFile(static_cast<uint16_t>(handle), error);
  }
  std::string Attributes(const std::string& name) {
    uint16_t attributes = 0;
    uint16_t error = 0;
    if (!platform_->GetAttributes(name, attributes, error)) return "error " + std::to_string(error);
    char text[8];
    std::snprintf(text, sizeof text, "%02X", attributes);
    return text;
  }

  // Declared first and so destroyed last, after the members that use files in it or were built
  // from its paths.
  test::TempDir dir_;
  std::string root_;
  std::vector<uint8_t> memory_;
  Arena arena_;
  bool utf8_;
  int in_ = -1;
  int out_ = -1;
  std::unique_ptr<Console> console_;
  std::unique_ptr<HostPlatform> platform_;
};

}  // namespace nk::host
