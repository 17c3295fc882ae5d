// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nk::host {

namespace {

constexpr int kNameAttempts = 16;

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
  ::close(fd);
  return ok;
}

}  // namespace

int OpenReplacement(const std::string& hostPath, PendingReplace& pending) {
  char resolved[PATH_MAX];
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return -1;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // A file the program could not truncate is not replaced either: the
  // create fails on it as before.
  if (::access(resolved, W_OK) != 0) return -1;
  const std::string target(resolved);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == 0 ? std::string("/") : target.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::fchmod(fd, st.st_mode & 07777) != 0) {
    ::close(fd);
    return -1;
  }
  pending.target = target;
  pending.folder = folder;
  return fd;
}

bool CommitReplacement(int fd, const PendingReplace& pending) {
  if (::fsync(fd) != 0) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const size_t slash = pending.target.rfind('/');
  const std::string base = pending.target.substr(slash + 1);
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = pending.folder + "/." + base + ".namekeep-" + std::to_string(::getpid()) + "-" +
           std::to_string(attempt);
    // Through /proc as any process may; without /proc, by the descriptor
    // itself, which needs the right to search every folder.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) break;
    if (errno != EEXIST || attempt + 1 >= kNameAttempts) return false;
  }
  if (::rename(name.c_str(), pending.target.c_str()) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    errno = error;
    return false;
  }
  return SyncFolder(pending.folder);
}

}  // namespace nk::host
