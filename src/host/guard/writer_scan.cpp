// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/guard/writer_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nk::host {
namespace {

bool IsNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode))
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open flags of descriptor `fd` of a process, from its fdinfo (under
// the open /proc `procFd`); -1 when they cannot be read.
long OpenFlags(int procFd, const std::string& pidText, const char* fd) {
  const std::string path = pidText + "/fdinfo/" + fd;
  const int in = openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  char text[4096];
  size_t used = 0;
  // fdinfo is small; its "flags:" line is the second. Read at most one
  // buffer's worth.
  for (;;) {
    const ssize_t n = read(in, text + used, sizeof text - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof text - 1) break;
  }
  close(in);
  text[used] = '\0';
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, "flags:", 6) == 0) return std::strtol(line + 6, nullptr, 8);
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return -1;
}

// Calls `visit(name)` for each entry of the open folder `folderFd`, read
// through getdents64 into a buffer on the stack (no directory stream to
// allocate); `visit` returns false to stop. The kernel bounds the entries,
// and each is visited once.
template <class Visit>
void ForEachName(int folderFd, Visit visit) {
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = syscall(SYS_getdents64, folderFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2),
      // type (1), then the name with its NUL.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      if (length == 0) return;
      if (!visit(buffer + at + 19)) return;
      at += length;
    }
  }
}

// True when process `pidText` (under the open /proc `procFd`) has `image`
// open for writing: each of its descriptors is looked at through its own
// folder, one fstatat each, and only a descriptor of the image has its
// flags read.
bool HoldsForWriting(int procFd, const std::string& pidText, const struct stat& image) {
  const int fdsFd = openat(procFd, (pidText + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdsFd < 0) return false;
  bool writes = false;
  ForEachName(fdsFd, [&](const char* name) {
    if (name[0] < '0' || name[0] > '9') return true;
    struct stat st {};
    if (fstatat(fdsFd, name, &st, 0) != 0 || !SameFile(st, image)) return true;
    const long flags = OpenFlags(procFd, pidText, name);
    writes = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return !writes;
  });
  close(fdsFd);
  return writes;
}

std::string CommandName(const std::string& processDir) {
  std::ifstream in(processDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? std::string("an unknown process") : name;
}

}  // namespace

bool RunsThisProgram(int pid, const std::string& proc) {
  struct stat mine {};
  struct stat theirs {};
  if (stat((proc + "/self/exe").c_str(), &mine) != 0) return false;
  if (stat((proc + "/" + std::to_string(pid) + "/exe").c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::vector<ImageHolder> FindOtherWriters(const struct stat& image, const std::string& proc) {
  std::vector<ImageHolder> writers;
  const int procFd = open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return writers;
  const int self = static_cast<int>(getpid());
  // The names are taken first, so that the folder is read once while its
  // processes are looked at.
  std::vector<std::string> pids;
  ForEachName(procFd, [&](const char* name) {
    if (IsNumber(name)) pids.emplace_back(name);
    return true;
  });
  for (const std::string& pidText : pids) {
    const int pid = std::atoi(pidText.c_str());
    if (pid == self) continue;
    if (HoldsForWriting(procFd, pidText, image) && !RunsThisProgram(pid, proc))
      writers.push_back(ImageHolder{pid, CommandName(proc + "/" + pidText)});
  }
  close(procFd);
  return writers;
}

std::string WritersText(const std::vector<ImageHolder>& writers) {
  std::string text = "held open for writing by ";
  for (size_t k = 0; k < writers.size(); ++k) {
    if (k > 0) text += ", and by ";
    text += writers[k].name + ", pid " + std::to_string(writers[k].pid);
  }
  return text;
}

ImageHolder FlockHolder(const struct stat& image, const std::string& proc) {
  std::ifstream in(proc + "/locks");
  std::string line;
  const int self = static_cast<int>(getpid());
  // Lines: "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"; waiters carry
  // "->" after the number and hold nothing.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string number, kind, mode, access, pid, id;
    words >> number >> kind;
    if (kind != "FLOCK") continue;
    words >> mode;
    if (mode == "->") continue;
    words >> access >> pid >> id;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major != ::major(image.st_dev) || minor != ::minor(image.st_dev) || inode != image.st_ino) continue;
    const int holder = std::atoi(pid.c_str());
    if (holder <= 0 || holder == self) continue;
    return ImageHolder{holder, CommandName(proc + "/" + std::to_string(holder))};
  }
  return ImageHolder{};
}

std::string MountPointOf(dev_t rdev, const std::string& proc) {
  std::ifstream in(proc + "/self/mountinfo");
  std::string line;
  // Fields: id, parent id, major:minor, root, mount point, ...
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, parent, numbers, root, point;
    words >> id >> parent >> numbers >> root >> point;
    unsigned major = 0, minor = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
    if (major == ::major(rdev) && minor == ::minor(rdev)) return point;
  }
  return std::string();
}

}  // namespace nk::host
