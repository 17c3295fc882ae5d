// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/transaction/rollback_journal.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/crc32.h"
#include "host/posix/posix_io.h"
#include "support/le.h"

namespace nk::host {
namespace {

constexpr char kMagic[] = "NAMEKEEP JOURNAL";  // 16 bytes without its NUL
constexpr size_t kMagicBytes = 16;
constexpr size_t kHeaderV1Bytes = 56;
constexpr size_t kHeaderBytes = 104;
// In the file these bytes come straight before the sector's old bytes, so a record is 16 bytes
// plus one sector, 528 bytes for sectors of 512.
constexpr size_t kSectorHead = 16;  // offset, old sum, new sum
constexpr size_t kFatRecord = 12;
constexpr size_t kTrailerBytes = 8;
constexpr char kEnd[] = "NKJE";
// The fill at which the buffer is written out, not its capacity: Append makes it larger, so that a
// piece begun just below this mark still fits whole.
constexpr size_t kBufferBytes = 64 * 1024;
// The largest sector a journal may hold: DOS knows no larger one.
constexpr uint32_t kLargestSector = 4096;

// Header field offsets.
constexpr size_t kVersionAt = 16;
constexpr size_t kSectorBytesAt = 20;
constexpr size_t kImageBytesAt = 24;
constexpr size_t kVolumeStartAt = 32;
constexpr size_t kSerialAt = 40;
constexpr size_t kSectorCountAt = 44;
constexpr size_t kFatCountAt = 48;
// The first field past the 56 bytes of version 1, so it and those after it may be read only from
// version 2 on.
constexpr size_t kCompatAt = 56;
constexpr size_t kIncompatAt = 60;
constexpr size_t kIdentityKindAt = 64;
constexpr size_t kIdentityWordsAt = 72;

// Each version other than 1 gets the long header, so a reader must turn away version 0 and later
// versions before it relies on this size.
size_t HeaderBytesOf(uint32_t version) { return version == 1 ? kHeaderV1Bytes : kHeaderBytes; }


// Reads exactly `count` bytes at `at`, feeding them to the running sum.
bool ReadSummed(int fd, uint64_t at, uint8_t* out, size_t count, uint32_t& sum, bool& ended) {
  if (!ReadAll(fd, at, out, count, ended)) return false;
  sum = Checksum(out, count, sum);
  return true;
}

// For version 2 with sectors of 512 bytes, 2 sectors and 3 FAT records: 104 + 2 * 528 + 3 * 12 + 8
// = 1204 bytes. The counts are 64 bits wide so that 32-bit counts from a header cannot wrap the
// products.
uint64_t JournalBytesOf(uint32_t version, uint32_t sectorBytes, uint64_t sectorCount, uint64_t fatCount) {
  return HeaderBytesOf(version) + sectorCount * (kSectorHead + sectorBytes) + fatCount * kFatRecord +
         kTrailerBytes;
}

}  // namespace

uint64_t JournalBytes(uint32_t sectorBytes, uint64_t sectorCount, uint64_t fatCount) {
  return JournalBytesOf(kJournalVersion, sectorBytes, sectorCount, fatCount);
}

uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t seed) { return Crc32(bytes, count, seed); }


// The pending bytes are found by counting back from the end of the buffer, so this must run before
// any other kind of piece is appended and before the buffer is emptied.
void JournalWriter::SumPending() {
  if (unsummed_ == 0) return;
  sum_ = Checksum(buffer_.data() + fill_ - unsummed_, unsummed_, sum_);
  unsummed_ = 0;
}

// Sums first, since resetting the fill would lose track of the pending bytes. When the write
// fails, the fill and the file position stay as they were.
bool JournalWriter::FlushBuffer() {
  SumPending();
  if (fill_ == 0) return true;
  if (!WriteAll(fd_, at_, buffer_.data(), fill_)) return false;
  at_ += fill_;
  fill_ = 0;
  return true;
}

