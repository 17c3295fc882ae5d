// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/guard/writer_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/posix/folder_names.h"
#include "host/posix/posix_io.h"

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
  char text[4096];
  size_t used = 0;
  // fdinfo is small; its "flags:" line is the second. Read at most one
  // buffer's worth.
  if (!ReadSmallFileAt(procFd, path.c_str(), text, sizeof text - 1, used)) return -1;
  text[used] = '\0';
  for (const char* line = text; *line != '\0';) {
    if (std::strncmp(line, "flags:", 6) == 0) return std::strtol(line + 6, nullptr, 8);
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return -1;
}

template <class Visit>
void ForEachName(int folderFd, Visit visit) {
  ForEachFolderName(folderFd, [&visit](const char* name, unsigned char) { return visit(name); });
}

// What a descriptor is compared with: the image and, for a loop device,
// the file behind it.
struct Targets {
  struct stat image {};
  bool hasBacking = false;
  struct stat backing {};

  bool Match(const struct stat& st) const { return SameFile(st, image) || (hasBacking && SameFile(st, backing)); }
};

// True when process `pidText` (under the open /proc `procFd`) has one of
// the targets open for writing: each of its descriptors is looked at
// through its own folder, one fstatat each, and only a descriptor of a
// target has its flags read.
bool HoldsForWriting(int procFd, const std::string& pidText, const Targets& targets) {
  const int fdsFd = openat(procFd, (pidText + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdsFd < 0) return false;
  bool writes = false;
  ForEachName(fdsFd, [&](const char* name) {
    if (name[0] < '0' || name[0] > '9') return true;
    struct stat st {};
    if (fstatat(fdsFd, name, &st, 0) != 0 || !targets.Match(st)) return true;
    const long flags = OpenFlags(procFd, pidText, name);
    writes = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    return !writes;
  });
  close(fdsFd);
  return writes;
}

// The first line of a small file, without its line end; empty when it
// cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The file behind the loop device `rdev` (or behind the loop device of
// which `rdev` is a partition), as sysfs names it; false when `rdev` is no
// loop device, has no file or the file cannot be found.
bool LoopBackingFile(dev_t rdev, const std::string& sys, struct stat& backing) {
  const std::string device = sys + "/dev/block/" + std::to_string(::major(rdev)) + ":" + std::to_string(::minor(rdev));
  std::string path = FirstLine(device + "/loop/backing_file");
  if (path.empty()) path = FirstLine(device + "/../loop/backing_file");
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return !path.empty() && stat(path.c_str(), &backing) == 0 && S_ISREG(backing.st_mode);
}

// True when no descriptor of any process has the regular file `image` open
// for writing: the kernel grants a read lease only then. The lease is taken
// on a new open of one of this process's own descriptors of the image
// (`ownFd` when the caller names it, else the first found among them) and
// given back at once by closing it; a writer that opens the image in
// between waits that long, and the signal that tells of its open is one
// that this program ignores. False when it cannot tell (no descriptor of
// the image here, a file system without leases, a file of another owner
// without the right to lease it, or a writer somewhere, this process
// included).
bool LeaseShowsNoWriter(const struct stat& image, const std::string& proc, int ownFd) {
  if (!S_ISREG(image.st_mode)) return false;
  const std::string own = proc + "/self/fd";
  std::string found;
  struct stat given {};
  if (ownFd >= 0 && fstat(ownFd, &given) == 0 && SameFile(given, image)) {
    found = std::to_string(ownFd);
  } else {
    const int fdsFd = open(own.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdsFd < 0) return false;
    ForEachName(fdsFd, [&](const char* name) {
      if (name[0] < '0' || name[0] > '9') return true;
      struct stat st {};
      if (fstatat(fdsFd, name, &st, 0) != 0 || !SameFile(st, image)) return true;
      found = name;
      return false;
    });
    close(fdsFd);
  }
  if (found.empty()) return false;
  const int fd = open((own + "/" + found).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool granted = fstat(fd, &st) == 0 && SameFile(st, image) && fcntl(fd, F_SETSIG, SIGURG) == 0 &&
                       fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  close(fd);  // gives the lease back
  return granted;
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

std::vector<ImageHolder> FindOtherWriters(const struct stat& image, const std::string& proc,
                                          const std::string& sys, int ownFd) {
  std::vector<ImageHolder> writers;
  Targets targets;
  targets.image = image;
  if (S_ISBLK(image.st_mode)) targets.hasBacking = LoopBackingFile(image.st_rdev, sys, targets.backing);
  // The cheap answer first: when the kernel counts no writer at all, there
  // is no one to look for.
  if (!targets.hasBacking && LeaseShowsNoWriter(image, proc, ownFd)) return writers;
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
    if (HoldsForWriting(procFd, pidText, targets) && !RunsThisProgram(pid, proc))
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
