// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/journal_place.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/folder_names.h"
#include "host/posix/posix_io.h"

namespace nk::host {
namespace {

constexpr char kSuffix[] = "-journal";
constexpr size_t kSuffixBytes = sizeof kSuffix - 1;
// The most journals a folder is searched through.
constexpr size_t kScannedEntries = 100000;

// The name in the state folder: after the image's identity.
std::string StateName(const ImageIdentity& identity) {
  char name[96];
  if (identity.kind == IdentityKind::Disk) {
    std::snprintf(name, sizeof name, "disk-%08llX-%llu-journal", static_cast<unsigned long long>(identity.words[0]),
                  static_cast<unsigned long long>(identity.words[1]));
  } else {
    std::snprintf(name, sizeof name, "file-%llX-%llu-journal", static_cast<unsigned long long>(identity.words[0]),
                  static_cast<unsigned long long>(identity.words[1]));
  }
  return name;
}

// The name the former format gave it there: serial number and size.
std::string LegacyStateName(const JournalTarget& target) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%04X-%04X", static_cast<unsigned>(target.serial >> 16),
                static_cast<unsigned>(target.serial & 0xFFFF));
  return std::string(serial) + "-" + std::to_string(target.imageBytes) + kSuffix;
}

// The image's own name, symbolic links followed, so that the journal is
// found whichever name of the image a later run is given.
std::string RealImagePath(const std::string& imagePath) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(imagePath, ec);
  return ec ? imagePath : real.string();
}

std::string BesideImage(const std::string& imagePath) { return RealImagePath(imagePath) + kSuffix; }

// A name the folder can hold.
bool NameFits(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  return name <= NAME_MAX && path.size() < PATH_MAX;
}

void AddOnce(std::vector<JournalPlace>& places, const std::string& path, bool own) {
  for (const JournalPlace& place : places)
    if (place.path == path) return;
  places.push_back(JournalPlace{path, own});
}

// Every regular file named *-journal in `folder`. The folder may be large
// (the image's, among many images): its names come in big batches, and
// only those with the suffix are looked at further.
void AddJournalsIn(const std::string& folder, std::vector<JournalPlace>& places, std::vector<std::string>& unseen) {
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    // Too few descriptors or too little memory show at the image's own
    // places, where they end the run.
    if (errno != ENOENT && errno != ENOTDIR && errno != EMFILE && errno != ENFILE && errno != ENOMEM)
      unseen.push_back(folder + " cannot be looked in for a journal (" + ErrorText(errno) + ")");
    return;
  }
  size_t seen = 0;
  ForEachFolderName(folderFd, [&](const char* name, unsigned char type) {
    if (++seen > kScannedEntries) return false;
    const size_t length = std::strlen(name);
    if (length <= kSuffixBytes || std::memcmp(name + length - kSuffixBytes, kSuffix, kSuffixBytes) != 0) return true;
    if (type != DT_REG && type != DT_UNKNOWN) return true;
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return true;
    AddOnce(places, (folder == "/" ? folder : folder + "/") + name, false);
    return true;
  });
  ::close(folderFd);
}

}  // namespace

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/namekeep";
  if (geteuid() == 0) return "/var/lib/namekeep";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && *home != '\0' ? home : "/") + "/.local/state/namekeep";
}

std::vector<std::string> StateFolders() {
  std::vector<std::string> folders = {StateFolder()};
  const auto add = [&folders](const std::string& folder) {
    for (const std::string& f : folders)
      if (f == folder) return;
    folders.push_back(folder);
  };
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') add(std::string(home) + "/.local/state/namekeep");
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/')
    add(std::string(user->pw_dir) + "/.local/state/namekeep");
  add("/var/lib/namekeep");
  return folders;
}

std::string JournalPathFor(const JournalTarget& target) {
  if (!target.blockDevice) {
    const std::string beside = BesideImage(target.imagePath);
    if (NameFits(beside) && access(FolderOf(beside).c_str(), W_OK) == 0) return beside;
  }
  return StateFolder() + "/" + StateName(target.identity);
}

std::vector<JournalPlace> JournalCandidates(const JournalTarget& target, std::vector<std::string>& unseen) {
  std::vector<JournalPlace> places;
  // The image's own name is found once: each link on the way costs a call.
  const std::string realImage = target.blockDevice ? std::string() : RealImagePath(target.imagePath);
  if (!target.blockDevice) AddOnce(places, realImage + kSuffix, true);
  const std::vector<std::string> folders = StateFolders();
  for (const std::string& folder : folders) {
    AddOnce(places, folder + "/" + StateName(target.identity), true);
    AddOnce(places, folder + "/" + LegacyStateName(target), true);
  }
  if (!target.blockDevice) AddJournalsIn(FolderOf(realImage), places, unseen);
  for (const std::string& folder : folders) AddJournalsIn(folder, places, unseen);
  return places;
}

bool IsOwnJournalPlace(const JournalTarget& target, const std::string& path) {
  std::vector<std::string> unseen;
  for (const JournalPlace& place : JournalCandidates(target, unseen))
    if (place.own && place.path == path) return true;
  return false;
}

bool MakeFolderOf(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(FolderOf(file), ec);
  return !ec;
}

}  // namespace nk::host
