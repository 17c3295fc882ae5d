// SPDX-License-Identifier: GPL-3.0-or-later
// The console of the emulated DOS machine: standard input (handle 0), read a
// line at a time; standard output (handle 1), buffered; standard error
// (handle 2), unbuffered. The program writes DOS text: the machine's code
// page (437 unless it is given another) with CR LF line ends. The console
// turns CR LF into LF and, under a UTF-8 locale, the code page into UTF-8 as
// a DOS screen shows it (a double-byte character whole, control bytes other
// than a bell, a backspace, a tab and the line ends as their pictures, so
// that no name from a disk sends a terminal a control sequence); answers
// read from standard input go the other way. Standard output is flushed
// before anything goes to standard error and before every read of standard
// input, so a terminal shows lines in the order they were written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/charset/code_page.h"

namespace nk::host {

class Console {
 public:
  // File descriptors of standard input, output and error; `utf8` chooses
  // conversion between the code page (437 until UseCodePage) and UTF-8.
  Console(int inFd, int outFd, int errFd, bool utf8);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // DOS text to standard output (handle 1) or standard error (handle 2).
  // False when the bytes could not be written (a closed pipe, a full disk);
  // once standard output has failed, every later write to it fails too. A
  // failure of standard output found while writing out what it held before
  // a write to standard error or a read fails the next write to either.
  bool Write(uint16_t handle, const uint8_t* bytes, size_t count);

  // One line of standard input without its line end, in DOS text. At the end
  // of the input the line is empty. False when the read failed.
  bool ReadLine(std::string& line);

  // Standard input as a DOS character device delivers it: each line followed
  // by CR LF; 0 bytes at the end of the input. False when the read failed.
  bool ReadBytes(uint8_t* buffer, size_t count, size_t& done);

  // Writes out what standard output still holds. False when it failed.
  bool Flush();

  // The last step of a run: everything held is written out. False when
  // output to standard output was lost and no write has reported it yet.
  bool Finish();

  bool utf8() const { return utf8_; }

  // The code page of the DOS text written and read.
  void UseCodePage(std::shared_ptr<const CodePage> codePage) {
    codePage_ = std::move(codePage);
    plainKnown_ = false;
  }

  // The standard descriptors that were closed when the process started (and
  // now hold /dev/null): the first write to a closed output fails as a
  // failed write does, and a read of a closed input fails.
  void MarkClosed(bool in, bool out, bool err);

  // One line of the host's own (host text, not DOS text) on standard error,
  // after what standard output holds, on a line of its own. Nothing goes to
  // a closed one.
  void WriteHostLine(const std::string& line);

 private:
  // CR LF to LF and the character set, with a CR at the end of one write
  // held until the next byte shows whether an LF follows.
  struct Translator {
    bool pendingCr = false;
    int pendingLead = -1;  // a lead byte whose trail byte is still to come
  };
  void Translate(Translator& state, const uint8_t* bytes, size_t count, std::string& out) const;
  void AppendByte(Translator& state, uint8_t byte, std::string& out) const;
  void AppendCharacter(char32_t c, std::string& out) const;
  // Which bytes below 80h the code page shows as themselves, alone: with
  // UTF-8 a run of them goes out as it is. Noted at the first output that
  // needs it, so that a run without UTF-8 asks the code page nothing.
  void NotePlainBytes() const;
  bool PlainByte(uint8_t byte) const {
    if (byte >= 0x80) return false;
    if (!plainKnown_) NotePlainBytes();
    return plainByte_[byte];
  }
  bool WriteAll(int fd, const std::string& bytes);
  // Reads one line; `ended` is set when the input has ended before any byte.
  bool ReadRawLine(std::string& line, bool& ended);
  bool Fill();

  int inFd_;
  int outFd_;
  int errFd_;
  bool utf8_;
  bool outIsTerminal_;
  std::shared_ptr<const CodePage> codePage_;
  mutable std::array<bool, 0x80> plainByte_{};
  mutable bool plainKnown_ = false;
  Translator outState_;
  Translator errState_;
  std::string outBuffer_;
  bool outFailed_ = false;
  bool inClosed_ = false;
  bool outClosed_ = false;
  bool errClosed_ = false;
  bool errLineOpen_ = false;  // the last byte on standard error was no line end
  // Standard output failed and no write has returned false for it yet.
  bool unreported_ = false;
  // Standard input: bytes read but not yet taken, and the end seen.
  std::string inBuffer_;
  size_t inPos_ = 0;
  bool inEnded_ = false;
  // Character-device reads: the rest of the current line with its CR LF.
  std::string deviceLine_;
  size_t devicePos_ = 0;
};

}  // namespace nk::host
