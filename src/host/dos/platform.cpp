// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/platform.h"

#include <time.h>
#include <unistd.h>

#include <utility>

#include "host/dos/devices.h"
#include "host/drive/dos_errors.h"
#include "host/dos/dos_path.h"
#include "support/run_end.h"

namespace nk::host {

namespace {

// Answers the program's DOS calls from a table of 26 drive slots and a table of 20 handles. A name
// passes through Resolve, which picks the drive and the components below its root; OpenHandle then
// puts a device or a drive's file in a free slot, and later reads, writes, seeks and closes find
// it through FileOf. Current directories are kept per drive and shared by the name services.
// Drives are mounted before they can be selected or named, and Terminate settles console output
// before it decides the fate of the drives' writes.
constexpr uint16_t kFirstFileHandle = 5;
// The ends of a run that commit what the drives hold back, and the code of a
// commit that failed: the program's own for a directory that could not be
// written.
constexpr uint8_t kNormalExit = CodeOf(ExitCode::kNormalEnd);
constexpr uint8_t kSkippedExit = CodeOf(ExitCode::kDirectoriesSkipped);
constexpr uint8_t kCommitFailedExit = CodeOf(ExitCode::kDirectoryNotWritten);

// INT 2Fh AX=1600h: AL 04h, AH 00h for Windows 4.00 in enhanced mode; AL 00h
// (AX left as it was) when no Windows runs.
constexpr uint16_t kWindows400 = 0x0004;
constexpr uint16_t kNoWindows = 0x1600;

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// Shifts only ASCII a to z; any other character comes back unchanged, so that IsLetter can still
// refuse it.
char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

}  // namespace

HostPlatform::HostPlatform(Console& console, Arena& arena, PlatformSettings settings)
    : console_(console), arena_(arena), settings_(std::move(settings)) {
  // Later calls dereference the country and the code page without a test, so the defaults are
  // filled in before anything uses them, the console included.
  if (settings_.country == nullptr) settings_.country = FindCountry(1);
  if (!settings_.codePage) settings_.codePage = OpenCodePage437();
  console_.UseCodePage(settings_.codePage);
  // Handle 0 is standard input, 1 standard output, 2 standard error (all
  // the console, as CON is); 3 and 4, AUX and PRN, have nothing attached.
  handles_[0] = OpenConsoleDevice(console_, kStdOut);
  handles_[1] = OpenConsoleDevice(console_, kStdOut);
  handles_[2] = OpenConsoleDevice(console_, kStdErr);
  handles_[3] = OpenNullDevice();
  handles_[4] = OpenNullDevice();
}

HostPlatform::~HostPlatform() = default;

// --- setting the machine up -----------------------------------------------

bool HostPlatform::Mount(char letter, std::unique_ptr<Drive> drive) {
  // Folding comes first because the letter becomes an array index: 'c' and 'C' must both give slot
  // 2.
  letter = UpperLetter(letter);
  // The drive is passed by value, so a refused one is destroyed on return; the drive already at
  // the letter stays.
  if (!IsLetter(letter) || drives_[letter - 'A'] || !drive) return false;
  drive->UseCodePage(settings_.codePage);
  drives_[letter - 'A'] = std::move(drive);
  // An empty component list is the root, where each newly mounted drive starts.
  currentDirs_[letter - 'A'].clear();
  return true;
}

// The pointer stays owned by the table. The letter test also guards the index, so a character such
// as '1' gives null instead of reaching outside the array.
Drive* HostPlatform::DriveAt(char letter) const {
  letter = UpperLetter(letter);
  return IsLetter(letter) ? drives_[letter - 'A'].get() : nullptr;
}

bool HostPlatform::SelectDrive(char letter) {
  if (DriveAt(letter) == nullptr) return false;
  currentDrive_ = UpperLetter(letter);
  return true;
}

bool HostPlatform::ChangeDirectory(const std::string& path, uint16_t& error) {
  Target target;
  if (!Resolve(path, target, error)) return false;
  uint16_t attributes = 0;
  // The root has no components and needs no lookup. A path that names a file fails here too, with
  // the same error as a missing folder.
  if (!target.path.empty() && target.drive->Lookup(target.path, attributes) != EntryKind::Directory) {
    error = kPathNotFound;
    return false;
  }
  // Both fields change only after every check has passed, so a failed call leaves the current
  // drive and directory as they were.
  currentDirs_[target.letter - 'A'] = target.path;
  currentDrive_ = target.letter;
  return true;
}

// --- names ----------------------------------------------------------------

bool HostPlatform::Resolve(const std::string& name, Target& target, uint16_t& error) const {
  const DosPath parsed = ParseDosPath(name, settings_.codePage.get());
  if (parsed.badDrive) {
    error = kInvalidDrive;
    return false;
  }
  // No network redirector runs on this machine.
  if (parsed.network) {
    error = kPathNotFound;
    return false;
  }
  // A drive of 0 from the parser means that the name gave no letter.
  target.letter = parsed.drive != 0 ? parsed.drive : currentDrive_;
  target.drive = DriveAt(target.letter);
  if (target.drive == nullptr) {
    error = kInvalidDrive;
    return false;
  }
  // The starting directory is the one of the drive named, not of the current drive: with C:
  // current, a name on D: is still resolved with D:'s own directory.
  target.path = ResolveComponents(currentDirs_[target.letter - 'A'], parsed);
  // Image drives hold 8.3 names in upper case; host folders keep the case
  // given, so that a file is created as it was named.
  if (target.drive->IsImage())
    for (std::string& component : target.path) component = settings_.codePage->Upper(component);
  target.trailingSeparator = parsed.trailingSeparator;
  return true;
}

std::string HostPlatform::Join(char letter, const Components& path, bool trailingSeparator) const {
  std::string text(1, letter);
  text += ":\\";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) text += '\\';
    text += settings_.codePage->Upper(path[i]);
  }
  if (trailingSeparator && !path.empty()) text += '\\';
  return text;
}

