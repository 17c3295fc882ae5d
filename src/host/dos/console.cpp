// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/dos_services.h"

namespace nk::host {

namespace {

// Standard output goes out when this much is held (at once on a terminal,
// at every line end).
constexpr size_t kOutputChunk = 16384;
// An answer longer than this is kept up to this length; the rest of its line
// is passed over, so that a stray binary file on standard input cannot fill
// the memory.
constexpr size_t kLineLimit = 65536;
constexpr size_t kReadChunk = 4096;
// What a byte or a pair that is no character of the code page shows as.
constexpr char32_t kNoCharacter = 0xFFFD;

}  // namespace

Console::Console(int inFd, int outFd, int errFd, bool utf8)
    : inFd_(inFd),
      outFd_(outFd),
      errFd_(errFd),
      utf8_(utf8),
      outIsTerminal_(isatty(outFd) == 1),
      codePage_(OpenCodePage437()) {}

void Console::NotePlainBytes() const {
  for (uint32_t byte = 0; byte < plainByte_.size(); ++byte) {
    const auto b = static_cast<uint8_t>(byte);
    plainByte_[byte] = b != '\r' && !codePage_->IsLeadByte(b) && codePage_->ScreenCharacter(b) == b;
  }
  plainKnown_ = true;
}

void Console::AppendCharacter(char32_t c, std::string& out) const {
  out += codePage_->utf8().Encode(std::u32string(1, c));
}

void Console::AppendByte(Translator& state, uint8_t byte, std::string& out) const {
  if (!utf8_) {
    out += static_cast<char>(byte);
    return;
  }
  if (state.pendingLead >= 0) {
    const auto lead = static_cast<uint8_t>(state.pendingLead);
    state.pendingLead = -1;
    const char32_t pair = codePage_->PairCharacter(lead, byte);
    if (pair != kNoCharacter) {
      AppendCharacter(pair, out);
      return;
    }
    // No character: the lead byte shows as none, the byte after it on its own.
    AppendCharacter(kNoCharacter, out);
  }
  if (codePage_->IsLeadByte(byte)) {
    state.pendingLead = byte;
    return;
  }
  const char32_t shown = codePage_->ScreenCharacter(byte);
  if (shown == byte) {
    out += static_cast<char>(byte);
  } else {
    AppendCharacter(shown, out);
  }
}

void Console::Translate(Translator& state, const uint8_t* bytes, size_t count,
                        std::string& out) const {
  for (size_t i = 0; i < count; ++i) {
    // Without UTF-8 every byte but CR goes out as it is: the run up to the
    // next CR is taken whole.
    if (!utf8_ && !state.pendingCr) {
      const void* cr = std::memchr(bytes + i, '\r', count - i);
      const size_t run = cr == nullptr ? count - i : static_cast<size_t>(static_cast<const uint8_t*>(cr) - (bytes + i));
      out.append(reinterpret_cast<const char*>(bytes + i), run);
      i += run;
      if (i == count) break;
    }
    // With UTF-8, bytes that show as themselves go out as they are while
    // no lead byte waits for its trail: the run of them is taken whole.
    if (utf8_ && !state.pendingCr && state.pendingLead < 0 && PlainByte(bytes[i])) {
      size_t run = 1;
      while (i + run < count && PlainByte(bytes[i + run])) ++run;
      out.append(reinterpret_cast<const char*>(bytes + i), run);
      i += run - 1;
      continue;
    }
    const uint8_t byte = bytes[i];
    // No trail byte lies below 40h: a line end after a lead byte ends it
    // as no character.
    if (state.pendingLead >= 0 && byte < 0x40) {
      state.pendingLead = -1;
      AppendCharacter(kNoCharacter, out);
    }
    if (state.pendingCr) {
      state.pendingCr = false;
      if (byte == '\n') {
        out += '\n';
        continue;
      }
      out += '\r';
    }
    if (byte == '\r') {
      state.pendingCr = true;
    } else {
      AppendByte(state, byte, out);
    }
  }
}

bool Console::WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

bool Console::Flush() {
  if (outFailed_) return false;
  if (outBuffer_.empty()) return true;
  const bool ok = WriteAll(outFd_, outBuffer_);
  outBuffer_.clear();
  if (!ok) {
    outFailed_ = true;
    unreported_ = true;
  }
  return ok;
}

void Console::MarkClosed(bool in, bool out, bool err) {
  inClosed_ = in;
  outClosed_ = out;
  errClosed_ = err;
}

void Console::WriteHostLine(const std::string& line) {
  Flush();
  if (errClosed_) return;
  // The program's own text may have left a line open (a row of dots).
  WriteAll(errFd_, (errLineOpen_ ? "\n" : "") + line + "\n");
  errLineOpen_ = false;
}

bool Console::Write(uint16_t handle, const uint8_t* bytes, size_t count) {
  if (handle == kStdOut) {
    unreported_ = false;
    if (outClosed_) outFailed_ = true;
    if (outFailed_) return false;
    Translate(outState_, bytes, count, outBuffer_);
    const bool lineDone = outIsTerminal_ && !outBuffer_.empty() && outBuffer_.back() == '\n';
    if (outBuffer_.size() < kOutputChunk && !lineDone) return true;
    const bool ok = Flush();
    unreported_ = false;
    return ok;
  }
  // Whatever standard output holds comes first.
  Flush();
  if (errClosed_) return false;
  std::string text;
  Translate(errState_, bytes, count, text);
  const bool ok = WriteAll(errFd_, text);
  if (!text.empty()) errLineOpen_ = text.back() != '\n';
  // Output that standard output lost on the way fails this write: the
  // program learns of the failure where DOS, which holds nothing back,
  // would have told it.
  if (unreported_) {
    unreported_ = false;
    return false;
  }
  return ok;
}

bool Console::Finish() {
  // A lead byte that no byte followed is no character.
  if (outState_.pendingLead >= 0) {
    outState_.pendingLead = -1;
    if (!outFailed_) AppendCharacter(kNoCharacter, outBuffer_);
  }
  if (errState_.pendingLead >= 0) {
    errState_.pendingLead = -1;
    std::string none;
    AppendCharacter(kNoCharacter, none);
    WriteAll(errFd_, none);
  }
  if (outState_.pendingCr) {
    outState_.pendingCr = false;
    if (!outFailed_) outBuffer_ += '\r';
  }
  Flush();
  if (errState_.pendingCr) {
    errState_.pendingCr = false;
    WriteAll(errFd_, "\r");
  }
  return !unreported_;
}

bool Console::Fill() {
  if (inPos_ > 0) {
    inBuffer_.erase(0, inPos_);
    inPos_ = 0;
  }
  if (inClosed_) return false;
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(inFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{inFd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n < 0) return false;
    if (n == 0) inEnded_ = true;
    inBuffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

bool Console::ReadRawLine(std::string& line, bool& ended) {
  line.clear();
  ended = false;
  Flush();
  bool any = false;
  for (;;) {
    const size_t end = inBuffer_.find('\n', inPos_);
    const size_t stop = end == std::string::npos ? inBuffer_.size() : end;
    if (stop > inPos_) any = true;
    const size_t room = kLineLimit - std::min(kLineLimit, line.size());
    line.append(inBuffer_, inPos_, std::min(stop - inPos_, room));
    if (end != std::string::npos) {
      inPos_ = end + 1;
      break;
    }
    inPos_ = inBuffer_.size();
    if (inEnded_) {
      ended = !any;
      break;
    }
    if (!Fill()) return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (utf8_) line = codePage_->FromUtf8(line);
  return true;
}

bool Console::ReadLine(std::string& line) {
  bool ended = false;
  return ReadRawLine(line, ended);
}

bool Console::ReadBytes(uint8_t* buffer, size_t count, size_t& done) {
  done = 0;
  while (done < count) {
    if (devicePos_ >= deviceLine_.size()) {
      // A device read ends with the line that completes it.
      if (done > 0) break;
      std::string line;
      bool ended = false;
      if (!ReadRawLine(line, ended)) return false;
      if (ended) break;
      deviceLine_ = line + "\r\n";
      devicePos_ = 0;
    }
    const size_t n = std::min(count - done, deviceLine_.size() - devicePos_);
    std::memcpy(buffer + done, deviceLine_.data() + devicePos_, n);
    devicePos_ += n;
    done += n;
  }
  return true;
}

}  // namespace nk::host
