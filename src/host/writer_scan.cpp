/*
 * Finds out, from a proc directory, which other processes stand in the way of an image and where a
 * device is mounted. One search walks each process's open descriptors, matches them to the image
 * by file identity and reads their open flags. Another takes the holder of an flock lock from the
 * lock table, and both name a process through the same helper. Nothing is cached, so each answer
 * is a snapshot that processes may outlive or undo. What cannot be read is passed over, so an
 * empty answer means "none found".
 */
#include "host/writer_scan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nk::host {
namespace {

bool IsNumber(const std::string& text) {
  // At most nine digits keeps the later atoi within an int: 999999999 still fits. Names such as
  // "self" or "locks" fail the digit test.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Two device nodes for one disk have different inodes, so block devices are compared by the
  // device they stand for. A block device never matches a regular file.
  if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode))
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open flags of descriptor `fd` of a process, from its fdinfo; -1 when
// they cannot be read.
long OpenFlags(const std::string& processDir, const std::string& fd) {
  std::ifstream in(processDir + "/fdinfo/" + fd);
  std::string line;
  while (std::getline(in, line)) {
    // The value is octal: "flags: 0100002" gives a number whose access bits are 2, which is
    // O_RDWR.
    if (line.rfind("flags:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 8);
  }
  return -1;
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
  // Following the exe link leads to the program file itself. If it cannot be followed the answer
  // is false, and FindOtherWriters then keeps the process in its list.
  if (stat((proc + "/" + std::to_string(pid) + "/exe").c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::vector<ImageHolder> FindOtherWriters(const struct stat& image, const std::string& proc) {
  std::vector<ImageHolder> writers;
  std::error_code ec;
  std::filesystem::directory_iterator processes(proc, ec);
  if (ec) return writers;
  const int self = static_cast<int>(getpid());
  // Each process and each descriptor is visited once; the kernel bounds both.
  for (const auto& entry : processes) {
    const std::string pidText = entry.path().filename().string();
    if (!IsNumber(pidText)) continue;
    const int pid = std::atoi(pidText.c_str());
    if (pid == self) continue;
    const std::string processDir = entry.path().string();
    std::filesystem::directory_iterator fds(processDir + "/fd", ec);
    if (ec) {
      ec.clear();
      continue;
    }
    bool writes = false;
    for (const auto& fdEntry : fds) {
      struct stat st {};
      if (stat(fdEntry.path().c_str(), &st) != 0 || !SameFile(st, image)) continue;
      const long flags = OpenFlags(processDir, fdEntry.path().filename().string());
      // The sign test must come first: -1 has all bits set, so the mask alone would take
      // unreadable flags for write access.
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
        writes = true;
        break;
      }
    }
    if (writes && !RunsThisProgram(pid, proc)) writers.push_back(ImageHolder{pid, CommandName(processDir)});
  }
  return writers;
}

std::string WritersText(const std::vector<ImageHolder>& writers) {
  std::string text = "held open for writing by ";
  for (size_t k = 0; k < writers.size(); ++k) {
    if (k > 0) text += ", and by ";
    // Two writers read "held open for writing by a, pid 12, and by b, pid 34".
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
    // Device numbers are hexadecimal here and the inode decimal: "fd:00:77" is major 253, minor 0,
    // inode 77.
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
    // Unlike the lock table, mountinfo writes these numbers in decimal, so the same device is
    // "253:0" here. The first matching mount wins.
    if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
    if (major == ::major(rdev) && minor == ::minor(rdev)) return point;
  }
  return std::string();
}

}  // namespace nk::host
