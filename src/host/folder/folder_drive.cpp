// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/folder/folder_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "host/drive/dos_errors.h"
#include "host/posix/file_replace.h"
#include "host/folder/read_ahead_file.h"

namespace nk::host {

namespace {

constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;

// Moves `count` bytes through `move(moved)`, a read or write of what is left
// after the first `moved` bytes, turn after turn, each turn moving at least
// one byte or ending the loop: the bytes moved, fewer than `count` when a
// turn moves nothing or fails with an error that `endsShort` accepts; -1,
// with errno set, for any other failure.
template <class Move, class EndsShort>
ssize_t MoveBytes(uint16_t count, Move move, EndsShort endsShort) {
  size_t moved = 0;
  while (moved < count) {
    const ssize_t n = move(moved);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && endsShort(errno)) break;
    if (n < 0) return -1;
    if (n == 0) break;
    moved += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(moved);
}

// DOS's answer to a transfer that moved `moved` bytes (-1: failed, with
// errno telling why, the error `fault` when DOS has no closer one).
bool Answer(ssize_t moved, uint16_t fault, uint16_t& done, uint16_t& error) {
  if (moved < 0) {
    error = DosErrorOf(errno, fault);
    done = 0;
    return false;
  }
  done = static_cast<uint16_t>(moved);
  return true;
}

// An open host file, with DOS's answers.
class PosixFile : public HostFile {
 public:
  // A file whose contents replace `replace.target` at a successful close
  // when `replace` names one. A file that `created` is synced at its close
  // once it was written (a file opened again to append to it, as the debug
  // log is around every rewrite, is not: it would cost a sync per directory).
  PosixFile(int fd, std::shared_ptr<FileWrites> writes, bool created = false,
            PendingReplace replace = {})
      : fd_(fd), writes_(std::move(writes)), replace_(std::move(replace)), created_(created) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    struct rlimit limit {};
    const bool unlimited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
    if (created_ && unlimited && S_ISREG(st.st_mode)) {
      offset_ = ::lseek(fd_, 0, SEEK_CUR);
      behindOn_ = offset_ >= 0;
      if (behindOn_) behind_.reserve(kBehindBytes);
    }
  }
  ~PosixFile() override {
    if (fd_ < 0) return;
    ::close(fd_);
    AbandonReplacement(replace_);
  }

  bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    if (!FlushBehind()) return Answer(-1, kReadFault, done, error);
    const ssize_t got = MoveBytes(
        count, [&](size_t moved) { return ::read(fd_, buffer + moved, count - moved); },
        [](int) { return false; });
    if (got > 0) offset_ += got;
    return Answer(got, kReadFault, done, error);
  }

  bool Write(const uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    writes_->Note(device_, inode_);  // copies of this file held for reading are stale now
    written_ = true;
    if (Behind(buffer, count, done, error)) return error == 0;
    // A full disk makes a short write, as DOS reports one.
    const ssize_t put = MoveBytes(
        count, [&](size_t moved) { return ::write(fd_, buffer + moved, count - moved); },
        [](int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; });
    if (put < static_cast<ssize_t>(count)) writeFell_ = true;
    if (put > 0) offset_ += put;
    return Answer(put, kWriteFault, done, error);
  }