// Works on the text alone: the drive must be mounted, but nothing is looked up on it, so a path
// that does not exist still gets an answer.
bool HostPlatform::CanonicalPath(const std::string& path, std::string& result, uint16_t& error) {
  Target target;
  if (!Resolve(path, target, error)) return false;
  result = Join(target.letter, target.path, target.trailingSeparator);
  return true;
}

bool HostPlatform::ShortPath(const std::string& path, std::string& result, uint16_t& error) {
  Target target;
  if (!Resolve(path, target, error)) return false;
  Components shortForm;
  // The drive supplies the 8.3 names, and its error is passed on when it cannot.
  if (!target.drive->ShortComponents(target.path, shortForm, error)) return false;
  result = Join(target.letter, shortForm, target.trailingSeparator);
  return true;
}

bool HostPlatform::CurrentDirectory(uint8_t drive, std::string& directory, uint16_t& error) {
  const char letter = drive == 0 ? currentDrive_ : static_cast<char>('A' + drive - 1);
  // The range test is needed beside the lookup: number 33 would give 'a', which DriveAt would fold
  // to A: and accept.
  if (drive > 26 || DriveAt(letter) == nullptr) {
    error = kInvalidDrive;
    return false;
  }
  const std::string full = Join(letter, currentDirs_[letter - 'A'], false);
  // Drops the letter, colon and first backslash: C:\DOS\BIN becomes DOS\BIN, and the root becomes
  // an empty string. Join's text has at least these three characters.
  directory = full.substr(3);
  return true;
}

bool HostPlatform::GetAttributes(const std::string& name, uint16_t& attributes, uint16_t& error) {
  Target target;
  if (name.empty()) {
    error = kFileNotFound;
    return false;
  }
  if (!Resolve(name, target, error)) return false;
  // A device is no file of the folder.
  if (!target.path.empty() && DeviceOf(target.path.back()) != Device::None) {
    // Only the folders before the device name are checked. For X\NUL the answer is file not found
    // when X exists, and path not found when it does not.
    error = FolderExists(target, target.path.size() - 1) ? kFileNotFound : kPathNotFound;
    return false;
  }
  return Found(target.drive->Lookup(target.path, attributes), error);
}

