// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_dos.h"

#include <algorithm>
#include <cstring>

#include "support/le.h"

namespace nk::test {

// Answers DOS calls from memory, so that code written against DOS can run in a test and be checked
// afterwards. Files sit in a map under their full upper-case names, open handles refer to them by
// that name, and drives hold raw sector images. Many calls are logged in `calls` in the order they
// arrive, often before they can fail. Fields such as `failTransfers`, `failingCloses` and
// `lockAnswers` make chosen calls fail, which they report by returning false with an error code.
// Terminate ends a run by throwing RunEnded, which EndCodeOf turns into the exit code, or -1 if
// the call simply returned.
int EndCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunEnded& end) {
    return end.code;
  }
  return -1;
}

// `arena_` receives a pointer into `arenaBytes_`, so that member must be constructed first. The
// order of declaration in the class decides this, not the order written here.
FakeDos::FakeDos(size_t arenaBytes, size_t imageBytes)
    : arenaBytes_(arenaBytes), arena_(arenaBytes_.data(), arenaBytes_.size(), imageBytes) {
  // Country 1: m d y, "-" and ":", 12-hour clock, no case-map routine.
  country.fill(0);
  storeLe16(&country[0], 0);
  country[0x0B] = '-';
  country[0x0D] = ':';
  country[0x11] = 0;
}

std::string FakeDos::Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::vector<std::string> FakeDos::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> r;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. An
  // empty prefix returns the whole log.
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) r.push_back(c);
  return r;
}