bool JournalWriter::Append(const uint8_t* bytes, size_t count) {
  // Room for a full buffer and the largest piece that follows it.
  if (buffer_.empty()) buffer_.resize(kBufferBytes + kHeaderBytes + kSectorHead + kLargestSector);
  if (fill_ + count > buffer_.size()) {
    if (!FlushBuffer()) return false;
    // A piece larger than the whole buffer goes straight to the file. The flush just before keeps
    // it behind the bytes that were appended earlier.
    if (count > buffer_.size()) {
      if (!WriteAll(fd_, at_, bytes, count)) return false;
      at_ += count;
      return true;
    }
  }
  std::memcpy(buffer_.data() + fill_, bytes, count);
  fill_ += count;
  return true;
}

// The sum depends on the order of the bytes, so FAT records still pending are taken in before this
// piece.
bool JournalWriter::Put(const uint8_t* bytes, size_t count) {
  SumPending();
  sum_ = Checksum(bytes, count, sum_);
  return PutSummed(bytes, count);
}

// After each success fewer than 64 KB stay buffered, which leaves the next header, record head or
// sector of up to 4096 bytes room without a flush inside Append.
bool JournalWriter::PutSummed(const uint8_t* bytes, size_t count) {
  return Append(bytes, count) && (fill_ < kBufferBytes || FlushBuffer());
}

// Must come before any Sector call: it sets the sector size and builds the tables that carry the
// running sum over a sector.
bool JournalWriter::Header(const JournalIdentity& identity, uint32_t sectorCount, uint32_t fatCount) {
  // Zeroed, so the header's unused fields are written as zeros and enter the checksum as such.
  std::array<uint8_t, kHeaderBytes> header{};
  std::memcpy(header.data(), kMagic, kMagicBytes);
  storeLe32(header.data() + kVersionAt, kJournalVersion);
  storeLe32(header.data() + kSectorBytesAt, identity.sectorBytes);
  storeLe64(header.data() + kImageBytesAt, identity.imageBytes);
  storeLe64(header.data() + kVolumeStartAt, identity.volumeStart);
  storeLe32(header.data() + kSerialAt, identity.serial);
  storeLe32(header.data() + kSectorCountAt, sectorCount);
  storeLe32(header.data() + kFatCountAt, fatCount);
  storeLe32(header.data() + kCompatAt, kKnownCompatFeatures);
  storeLe32(header.data() + kIncompatAt, kKnownIncompatFeatures);
  storeLe32(header.data() + kIdentityKindAt, static_cast<uint32_t>(identity.image.kind));
  for (size_t k = 0; k < 3; ++k) storeLe64(header.data() + kIdentityWordsAt + 8 * k, identity.image.words[k]);
  sectorBytes_ = identity.sectorBytes;
  // The checksum is linear: continuing it from `before` over some bytes is
  // their checksum from 0, xored with what those bytes' length of zeros does
  // to `before` (which is linear in it, so a table of each byte of it
  // serves).
  const std::vector<uint8_t> zeros(sectorBytes_, 0);
  const uint32_t fromZero = Checksum(zeros.data(), zeros.size());
  std::array<uint32_t, 32> bit{};
  // What a sector's length of zeros makes of a sum with only bit b set, less the constant part
  // that a sum of 0 gives too.
  for (size_t b = 0; b < bit.size(); ++b) bit[b] = Checksum(zeros.data(), zeros.size(), uint32_t{1} << b) ^ fromZero;
  carry_.assign(4 * 256, 0);
  // Each entry xors together the effects of the bits set in its byte. For part 1 and value 5, bits
  // 0 and 2 are set, so entry 261 is bit[8] ^ bit[10].
  for (size_t part = 0; part < 4; ++part)
    for (uint32_t value = 0; value < 256; ++value)
      for (size_t b = 0; b < 8; ++b)
        if ((value >> b) & 1) carry_[part * 256 + value] ^= bit[part * 8 + b];
  return Put(header.data(), header.size());
}

