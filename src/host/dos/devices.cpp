// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/devices.h"

#include "host/drive/dos_errors.h"

namespace nk::host {

namespace {

// A character device: a seek leaves it at position 0 and closing it has
// nothing to release.
class CharacterDevice : public HostFile {
 public:
  bool Seek(SeekOrigin, int32_t, uint32_t& position, uint16_t&) override {
    position = 0;
    return true;
  }
  bool Close(uint16_t&) override { return true; }
};

class NullFile : public CharacterDevice {
 public:
  // Zero bytes with success is how these files tell the end of the input, so a reader stops at
  // once instead of seeing a fault.
  bool Read(uint8_t*, uint16_t, uint16_t& done, uint16_t&) override {
    done = 0;
    return true;
  }
  bool Write(const uint8_t*, uint16_t count, uint16_t& done, uint16_t&) override {
    // The whole count is reported as taken, since a smaller one would look like a short write.
    done = count;
    return true;
  }
};

class ConsoleFile : public CharacterDevice {
 public:
  // The console is held by reference and must outlive the file.
  ConsoleFile(Console& console, uint16_t output) : console_(console), output_(output) {}
  bool Read(uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    size_t n = 0;
    const bool ok = console_.ReadBytes(buffer, count, n);
    // The narrowing loses nothing, because ReadBytes never delivers more than the 16-bit count.
    done = static_cast<uint16_t>(n);
    if (!ok) error = kReadFault;
    return ok;
  }
  bool Write(const uint8_t* buffer, uint16_t count, uint16_t& done, uint16_t& error) override {
    // The console answers only yes or no, so a failed write reports 0 bytes even if some went out.
    if (!console_.Write(output_, buffer, count)) {
      done = 0;
      error = kWriteFault;
      return false;
    }
    done = count;
    return true;
  }

 private:
  Console& console_;
  uint16_t output_;
};

}  // namespace

// Only the extension is cut off, so "nul.txt" becomes "NUL" but "C:\NUL" matches nothing: the
// caller passes the last component alone.
Device DeviceOf(const std::string& name) {
  // The device names are ASCII: only a to z need upper-casing.
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  if (base == "NUL") return Device::Null;
  if (base == "CON") return Device::Console;
  return Device::None;
}

std::unique_ptr<HostFile> OpenNullDevice() { return std::make_unique<NullFile>(); }

std::unique_ptr<HostFile> OpenConsoleDevice(Console& console, uint16_t output) {
  return std::make_unique<ConsoleFile>(console, output);
}

}  // namespace nk::host
