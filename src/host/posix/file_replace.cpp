// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/file_replace.h"

#include "host/posix/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nk::host {

namespace {

constexpr int kNameAttempts = 16;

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

int OpenNewFile(const std::string& hostPath, mode_t permissions, PendingReplace& pending) {
  const std::string name = hostPath.substr(hostPath.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  char resolved[PATH_MAX];
  if (::realpath(FolderOf(hostPath).c_str(), resolved) == nullptr) return -1;
  const std::string folder(resolved);
  // The umask applies to the unnamed file's permissions as to a created one.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
  if (fd < 0) return -1;
  pending.target = (folder == "/" ? folder : folder + "/") + name;
  pending.folder = folder;
  pending.fresh = true;
  return fd;
}

int OpenFileInPlaceOf(const std::string& hostPath, mode_t permissions, PendingReplace& pending) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) == 0) return OpenReplacement(hostPath, pending);
  if (errno != ENOENT) return -1;
  return OpenNewFile(hostPath, permissions, pending);
}

namespace {

// Gives the unnamed file of `fd` the name `name`; false with errno set
// (EEXIST when the name is taken).
bool LinkUnnamed(int fd, const std::string& name) {
  // Through /proc as any process may; without /proc, by the descriptor
  // itself, which needs the right to search every folder.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

bool CommitReplacement(int fd, const PendingReplace& pending) {
  if (::fsync(fd) != 0) return false;
  // A new file takes its name at once: a file that another process made
  // under that name meanwhile is never replaced.
  if (pending.fresh) return LinkUnnamed(fd, pending.target) && SyncFolder(pending.folder);
  const size_t slash = pending.target.rfind('/');
  const std::string base = pending.target.substr(slash + 1);
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = pending.folder + "/." + base + ".namekeep-" + std::to_string(::getpid()) + "-" +
           std::to_string(attempt);
    if (LinkUnnamed(fd, name)) break;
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