// The old bytes are run through the checksum once. That result is stored in the head and also
// serves to move the running sum past them.
bool JournalWriter::Sector(uint64_t offset, const uint8_t* oldBytes, uint32_t newSum) {
  std::array<uint8_t, kSectorHead> head{};
  const uint32_t oldSum = Checksum(oldBytes, sectorBytes_);
  storeLe64(head.data(), offset);
  storeLe32(head.data() + 8, oldSum);
  storeLe32(head.data() + 12, newSum);
  if (!Put(head.data(), head.size())) return false;
  // The head must already be in the running sum here, as it comes before the old bytes in the
  // file.
  sum_ = ContinuedOverSector(sum_, oldSum);
  return PutSummed(oldBytes, sectorBytes_);
}

// Each byte of the earlier sum picks one entry from its own table: 0x01020304 takes entries 4, 256
// + 3, 512 + 2 and 768 + 1.
uint32_t JournalWriter::ContinuedOverSector(uint32_t before, uint32_t sum) const {
  return sum ^ carry_[before & 0xFF] ^ carry_[256 + ((before >> 8) & 0xFF)] ^ carry_[512 + ((before >> 16) & 0xFF)] ^
         carry_[768 + (before >> 24)];
}

bool JournalWriter::FatSector(uint64_t offset, uint32_t sum) {
  std::array<uint8_t, kFatRecord> record{};
  storeLe64(record.data(), offset);
  storeLe32(record.data() + 8, sum);
  // Summed with the records after it, at the next flush or other piece.
  if (!Append(record.data(), record.size())) return false;
  // Counted only after the append: a flush inside Append sums what is pending, and must not count
  // a record that is not yet in the buffer.
  unsummed_ += record.size();
  return fill_ < kBufferBytes || FlushBuffer();
}

// The sum is closed before the trailer is appended, as the trailer does not cover itself. The
// flush then writes whatever the buffer still holds.
bool JournalWriter::Trailer() {
  SumPending();
  std::array<uint8_t, kTrailerBytes> trailer{};
  storeLe32(trailer.data(), sum_);
  std::memcpy(trailer.data() + 4, kEnd, 4);
  return Append(trailer.data(), trailer.size()) && FlushBuffer();
}

JournalRead ReadJournal(const std::string& path, Journal& journal) {
  journal = Journal{};
  JournalRead read;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    read.state = errno == ENOENT ? JournalState::Missing : JournalState::Unreadable;
    read.error = errno;
    return read;
  }
  read = ReadJournalFrom(fd, journal);
  close(fd);
  return read;
}