// Makes the key under which files and directories are looked up. With drive C current and WORK its
// directory, "..\a.txt" becomes "\WORK\..\A.TXT" and then "C:\A.TXT". Entries in `currentDirs`
// must be upper case without a leading backslash, since only `name` is converted.
std::string FakeDos::FullName(const std::string& name) const {
  std::string n = Upper(name);
  char drive;
  std::string rest;
  if (n.size() >= 2 && n[1] == ':') {
    drive = n[0];
    rest = n.substr(2);
  } else {
    drive = static_cast<char>('A' + currentDrive);
    rest = n;
  }
  if (rest.empty() || rest[0] != '\\') {
    auto it = currentDirs.find(drive);
    std::string cur = it == currentDirs.end() ? "" : it->second;
    rest = "\\" + cur + (cur.empty() ? "" : "\\") + rest;
  }
  // A trailing backslash would vanish in the split below, so it is remembered here and put back,
  // except at the root, which already ends in one.
  const bool trailing = rest.size() > 1 && rest.back() == '\\';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to remove, so ".." stays there.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out(1, drive);
  out += ":\\";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '\\';
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

void FakeDos::AddFile(const std::string& name, std::vector<uint8_t> data, uint16_t attributes) {
  std::string full = FullName(name);
  files[full] = FakeFile{std::move(data), attributes};
  // Registers the parent directories: "C:\A\B\F" adds "C:\A\B" and "C:\A". The loop stops at index
  // 2, the root's backslash, so the root is not in `directories` and other methods test for it
  // separately.
  for (size_t p = full.rfind('\\'); p != std::string::npos && p > 2; p = full.rfind('\\', p - 1))
    directories.insert(full.substr(0, p));
}

void FakeDos::DiskReset() {
  ++diskResets;
  calls.push_back("reset");
}

bool FakeDos::CurrentDirectory(uint8_t drive, std::string& directory, uint16_t& error) {
  char letter = drive == 0 ? static_cast<char>('A' + currentDrive) : static_cast<char>('A' + drive - 1);
  if (letter < 'A' || letter > 'Z') {
    error = 15;
    return false;
  }
  // A drive without an entry is taken to be at its root, which is an empty string here.
  auto it = currentDirs.find(letter);
  directory = it == currentDirs.end() ? "" : it->second;
  return true;
}

bool FakeDos::CountryInfo(std::array<uint8_t, 34>& buffer, uint16_t& error) {
  calls.push_back("country");
  if (!countryOk) {
    error = 2;
    return false;
  }
  buffer = country;
  // Offset 12h gets a non-zero far address only if a case-map routine is set. CaseMap calls that
  // routine directly and does not use the address.
  if (caseMap) storeLe32(&buffer[0x12], 0xF000'1234u);
  return true;
}

uint8_t FakeDos::CaseMap(uint8_t character) { return caseMap ? caseMap(character) : character; }

DiskFreeInfo FakeDos::DiskFree(uint8_t drive1) {
  char letter = static_cast<char>('A' + (drive1 == 0 ? currentDrive : drive1 - 1));
  calls.push_back(std::string("diskfree ") + letter);
  auto it = drives.find(letter);
  // An unknown drive is answered with a default-constructed result, as this call has no error code
  // to return.
  if (it == drives.end()) return DiskFreeInfo{};
  return it->second.diskFree;
}

bool FakeDos::GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) {
  char letter = static_cast<char>('A' + (drive1 == 0 ? currentDrive : drive1 - 1));
  calls.push_back(std::string("dpb ") + letter);
  auto it = drives.find(letter);
  if (it == drives.end() || !it->second.dpb) return false;
  dpb = *it->second.dpb;
  return true;
}

bool FakeDos::Transfer(const DiskTransfer& t, bool write, uint16_t& error) {
  const char letter = static_cast<char>('A' + t.drive);
  // `t.drive` counts from 0 for A, unlike the `drive1` arguments elsewhere. The classic form
  // carries a 16-bit sector number, so sector 70000 wraps to 4464, while the packet form keeps all
  // 32 bits.
  const uint32_t first = t.form == TransferForm::Classic ? (t.firstSector & 0xFFFF) : t.firstSector;
  calls.push_back(std::string(write ? "write " : "read ") + letter + " " + std::to_string(first) + " " +
                  std::to_string(t.sectorCount) + (t.form == TransferForm::Classic ? " classic" : " packet"));
  // The index counts reads and writes on all drives together from 0, including those that fail. A
  // 2 in a drive's `failTransfers` therefore fails the third transfer overall, provided it goes to
  // that drive.
  const int index = transfers_++;
  auto it = drives.find(letter);
  if (it == drives.end()) {
    error = 0x0201;
    return false;
  }
  FakeDrive& d = it->second;
  if (d.failTransfers.count(index)) {
    error = d.failError;
    return false;
  }
  const size_t bps = d.bytesPerSector;
  const size_t offset = static_cast<size_t>(first) * bps;
  const size_t bytes = static_cast<size_t>(t.sectorCount) * bps;
  // A transfer that reaches past the end of the image copies nothing, not even the sectors that
  // exist.
  if (offset + bytes > d.sectors.size()) {
    error = 0x0408;
    return false;
  }
  if (write)
    std::memcpy(d.sectors.data() + offset, t.buffer, bytes);
  else
    std::memcpy(t.buffer, d.sectors.data() + offset, bytes);
  return true;
}

bool FakeDos::AbsoluteRead(const DiskTransfer& transfer, uint16_t& error) {
  return Transfer(transfer, false, error);
}

bool FakeDos::AbsoluteWrite(const DiskTransfer& transfer, uint16_t& error) {
  return Transfer(transfer, true, error);
}

bool FakeDos::CreateFile(const std::string& name, uint16_t attributes, uint16_t& handle,
                         uint16_t& error) {
  std::string full = FullName(name);
  calls.push_back("create " + full);
  if (name.empty() || uncreatableFiles.count(full) || directories.count(full)) {
    error = name.empty() ? 2 : 5;
    return false;
  }
  // Creating over an existing file empties it and replaces its attributes. Handles already open on
  // it find the new content, because they look it up by name.
  files[full] = FakeFile{{}, attributes};
  handle = nextHandle_++;
  handles_[handle] = OpenHandle{full, 0, OpenMode::ReadWrite};
  return true;
}

bool FakeDos::OpenFile(const std::string& name, OpenMode mode, uint16_t& handle, uint16_t& error) {
  std::string full = FullName(name);
  calls.push_back("open " + full);
  // The NUL device opens through any existing directory.
  const size_t slash = full.rfind('\\');
  std::string leaf = full.substr(slash + 1);
  // The dot in the second test lets "NUL.TXT" through as the device but not a file called "NULL".
  if (leaf == "NUL" || leaf.rfind("NUL.", 0) == 0) {
    std::string dir = full.substr(0, slash);
    // Two characters, as in "C:", mean the root, which `directories` does not list. The handle is
    // stored under the bare name "NUL", which cannot clash with a file because full names start
    // with a drive.
    if (dir.size() == 2 || directories.count(dir)) {
      handle = nextHandle_++;
      handles_[handle] = OpenHandle{"NUL", 0, mode};
      return true;
    }
    error = 3;
    return false;
  }
  if (!files.count(full)) {
    error = 2;
    return false;
  }
  handle = nextHandle_++;
  handles_[handle] = OpenHandle{full, 0, mode};
  return true;
}

bool FakeDos::CloseFile(uint16_t handle, uint16_t& error) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    error = 6;
    return false;
  }
  calls.push_back("close " + it->second.name);
  // Must be read before the erase, which invalidates `it`. The handle is gone even if the close is
  // set to fail, so closing it again also fails.
  const bool fails = failingCloses.count(it->second.name) > 0;
  handles_.erase(it);
  if (fails) {
    error = 6;
    return false;
  }
  return true;
}

bool FakeDos::ReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done,
                       uint16_t& error) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    error = 6;
    return false;
  }
  if (it->second.name == "NUL") {
    done = 0;
    return true;
  }
  const auto& data = files[it->second.name].data;
  const size_t pos = it->second.position;
  // At or beyond the end the read succeeds with 0 bytes, which is how DOS reports end of file. The
  // test also keeps the unsigned subtraction from wrapping when the position lies past the end.
  const size_t n = pos >= data.size() ? 0 : std::min<size_t>(count, data.size() - pos);
  if (n) std::memcpy(buffer, data.data() + pos, n);
  it->second.position += n;
  done = static_cast<uint16_t>(n);
  return true;
}