  bool Seek(SeekOrigin origin, int32_t distance, uint32_t& position, uint16_t& error) override {
    if (!FlushBehind()) {
      error = DosErrorOf(errno, kWriteFault);
      return false;
    }
    off_t base = 0;
    if (origin == SeekOrigin::Current) base = ::lseek(fd_, 0, SEEK_CUR);
    if (origin == SeekOrigin::End) base = ::lseek(fd_, 0, SEEK_END);
    if (base < 0) {
      error = DosErrorOf(errno, kSeekError);
      return false;
    }
    uint32_t target = 0;
    if (!SeekTarget(base, distance, target, error)) return false;
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) {
      error = kSeekError;
      return false;
    }
    position = target;
    offset_ = static_cast<off_t>(target);
    return true;
  }

  // A created file that was written is on the disk when its close succeeds; a
  // replacement takes the old file's place only then. A file dropped without
  // a close (the run ended otherwise) leaves the old file as it was: the
  // replacement has no name until its commit.
  bool Close(uint16_t& error) override {
    // What still waits in the buffer goes out first; should it fail, the
    // file is one whose write fell short, and the close says so.
    const bool flushed = FlushBehind();
    const int flushError = errno;
    if (!flushed) writeFell_ = true;
    const int fd = fd_;
    fd_ = -1;
    bool synced = true;
    int syncError = 0;
    if (!replace_.target.empty()) {
      // A write that fell short (a full disk) left the new file incomplete:
      // it never takes the old one's place, and vanishes at its close.
      if (!writeFell_) {
        synced = CommitReplacement(fd, replace_);
      } else {
        AbandonReplacement(replace_);
      }
    } else if (created_ && written_) {
      synced = ::fsync(fd) == 0 || errno == EINVAL;
    }
    if (!synced) syncError = errno;
    if (::close(fd) != 0 && errno != EINTR && synced) {
      synced = false;
      syncError = errno;
    }
    if (!flushed && synced) {
      synced = false;
      syncError = flushError;
    }
    if (!synced) {
      error = DosErrorOf(syncError, kWriteFault);
      return false;
    }
    return true;
  }

 private:
  // The writes of a created file wait in a buffer and go out a buffer at a
  // time: the backup file comes in pieces of 2,048 bytes, one system call
  // each otherwise. The room they need on the disk is reserved first
  // (fallocate, the size kept), so that a full disk still makes the short
  // write of the call that meets it; where nothing can be reserved (a file
  // system without it, a full disk, a file-size limit in force) the writes
  // go out at once, as they come.
  static constexpr size_t kBehindBytes = 64 * 1024;

  // True when the write was taken by the buffer (`error` 0) or failed with
  // what the buffer held (`error` set); false when it is to go out at once.
  bool Behind(const uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) {
    error = 0;
    if (!behindOn_) return false;
    if (behind_.size() + count > kBehindBytes && !FlushBehind()) {
      // Bytes taken before are lost: this write is the one that falls
      // short, as at a full disk.
      writeFell_ = true;
      const int e = errno;
      if (e == ENOSPC || e == EDQUOT || e == EFBIG) {
        done = 0;
        return true;
      }
      Answer(-1, kWriteFault, done, error);
      return true;
    }
    const off_t end = offset_ + static_cast<off_t>(behind_.size() + count);
    if (end > reservedEnd_) {
      const off_t from = std::max(reservedEnd_, offset_);
      const off_t length = std::max<off_t>(end - from, static_cast<off_t>(kBehindBytes));
      if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, length) != 0) {
        behindOn_ = false;
        if (!FlushBehind()) {
          writeFell_ = true;
          done = 0;
          return true;
        }
        return false;
      }
      reservedEnd_ = from + length;
    }
    behind_.insert(behind_.end(), buffer, buffer + count);
    done = count;
    return true;
  }

  // Writes out what the buffer holds; false, with errno, when it cannot.
  bool FlushBehind() {
    size_t moved = 0;
    while (moved < behind_.size()) {
      const ssize_t n = ::write(fd_, behind_.data() + moved, behind_.size() - moved);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        behind_.clear();
        behindOn_ = false;
        writeFell_ = true;  // the file lacks bytes the program took as written
        return false;
      }
      moved += static_cast<size_t>(n);
    }
    offset_ += static_cast<off_t>(moved);
    behind_.clear();
    return true;
  }

  int fd_;
  std::shared_ptr<FileWrites> writes_;
  PendingReplace replace_;
  bool created_;
  bool behindOn_ = false;
  std::vector<uint8_t> behind_;
  off_t offset_ = 0;       // the file position where the buffer's bytes go
  off_t reservedEnd_ = 0;  // the room reserved so far reaches here
  bool written_ = false;
  bool writeFell_ = false;  // a write put fewer bytes than asked
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint16_t DosErrorOf(int hostError, uint16_t otherwise) {
  switch (hostError) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return kAccessDenied;
    default:
      return otherwise;
  }
}

FolderDrive::FolderDrive(std::string root, bool utf8, bool readOnly)
    : root_(std::move(root)), utf8_(utf8), readOnly_(readOnly) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string FolderDrive::ToHost(const std::string& dosName) const {
  return utf8_ ? codePage_->ToUtf8(dosName) : dosName;
}

std::string FolderDrive::ToDos(const std::string& hostName, bool& lossless) const {
  lossless = true;
  return utf8_ ? codePage_->FromUtf8(hostName, &lossless) : hostName;
}

std::optional<std::string> FolderDrive::FindEntry(const std::string& folder,
                                                  const std::string& dosName) const {
  const std::string exact = ToHost(dosName);
  struct stat st {};
  if (::lstat((folder + "/" + exact).c_str(), &st) == 0) return exact;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::string wanted = codePage_->Upper(dosName);
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view seen = entry->d_name;
    if (seen == "." || seen == "..") continue;
    // Upper case keeps the length, and a name that is its own DOS text (any
    // name without UTF-8 conversion, an ASCII one with it) is as long as its
    // DOS text: one of another length is another name. A folder of many
    // files costs a length test per name, not a conversion.
    if (seen.size() != dosName.size() && (!utf8_ || IsAscii(seen))) continue;
    const std::string name(seen);
    bool lossless = true;
    const std::string asDos = ToDos(name, lossless);
    if (!lossless || codePage_->Upper(asDos) != wanted) continue;
    if (!best || name < *best) best = name;
  }
  ::closedir(dir);
  return best;
}

