// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/undo_file_check.h"

#include <sys/stat.h>

#include <filesystem>

#include "host/posix/posix_io.h"
#include "host/transaction/journal_place.h"

namespace nk::host {
namespace {

constexpr char kSuffix[] = "-journal";

// Compares device and inode numbers, so a hard link or a symbolic link to the file counts as the
// same file. A path that cannot be looked up gives false.
bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder that holds `file`, symbolic links followed as far as they lead.
std::string RealFolderOf(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(FolderOf(file), ec);
  return ec ? FolderOf(file) : folder.string();
}

// The part of the path that exists has its links resolved and the rest is only normalised, so an
// undo file not yet created can still be compared by path.
std::string RealPathOf(const std::string& file) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(file, ec);
  return ec ? file : real.string();
}

bool NamedAsJournal(const std::string& file) {
  const std::string name = std::filesystem::path(file).filename().string();
  const size_t suffix = sizeof kSuffix - 1;
  // The length test comes first: for a shorter name the subtraction would wrap round.
  return name.size() >= suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

}  // namespace

std::string UndoFileConflict(const std::string& undoFile, const std::vector<std::string>& images,
                             const std::vector<std::string>& others) {
  const std::string refused = "--undo-file " + undoFile + ": ";
  struct stat undo {};
  const bool exists = ::stat(undoFile.c_str(), &undo) == 0;
  const std::string real = RealPathOf(undoFile);
  for (const std::string& image : images) {
    // The inode test catches hard links, which have different paths; the path test catches a file
    // that does not exist yet.
    if ((exists && SameFile(undo, image)) || real == RealPathOf(image)) return refused + "that is the image " + image;
    const std::string beside = RealPathOf(image) + kSuffix;
    if (real == beside || (exists && SameFile(undo, beside)))
      return refused + "that is the place of the journal of " + image;
    // The image's own link is followed before its folder is taken: for /a/d.img linking to
    // /b/d.img, the folder that counts is /b.
    if (NamedAsJournal(undoFile) && RealFolderOf(undoFile) == RealFolderOf(RealPathOf(image)))
      return refused + "a file named *-journal beside " + image + " would be taken for its journal";
  }
  if (NamedAsJournal(undoFile)) {
    for (const std::string& folder : StateFolders())
      if (RealFolderOf(undoFile) == RealPathOf(folder))
        return refused + "a file named *-journal in " + folder + " would be taken for a journal";
  }
  for (const std::string& other : others)
    if ((exists && SameFile(undo, other)) || real == RealPathOf(other)) return refused + "that is " + other + ", which the run reads";
  return std::string();
}

}  // namespace nk::host