bool FakeDos::WriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& done,
                        uint16_t& error) {
  // The two standard handles work without being opened, so they are handled before the table
  // lookup. Both also go to `console`, which keeps their output in the order it was written.
  if (handle == kStdOut || handle == kStdErr) {
    if ((handle == kStdOut && stdoutFails) || (handle == kStdErr && stderrFails)) {
      error = 5;
      return false;
    }
    std::string text(reinterpret_cast<const char*>(buffer), count);
    (handle == kStdOut ? out : err) += text;
    console += text;
    done = count;
    return true;
  }
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    error = 6;
    return false;
  }
  if (it->second.name == "NUL") {
    done = count;
    return true;
  }
  auto& data = files[it->second.name].data;
  size_t n = count;
  // The limit applies to the position within one file, not to the total of all files. With a limit
  // of 100, a 20-byte write at 90 stores 10 bytes and still returns true, so the caller must
  // compare `done` with `count` to notice a full disk.
  if (diskFullAfter && it->second.position + n > *diskFullAfter)
    n = it->second.position >= *diskFullAfter ? 0 : *diskFullAfter - it->second.position;
  // After a seek past the end, the gap is filled with zero bytes.
  if (data.size() < it->second.position + n) data.resize(it->second.position + n);
  if (n) std::memcpy(data.data() + it->second.position, buffer, n);
  it->second.position += n;
  done = static_cast<uint16_t>(n);
  return true;
}

bool FakeDos::SeekFile(uint16_t handle, SeekOrigin origin, int32_t distance, uint32_t& position,
                       uint16_t& error) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    error = 6;
    return false;
  }
  int64_t base = 0;
  if (origin == SeekOrigin::Current) base = static_cast<int64_t>(it->second.position);
  if (origin == SeekOrigin::End)
    base = it->second.name == "NUL" ? 0 : static_cast<int64_t>(files[it->second.name].data.size());
  // 64 bits keep a large position plus a signed distance from overflowing. A target before the
  // start is refused and leaves the position alone, but one past the end is allowed.
  int64_t target = base + distance;
  if (target < 0) {
    error = 0x19;
    return false;
  }
  it->second.position = static_cast<size_t>(target);
  position = static_cast<uint32_t>(target);
  return true;
}

bool FakeDos::ReadInputLine(std::string& line) {
  if (inputFails) return false;
  // When the prepared lines run out, input goes on as empty lines, as if only Enter were pressed.
  // The line is echoed in angle brackets so that `console` shows where it was read.
  if (inputLines.empty()) {
    line.clear();
  } else {
    line = inputLines.front();
    inputLines.pop_front();
  }
  console += "<" + line + ">\n";
  return true;
}

bool FakeDos::GetAttributes(const std::string& name, uint16_t& attributes, uint16_t& error) {
  std::string full = FullName(name);
  if (auto it = files.find(full); it != files.end()) {
    attributes = it->second.attributes;
    return true;
  }
  // A root such as "C:\" has three characters and counts as a directory for whatever drive is
  // named, even one not in `drives`.
  if (directories.count(full) || (full.size() == 3 && full[1] == ':')) {
    attributes = 0x10;
    return true;
  }
  error = 2;
  return false;
}

bool FakeDos::CanonicalPath(const std::string& path, std::string& result, uint16_t& error) {
  std::string full = FullName(path);
  // FullName accepts any character before a colon, so the drive is checked here. The path itself
  // need not exist.
  const char letter = full[0];
  if (letter < 'A' || letter > 'Z') {
    error = 15;
    return false;
  }
  result = full;
  return true;
}

bool FakeDos::ShortPath(const std::string& path, std::string& result, uint16_t& error) {
  calls.push_back("shortpath " + path);
  // The lookup uses the path exactly as passed, without FullName, so case and form must match the
  // prepared key.
  auto it = shortPaths.find(path);
  if (it == shortPaths.end()) {
    error = 3;
    return false;
  }
  result = it->second;
  return true;
}

bool FakeDos::LockVolume(uint8_t drive1, uint8_t level, uint16_t permissions, uint16_t& error) {
  calls.push_back("lock " + std::to_string(drive1) + " " + std::to_string(level) + " " +
                  std::to_string(permissions));
  bool ok = true;
  // UnlockVolume takes its answers from this same queue, so they must be listed in the order of
  // both kinds of call. An empty queue means success.
  if (!lockAnswers.empty()) {
    ok = lockAnswers.front();
    lockAnswers.pop_front();
  }
  if (!ok) error = lockError;
  return ok;
}

bool FakeDos::UnlockVolume(uint8_t drive1, uint16_t& error) {
  calls.push_back("unlock " + std::to_string(drive1));
  bool ok = true;
  if (!lockAnswers.empty()) {
    ok = lockAnswers.front();
    lockAnswers.pop_front();
  }
  if (!ok) error = lockError;
  return ok;
}

void FakeDos::Terminate(uint8_t code) {
  calls.push_back("terminate " + std::to_string(code));
  // Throwing keeps the code after the call from running, as a real program end would.
  throw RunEnded{code};
}

}  // namespace nk::test
