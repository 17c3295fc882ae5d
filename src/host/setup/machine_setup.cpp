// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/machine_setup.h"

#include <sys/stat.h>

#include "host/drive/dos_errors.h"
#include "host/folder/folder_drive.h"
#include "host/image/image_drive.h"
#include "host/setup/host_error_text.h"

namespace nk::host {

namespace {

// DOS keeps at most 64 characters of a current directory.
constexpr size_t kCurrentDirectoryLimit = 64;

// A path that stat cannot reach counts as no folder, so MountOne tries it as an image and the
// message comes from there.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MountOne(const HostOptions& options, const DriveOption& option, bool utf8, HostPlatform& platform,
              HostReport& report, std::string& problem) {
  std::unique_ptr<Drive> drive;
  if (IsFolder(option.path)) {
    // A partition of 0 means that none was given, while an offset counts as given even when it is
    // 0.
    if (option.partition != 0 || option.offset) {
      problem = option.path + " is a folder: partition= and offset= apply to images only";
      return false;
    }
    drive = std::make_unique<FolderDrive>(option.path, utf8, option.readOnly);
  } else {
    ImageDriveSpec image;
    image.path = option.path;
    image.partition = option.partition;
    image.offset = option.offset;
    image.readOnly = option.readOnly;
    image.fat32 = option.fat32;
    ImageRunSettings run;
    run.dryRun = options.dryRun;
    run.writesNothing = options.writesNothing;
    run.keepJournalAs = options.undoFile;
    HostError failure;
    drive = MountImageDrive(image, report, failure, run);
    if (!drive) {
      problem = HostErrorText(failure);
      // A failure may have no text of its own, but the caller still needs a line to show.
      if (problem.empty()) problem = option.path + ": cannot be mounted";
      return false;
    }
  }
  if (!platform.Mount(option.letter, std::move(drive))) {
    problem = std::string("drive ") + option.letter + ": is mounted twice";
    return false;
  }
  return true;
}

}  // namespace

bool SetUpMachine(const HostOptions& options, const std::string& hostFolder, bool utf8, HostPlatform& platform,
                  HostReport& report, std::string& problem) {
  // The host drive goes in before the options' drives, so a --drive with its letter fails in
  // MountOne. Each -i image must have its letter by now, since option.letter is 0 until
  // AssignDriveLetters and is passed to Mount as it stands.
  platform.Mount(options.hostDrive, std::make_unique<FolderDrive>(hostFolder, utf8));
  platform.SelectDrive(options.hostDrive);
  // The first drive that fails ends the work. Those mounted before it stay in the platform, which
  // BuildMachine then drops with the whole machine.
  for (const DriveOption& option : options.drives)
    if (!MountOne(options, option, utf8, platform, report, problem)) return false;
  if (!options.currentDirectory) return true;
  const std::string typed = *options.currentDirectory;
  // The platform takes the path in the code page's bytes; `typed` keeps the host text for the
  // messages.
  const std::string path = utf8 ? platform.codePage().FromUtf8(typed) : typed;
  uint16_t error = 0;
  if (!platform.ChangeDirectory(path, error)) {
    // The first two characters name the drive: "Z:\DATA" gives "Z:".
    problem = error == kInvalidDrive ? "--cd: there is no drive " + typed.substr(0, 2)
                          : "--cd: " + typed + " is no folder that exists";
    return false;
  }
  // The length is measured on the directory the platform reports after the change, not on what was
  // typed, because a short relative path can end in a long directory. 64 characters pass, 65 do
  // not.
  std::string directory;
  platform.CurrentDirectory(0, directory, error);
  if (directory.size() > kCurrentDirectoryLimit) {
    problem = "--cd: " + typed + " is longer than the 64 characters DOS keeps of a current directory";
    return false;
  }
  return true;
}

}  // namespace nk::host
