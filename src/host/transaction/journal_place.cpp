// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_place.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace nk::host {
namespace {

std::string FolderOf(const std::string& file) {
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string StateName(const JournalTarget& target) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(target.serial >> 16),
                static_cast<unsigned>(target.serial & 0xFFFF));
  return std::string(serial) + "-" + std::to_string(target.imageBytes) + "-journal";
}

// The image's own name, symbolic links followed, so that the journal is
// found whichever name of the image a later run is given.
std::string BesideImage(const std::string& imagePath) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(imagePath, ec);
  return (ec ? imagePath : real.string()) + "-journal";
}

}  // namespace

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/namekeep";
  if (geteuid() == 0) return "/var/lib/namekeep";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/") + "/.local/state/namekeep";
}

std::string JournalPathFor(const JournalTarget& target) {
  if (!target.blockDevice) {
    const std::string beside = BesideImage(target.imagePath);
    if (access(FolderOf(beside).c_str(), W_OK) == 0) return beside;
  }
  return StateFolder() + "/" + StateName(target);
}

std::vector<std::string> JournalCandidates(const JournalTarget& target) {
  std::vector<std::string> places;
  if (!target.blockDevice) places.push_back(BesideImage(target.imagePath));
  places.push_back(StateFolder() + "/" + StateName(target));
  return places;
}

bool MakeFolderOf(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(FolderOf(file), ec);
  return !ec;
}

bool SyncFolderOf(const std::string& file) {
  const int fd = open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace nk::host