// --- files ----------------------------------------------------------------

bool HostPlatform::FolderExists(const Target& target, size_t depth) const {
  // The depth counts leading components, so 0 means the root, which is there on every mounted
  // drive.
  if (depth == 0) return true;
  const Components folder(target.path.begin(), target.path.begin() + static_cast<long>(depth));
  uint16_t attributes = 0;
  return target.drive->Lookup(folder, attributes) == EntryKind::Directory;
}

// The result says whether the name was a device, not whether it opened. True with `file` still
// null means the folder is missing and the error is set, so a caller must test `file` as well.
bool HostPlatform::OpenDevice(const Target& target, std::unique_ptr<HostFile>& file, uint16_t& error) {
  if (target.path.empty()) return false;
  const Device device = DeviceOf(target.path.back());
  if (device == Device::None) return false;
  // The device opens through a folder exactly when that folder exists.
  if (!FolderExists(target, target.path.size() - 1)) {
    error = kPathNotFound;
    return true;
  }
  file = device == Device::Null ? OpenNullDevice() : OpenConsoleDevice(console_, kStdOut);
  return true;
}

bool HostPlatform::NamesFile(const Target& target, uint16_t& error) {
  // A name that ends with a backslash names a folder, never a file to open
  // or to create.
  if (target.trailingSeparator) {
    error = kPathNotFound;
    return false;
  }
  return true;
}

// Finds the lowest free slot from 5 to 19 but does not reserve it; the slot counts as taken only
// once OpenHandle stores a file there.
bool HostPlatform::TakeHandle(uint16_t& handle, uint16_t& error) const {
  for (uint16_t h = kFirstFileHandle; h < kHandleCount; ++h) {
    if (!handles_[h]) {
      handle = h;
      return true;
    }
  }
  error = kTooManyOpenFiles;
  return false;
}

bool HostPlatform::OpenHandle(const std::string& name, const DriveOpen& open, uint16_t& handle,
                              uint16_t& error) {
  Target target;
  uint16_t slot = 0;
  if (name.empty()) {
    error = kFileNotFound;
    return false;
  }
  if (!Resolve(name, target, error) || !NamesFile(target, error) || !TakeHandle(slot, error)) return false;
  std::unique_ptr<HostFile> file;
  // A device name never reaches the drive, even when its folder is missing; the null file then
  // ends the call with the error OpenDevice set.
  if (!OpenDevice(target, file, error)) file = open(*target.drive, target.path, error);
  if (!file) return false;
  // The table and the caller's handle change only on success.
  handles_[slot] = std::move(file);
  handle = slot;
  return true;
}

bool HostPlatform::CreateFile(const std::string& name, uint16_t attributes, uint16_t& handle,
                              uint16_t& error) {
  // The lambda captures by reference, which holds because OpenHandle calls it before returning and
  // does not keep it.
  return OpenHandle(
      name,
      [&](Drive& drive, const Components& path, uint16_t& e) { return drive.Create(path, attributes, e); },
      handle, error);
}

bool HostPlatform::OpenFile(const std::string& name, OpenMode mode, uint16_t& handle, uint16_t& error) {
  return OpenHandle(
      name, [&](Drive& drive, const Components& path, uint16_t& e) { return drive.Open(path, mode, e); },
      handle, error);
}

// The one check of a handle for all file calls: out of range and not open give the same error. The
// table keeps ownership of the file returned.
HostFile* HostPlatform::FileOf(uint16_t handle, uint16_t& error) const {
  if (handle >= kHandleCount || !handles_[handle]) {
    error = kInvalidHandle;
    return nullptr;
  }
  return handles_[handle].get();
}

bool HostPlatform::CloseFile(uint16_t handle, uint16_t& error) {
  HostFile* file = FileOf(handle, error);
  if (file == nullptr) return false;
  // The standard handles stay with the console for the whole run.
  if (handle < kFirstFileHandle) return true;
  // The slot is freed even when the close reports an error, so the handle is invalid afterwards
  // and its number can be given out again.
  const bool ok = file->Close(error);
  handles_[handle].reset();
  return ok;
}

