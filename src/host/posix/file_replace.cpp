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

// The name beside `target` that a file of this process takes before it
// replaces the target: hidden, and never the name of a file of the user.
std::string SideName(const std::string& folder, const std::string& target, int attempt) {
  const std::string base = target.substr(target.rfind('/') + 1);
  return (folder == "/" ? std::string() : folder) + "/." + base + ".namekeep-" + std::to_string(::getpid()) + "-" +
         std::to_string(attempt);
}

// Errors with which a file system says it makes no unnamed files.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The new bytes' file in `folder`: unnamed where the file system can make
// one, else a named file beside `target` (recorded in `temporary`). -1 with
// errno set when neither can be made.
int OpenSideFile(const std::string& folder, const std::string& target, mode_t permissions, SideFile side,
                 std::string& temporary) {
  if (side == SideFile::UnnamedWherePossible) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, permissions);
    if (fd >= 0 || !NoUnnamedFiles(errno)) return fd;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = SideName(folder, target, attempt);
    const int named = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (named >= 0) {
      temporary = name;
      return named;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

int OpenReplacement(const std::string& hostPath, PendingReplace& pending, SideFile side) {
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
  std::string temporary;
  const int fd = OpenSideFile(folder, target, 0600, side, temporary);
  if (fd < 0) return -1;
  if (::fchmod(fd, st.st_mode & 07777) != 0 && temporary.empty()) {
    ::close(fd);
    return -1;
  }
  pending.target = target;
  pending.folder = folder;
  pending.temporary = temporary;
  return fd;
}

int OpenNewFile(const std::string& hostPath, mode_t permissions, PendingReplace& pending, SideFile side) {
  const std::string name = hostPath.substr(hostPath.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  char resolved[PATH_MAX];
  if (::realpath(FolderOf(hostPath).c_str(), resolved) == nullptr) return -1;
  const std::string folder(resolved);
  const std::string target = (folder == "/" ? folder : folder + "/") + name;
  // The umask applies to the new file's permissions as to a created one.
  std::string temporary;
  const int fd = OpenSideFile(folder, target, permissions, side, temporary);
  if (fd < 0) return -1;
  pending.target = target;
  pending.folder = folder;
  pending.fresh = true;
  pending.temporary = temporary;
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

namespace {

// The commit of a named side file: renamed over the target; a new file
// takes a name that is still free, by a hard link where the file system
// has them, else by a rename after a look that the name is free.
bool CommitNamed(const PendingReplace& pending) {
  const std::string& side = pending.temporary;
  bool placed = false;
  if (!pending.fresh) {
    placed = ::rename(side.c_str(), pending.target.c_str()) == 0;
  } else if (::link(side.c_str(), pending.target.c_str()) == 0) {
    placed = true;
    ::unlink(side.c_str());
  } else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    struct stat st {};
    if (::lstat(pending.target.c_str(), &st) == 0) {
      errno = EEXIST;
    } else if (errno == ENOENT) {
      placed = ::rename(side.c_str(), pending.target.c_str()) == 0;
    }
  }
  if (!placed) {
    const int error = errno;
    ::unlink(side.c_str());
    errno = error;
    return false;
  }
  return SyncFolder(pending.folder);
}

}  // namespace

void AbandonReplacement(const PendingReplace& pending) {
  if (!pending.temporary.empty()) ::unlink(pending.temporary.c_str());
}

bool CommitReplacement(int fd, const PendingReplace& pending) {
  if (::fsync(fd) != 0) {
    const int error = errno;
    AbandonReplacement(pending);
    errno = error;
    return false;
  }
  if (!pending.temporary.empty()) return CommitNamed(pending);
  // A new file takes its name at once: a file that another process made
  // under that name meanwhile is never replaced.
  if (pending.fresh) return LinkUnnamed(fd, pending.target) && SyncFolder(pending.folder);
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = SideName(pending.folder, pending.target, attempt);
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