std::string FolderDrive::HostPathOf(const Components& path, size_t& found, bool& throughFile) const {
  std::string host = root_;
  found = 0;
  throughFile = false;
  for (const std::string& component : path) {
    if (!IsDirectory(host)) {
      throughFile = true;
      break;
    }
    const std::optional<std::string> name = FindEntry(host, component);
    if (!name) break;
    host += "/" + *name;
    ++found;
  }
  return host;
}

EntryKind FolderDrive::Lookup(const Components& path, uint16_t& attributes) {
  size_t found = 0;
  bool throughFile = false;
  const std::string host = HostPathOf(path, found, throughFile);
  if (found < path.size()) {
    return (found + 1 == path.size() && !throughFile) ? EntryKind::Missing : EntryKind::PathMissing;
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    // A link that leads nowhere still holds its name.
    attributes = kAttrArchive;
    return path.empty() ? EntryKind::PathMissing : EntryKind::File;
  }
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
    return EntryKind::Directory;
  }
  attributes = kAttrArchive;
  if (readOnly_ || ::access(host.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  return EntryKind::File;
}

Components FolderDrive::CanonicalComponents(const Components& path) {
  Components result;
  std::string host = root_;
  bool missing = false;
  for (const std::string& component : path) {
    std::optional<std::string> name;
    if (!missing) name = FindEntry(host, component);
    bool lossless = true;
    if (name) {
      host += "/" + *name;
      result.push_back(ToDos(*name, lossless));
    } else {
      missing = true;
      result.push_back(codePage_->Upper(component));
    }
  }
  return result;
}

bool FolderDrive::ShortComponents(const Components& path, Components& shortForm, uint16_t& error) {
  // Host names have no 8.3 form of their own: an existing path is its own
  // short form, in upper case.
  uint16_t attributes = 0;
  if (!Found(Lookup(path, attributes), error)) return false;
  shortForm.clear();
  for (const std::string& component : path) shortForm.push_back(codePage_->Upper(component));
  return true;
}

std::unique_ptr<HostFile> FolderDrive::Open(const Components& path, OpenMode mode, uint16_t& error) {
  if (readOnly_ && mode != OpenMode::Read) {
    error = kAccessDenied;
    return nullptr;
  }
  size_t found = 0;
  bool throughFile = false;
  const std::string host = HostPathOf(path, found, throughFile);
  if (found < path.size()) {
    error = (found + 1 == path.size() && !throughFile) ? kFileNotFound : kPathNotFound;
    return nullptr;
  }
  if (path.empty()) {
    error = kAccessDenied;
    return nullptr;
  }
  const int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  const int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = DosErrorOf(errno);
    return nullptr;
  }
  // Only plain files open as files: a folder, a pipe or a device does not.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = kAccessDenied;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (mode == OpenMode::Read) {
    if (auto file = OpenReadAhead(fd, writes_)) return file;
  }
  return std::make_unique<PosixFile>(fd, writes_);
}

std::unique_ptr<HostFile> FolderDrive::Create(const Components& path, uint16_t attributes,
                                              uint16_t& error) {
  if (readOnly_ || path.empty()) {
    error = kAccessDenied;
    return nullptr;
  }
  const Components folder(path.begin(), path.end() - 1);
  size_t found = 0;
  bool throughFile = false;
  std::string host = HostPathOf(folder, found, throughFile);
  if (found < folder.size() || !IsDirectory(host)) {
    error = kPathNotFound;
    return nullptr;
  }
  // An existing file of that name, in whatever case, is the one truncated.
  const std::optional<std::string> existing = FindEntry(host, path.back());
  host += "/" + (existing ? *existing : ToHost(path.back()));
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = kAccessDenied;
    return nullptr;
  }
  const mode_t permissions = (attributes & kAttrReadOnly) ? 0444 : 0666;
  // An old file is replaced only by a whole new one, and a new file takes
  // its name only once it is whole (see PosixFile::Close).
  PendingReplace replace;
  const int pending = existing ? OpenReplacement(host, replace) : OpenNewFile(host, permissions, replace);
  if (pending >= 0) return std::make_unique<PosixFile>(pending, writes_, true, std::move(replace));
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
  if (fd < 0) {
    error = DosErrorOf(errno);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, writes_, true);
}

bool FolderDrive::Read(const DiskTransfer&, uint16_t& error) {
  error = kUnknownUnit;
  return false;
}

bool FolderDrive::Write(const DiskTransfer&, uint16_t& error) {
  error = kUnknownUnit;
  return false;
}

}  // namespace nk::host