bool HostPlatform::ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done,
                            uint16_t& error) {
  // Cleared first, so that a bad handle reports no bytes moved.
  done = 0;
  HostFile* file = FileOf(handle, error);
  return file != nullptr && file->Read(buffer, count, done, error);
}

bool HostPlatform::WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done,
                             uint16_t& error) {
  done = 0;
  HostFile* file = FileOf(handle, error);
  return file != nullptr && file->Write(buffer, count, done, error);
}

bool HostPlatform::SeekFile(uint16_t handle, SeekOrigin origin, int32_t distance, uint32_t& position,
                            uint16_t& error) {
  HostFile* file = FileOf(handle, error);
  return file != nullptr && file->Seek(origin, distance, position, error);
}

bool HostPlatform::ReadInputLine(std::string& line) { return console_.ReadLine(line); }

// --- drives ---------------------------------------------------------------

Drive* HostPlatform::DriveOfNumber(uint8_t drive1) const {
  // Numbers run from 0 for the current drive through 1 for A: to 26 for Z:. Larger ones are
  // refused before the conversion to a letter, where 33 would come out as 'a'.
  if (drive1 > 26) return nullptr;
  return DriveAt(drive1 == 0 ? currentDrive_ : static_cast<char>('A' + drive1 - 1));
}

void HostPlatform::DiskReset() {
  for (auto& drive : drives_)
    if (drive) drive->Flush();
}

DiskFreeInfo HostPlatform::DiskFree(uint8_t drive1) {
  Drive* drive = DriveOfNumber(drive1);
  // Without a drive there is no error code to set; the answer is a default-constructed value.
  return drive == nullptr ? DiskFreeInfo{} : drive->DiskFree();
}

bool HostPlatform::GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) {
  Drive* drive = DriveOfNumber(drive1);
  // The drive fills the block first, as byte 0 is overwritten afterwards: a request for drive 3
  // puts 2 there, for C:.
  if (drive == nullptr || !drive->GetDpb(dpb)) return false;
  // The drive number is the machine's to give: 0 for A:.
  dpb[0] = static_cast<uint8_t>(drive1 == 0 ? currentDrive_ - 'A' : drive1 - 1);
  return true;
}

Drive* HostPlatform::DriveOfTransfer(const DiskTransfer& transfer, uint16_t& error) const {
  // Units count from 0 and have no value for the current drive, unlike the drive numbers of the
  // other calls, so this indexes the table directly.
  Drive* drive = transfer.drive < 26 ? drives_[transfer.drive].get() : nullptr;
  if (drive == nullptr) error = kUnknownUnit;
  return drive;
}

bool HostPlatform::AbsoluteRead(const DiskTransfer& transfer, uint16_t& error) {
  Drive* drive = DriveOfTransfer(transfer, error);
  return drive != nullptr && drive->Read(transfer, error);
}

bool HostPlatform::AbsoluteWrite(const DiskTransfer& transfer, uint16_t& error) {
  Drive* drive = DriveOfTransfer(transfer, error);
  if (drive == nullptr) return false;
  if (drive->Write(transfer, error)) return true;
  // The program's own message follows; this line says why the host refused.
  if (error == kErrorWriteProtect) {
    // The drive gives its reason once, so a program that retries the write does not repeat the
    // line. The error word goes back to the program unchanged.
    const std::string line = drive->TakeWriteRefusal();
    if (!line.empty()) console_.WriteHostLine(line);
  }
  return false;
}

bool HostPlatform::LockVolume(uint8_t drive1, uint8_t level, uint16_t permissions, uint16_t& error) {
  Drive* drive = DriveOfNumber(drive1);
  if (drive == nullptr) {
    error = kInvalidDrive;
    return false;
  }
  return drive->Lock(level, permissions, error);
}

bool HostPlatform::UnlockVolume(uint8_t drive1, uint16_t& error) {
  Drive* drive = DriveOfNumber(drive1);
  if (drive == nullptr) {
    error = kInvalidDrive;
    return false;
  }
  return drive->Unlock(error);
}

// --- environment ----------------------------------------------------------