// The journal is filled while the checksum is still being gathered, so after any state but
// Complete it may hold some of the records and must not be used.
JournalRead ReadJournalFrom(int fd, Journal& journal) {
  journal = Journal{};
  JournalRead read;
  const auto failed = [&read](JournalState state, int error = 0) {
    read.state = state;
    read.error = error;
    return read;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return failed(JournalState::Unreadable, errno);
  if (!S_ISREG(st.st_mode)) return failed(JournalState::NotAFile);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint32_t sum = 0;
  // Reads exactly `count` bytes at `at` into the running sum; a read error
  // is told from the file's end, which only a journal cut short meets.
  const auto take = [&](uint64_t at, uint8_t* out, size_t count, JournalState& why) {
    bool ended = false;
    if (ReadSummed(fd, at, out, count, sum, ended)) return true;
    why = ended ? JournalState::Incomplete : JournalState::Unreadable;
    read.error = ended ? 0 : errno;
    return false;
  };
  std::array<uint8_t, kHeaderBytes> header{};
  JournalState why = JournalState::Incomplete;
  // 24 bytes hold the magic, the version and the sector size. A shorter file cannot be told to be
  // a journal.
  if (size < kMagicBytes + 8) return failed(JournalState::Foreign);
  if (!take(0, header.data(), kMagicBytes + 8, why)) return failed(why, read.error);
  if (std::memcmp(header.data(), kMagic, kMagicBytes) != 0) return failed(JournalState::Foreign);
  read.version = loadLe32(header.data() + kVersionAt);
  // Judged before any length or checksum, because a later version may lay out the rest
  // differently.
  if (read.version > kJournalVersion) return failed(JournalState::Newer);
  if (read.version == 0) return failed(JournalState::Incomplete);
  const size_t headerBytes = HeaderBytesOf(read.version);
  if (size < headerBytes + kTrailerBytes) return failed(JournalState::Incomplete);
  // Reads on from byte 24, so the running sum covers the header once and in order: 32 more bytes
  // for version 1, 80 for version 2.
  if (!take(kMagicBytes + 8, header.data() + kMagicBytes + 8, headerBytes - kMagicBytes - 8, why))
    return failed(why, read.error);
  JournalIdentity& id = journal.identity;
  id.sectorBytes = loadLe32(header.data() + kSectorBytesAt);
  id.imageBytes = loadLe64(header.data() + kImageBytesAt);
  id.volumeStart = loadLe64(header.data() + kVolumeStartAt);
  id.serial = loadLe32(header.data() + kSerialAt);
  if (read.version >= 2) {
    // An incompatible feature this program does not know: a later
    // program's journal, whatever the rest reads as.
    if ((loadLe32(header.data() + kIncompatAt) & ~kKnownIncompatFeatures) != 0) return failed(JournalState::Newer);
    id.image.kind = static_cast<IdentityKind>(loadLe32(header.data() + kIdentityKindAt));
    for (size_t k = 0; k < 3; ++k) id.image.words[k] = loadLe64(header.data() + kIdentityWordsAt + 8 * k);
  }
  const uint32_t sectorCount = loadLe32(header.data() + kSectorCountAt);
  const uint32_t fatCount = loadLe32(header.data() + kFatCountAt);
  // The length must match exactly, so a file with extra bytes at its end is refused just like a
  // short one. This also bounds the memory reserved for the counts below.
  if (id.sectorBytes < 128 || id.sectorBytes > kLargestSector ||
      JournalBytesOf(read.version, id.sectorBytes, sectorCount, fatCount) != size)
    return failed(JournalState::Incomplete);
  // The counts are bounded by the file's own length, checked above.
  std::vector<uint8_t> bytes(kSectorHead + id.sectorBytes);
  uint64_t at = headerBytes;
  journal.sectors.reserve(sectorCount);
  for (uint32_t k = 0; k < sectorCount; ++k) {
    // Head and old bytes are read together because the checksum needs both. Only the head's fields
    // and the place of the old bytes are kept.
    if (!take(at, bytes.data(), bytes.size(), why)) return failed(why, read.error);
    JournalSector sector;
    sector.offset = loadLe64(bytes.data());
    sector.oldSum = loadLe32(bytes.data() + 8);
    sector.newSum = loadLe32(bytes.data() + 12);
    sector.oldAt = at + kSectorHead;
    journal.sectors.push_back(sector);
    at += bytes.size();
  }
  journal.fat.reserve(fatCount);
  for (uint32_t k = 0; k < fatCount; ++k) {
    // The sector buffer is reused; with sectors of at least 128 bytes it is always larger than a
    // FAT record.
    if (!take(at, bytes.data(), kFatRecord, why)) return failed(why, read.error);
    journal.fat.push_back(JournalFatSector{loadLe64(bytes.data()), loadLe32(bytes.data() + 8)});
    at += kFatRecord;
  }
  std::array<uint8_t, kTrailerBytes> trailer{};
  bool ended = false;
  // Read without the running sum, which must stop at the byte before the trailer to match the
  // value stored there.
  if (!ReadAll(fd, at, trailer.data(), trailer.size(), ended))
    return failed(ended ? JournalState::Incomplete : JournalState::Unreadable, ended ? 0 : errno);
  if (loadLe32(trailer.data()) != sum || std::memcmp(trailer.data() + 4, kEnd, 4) != 0)
    return failed(JournalState::Incomplete);
  read.state = JournalState::Complete;
  return read;
}

// Checks the bytes again as they are read, since the file may have changed since the journal was
// read. False means a failed read or a wrong checksum, and `out` may then be partly or wholly
// overwritten. `sectorBytes` must be the size in the journal's identity.
bool ReadOldBytes(int journalFd, const JournalSector& sector, uint32_t sectorBytes, uint8_t* out) {
  bool ended = false;
  return ReadAll(journalFd, sector.oldAt, out, sectorBytes, ended) &&
         Checksum(out, sectorBytes) == sector.oldSum;
}

}  // namespace nk::host