uint16_t HostPlatform::WindowsEnhancedCheck() { return settings_.dosMode ? kNoWindows : kWindows400; }

DosDate HostPlatform::Today() {
  // The same clock as Now(): time() reads a coarser one that can lag it
  // across a second's (and so a day's) turn.
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  ::localtime_r(&ts.tv_sec, &local);
  DosDate date;
  // The C library counts years from 1900 and months from 0: 125 and 0 become January 2025. Its
  // weekday already starts at 0 for Sunday.
  date.year = static_cast<uint16_t>(local.tm_year + 1900);
  date.month = static_cast<uint8_t>(local.tm_mon + 1);
  date.day = static_cast<uint8_t>(local.tm_mday);
  date.weekday = static_cast<uint8_t>(local.tm_wday);
  return date;
}

DosTime HostPlatform::Now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  ::localtime_r(&ts.tv_sec, &local);
  DosTime time;
  time.hour = static_cast<uint8_t>(local.tm_hour);
  time.minute = static_cast<uint8_t>(local.tm_min);
  // A leap second shows as the last second of its minute, as DOS has no 60.
  time.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  // A hundredth of a second is 10,000,000 ns, so the largest remainder, 999,999,999, gives 99 and
  // never 100.
  time.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10'000'000);
  return time;
}

// Cannot fail, so the error is left untouched.
bool HostPlatform::CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& /*error*/) {
  FillCountryInfo(*settings_.country, *settings_.codePage, buffer);
  return true;
}

uint8_t HostPlatform::CaseMap(uint8_t character) { return settings_.codePage->UpperByte(character); }

void HostPlatform::DbcsLeadBytes(std::array<bool, 256>& lead) {
  // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned b = 0; b < 256; ++b) lead[b] = settings_.codePage->IsLeadByte(static_cast<uint8_t>(b));
}

GlobalCodePages HostPlatform::GlobalCodePage() {
  // Both fields get the same number, as the machine has a single code page.
  const auto number = static_cast<uint16_t>(settings_.codePage->number());
  return GlobalCodePages{number, number};
}

// --- the end --------------------------------------------------------------

uint8_t HostPlatform::FinalExitCode(uint8_t code) {
  // Lost output replaces whatever code the program gave, a failure code included.
  return console_.Finish() ? code : kOutputFault;
}

uint8_t HostPlatform::FinishDriveWrites(uint8_t code) {
  // Settled once, from the code the run came with. A failed commit changes `code` inside the loop,
  // but the drives after it must still commit.
  const RunEnd end = code == kNormalExit || code == kSkippedExit ? RunEnd::Commit : RunEnd::Drop;
  for (auto& drive : drives_) {
    if (!drive) continue;
    // Asked before the end, which ends the dry run too.
    const bool quietDryRun = drive->IsDryRun() && !runEndPolicy_.announceDryRun;
    std::string line;
    // Every mounted drive is finished, even after another one failed, and one failure is enough to
    // change the final code.
    if (!drive->FinishWrites(end, runEndPolicy_.announceDrop, line)) code = kCommitFailedExit;
    // Only the text is suppressed; a failure has already been counted in the code.
    if (quietDryRun) line.clear();
    if (!line.empty()) console_.WriteHostLine(line);
  }
  return code;
}

// The order matters: the console is finished first, because lost output turns a code of 0 into
// 101, and the drives must then drop their writes. The process ends through _exit, which runs no
// destructors and flushes no C streams, so whatever must reach the disk or the terminal has to be
// out by then.
void HostPlatform::Terminate(uint8_t code) {
  // The drives still hold their locks: the program's release of the volume
  // lock keeps an image with held writes locked until they are committed.
  const uint8_t finalCode = FinalExitCode(code);
  DiskReset();
  // This may change the code once more: 0 becomes 96 when a commit fails. The policy's mapping
  // therefore comes last and sees the final DOS code.
  const uint8_t exitCode = FinishDriveWrites(finalCode);
  ::_exit(runEndPolicy_.exitCode ? runEndPolicy_.exitCode(exitCode) : exitCode);
}

}  // namespace nk::host
