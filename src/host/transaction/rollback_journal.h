// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal of a commit: what an image held before a commit
// wrote it, so that an interrupted or failed commit can be undone and a
// committed one can be undone on request.
//
// Layout (all numbers little-endian):
//   header   104 bytes: "NAMEKEEP JOURNAL", version 2 (u32), bytes per
//            sector (u32), image size (u64), volume offset (u64), volume
//            serial number (u32), sector count N (u32), FAT sector count F
//            (u32), 0 (u32), compatible features (u32), incompatible
//            features (u32), the image's identity: its kind (u32), 0 (u32),
//            three words (u64 each, see ImageIdentity), 0 (u64)
//   N times: image offset of the sector (u64), checksum of its old bytes
//            (u32), checksum of its new bytes (u32), the old bytes
//   F times: image offset of a FAT sector (u64), checksum of its bytes as
//            the commit leaves them (u32)
//   trailer: checksum of everything before (u32), "NKJE"
// Version 1, the format before, has the first 56 bytes of this header alone
// and no identity; it is still read. The magic and the version stay where
// they are in every version, so that a journal of a later version is told
// from a damaged one and kept. A reader that meets an incompatible feature
// it does not know keeps the journal as one of a later version; compatible
// features it does not know it passes over.
// A journal is complete when its length is the one its header gives and its
// trailer's checksum holds; only then may it be trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nk::host {

// CRC-32 (the polynomial of zip and PNG), continued from `seed`.
uint32_t Checksum(const uint8_t* bytes, size_t count, uint32_t seed = 0);

// Which file or disk a journal belongs to.
enum class IdentityKind : uint32_t {
  None = 0,  // a journal of version 1: known by its place, serial and size only
  File = 1,  // an image file, or the backing file of a loop device: device, inode, file system id
  Disk = 2,  // a block device: the checksum of its first sector, its size
};

struct ImageIdentity {
  IdentityKind kind = IdentityKind::None;
  uint64_t words[3] = {0, 0, 0};
};

struct JournalIdentity {
  uint32_t sectorBytes = 0;
  uint64_t imageBytes = 0;
  uint64_t volumeStart = 0;
  uint32_t serial = 0;
  ImageIdentity image;
};

// The version this program writes, and the features it knows.
constexpr uint32_t kJournalVersion = 2;
constexpr uint32_t kKnownCompatFeatures = 0;
constexpr uint32_t kKnownIncompatFeatures = 0;

struct JournalSector {
  uint64_t offset = 0;  // in the image
  uint32_t oldSum = 0;
  uint32_t newSum = 0;
  uint64_t oldAt = 0;  // where the old bytes lie in the journal file
};

struct JournalFatSector {
  uint64_t offset = 0;
  uint32_t sum = 0;
};

struct Journal {
  JournalIdentity identity;
  std::vector<JournalSector> sectors;
  std::vector<JournalFatSector> fat;
};

// The size of a complete journal.
uint64_t JournalBytes(uint32_t sectorBytes, uint64_t sectorCount, uint64_t fatCount);

// Writes a journal through one open file, in order: header, sectors, FAT
// sums, trailer. Each call is false with errno set when the write failed.
class JournalWriter {
 public:
  explicit JournalWriter(int fd) : fd_(fd) {}
  bool Header(const JournalIdentity& identity, uint32_t sectorCount, uint32_t fatCount);
  bool Sector(uint64_t offset, const uint8_t* oldBytes, uint32_t newSum);
  bool FatSector(uint64_t offset, uint32_t sum);
  bool Trailer();

 private:
  bool Put(const uint8_t* bytes, size_t count);
  // As Put, for bytes already taken into the running sum.
  bool PutSummed(const uint8_t* bytes, size_t count);
  bool FlushBuffer();
  // Takes the buffer's bytes that are not yet in the running sum into it.
  void SumPending();
  // The bytes to the buffer, with no flush unless they do not fit.
  bool Append(const uint8_t* bytes, size_t count);
  // The running sum continued over a sector whose own checksum is `sum`:
  // the sum before it carried over a sector's length, with no second pass
  // over its bytes.
  uint32_t ContinuedOverSector(uint32_t before, uint32_t sum) const;

  int fd_;
  uint32_t sum_ = 0;
  // What a sector's length of bytes does to the sum before them, a byte of
  // it at a time (four tables of 256), made by Header.
  std::vector<uint32_t> carry_;
  uint32_t sectorBytes_ = 0;
  uint64_t at_ = 0;
  std::vector<uint8_t> buffer_;  // made at the first byte
  size_t fill_ = 0;              // the bytes of it in use
  // The last bytes of the buffer that are not yet in the running sum: the
  // FAT records are summed a buffer at a time rather than 12 bytes at a
  // time (the sum over the same bytes in the same order is the same).
  size_t unsummed_ = 0;
};

enum class JournalState {
  Missing,     // no file of that name
  NotAFile,    // a folder, a FIFO, a device ...: nothing a journal can be
  Unreadable,  // opening or reading it failed (errno in `error`): it may still be needed
  Foreign,     // no journal at all (another file that happens to bear such a name)
  Incomplete,  // read to its end, it fails its length or checksum: cut short while written
  Newer,       // of a later version or with an incompatible feature unknown here
  Complete,
};

struct JournalRead {
  JournalState state = JournalState::Missing;
  int error = 0;         // for Unreadable
  uint32_t version = 0;  // for Newer and Complete
};

// Reads the journal at `path` (its old bytes stay in the file; `oldAt`
// says where). Complete only when it passes every check above. The file is
// opened without waiting (a FIFO never blocks the read) and must be a
// regular file.
JournalRead ReadJournal(const std::string& path, Journal& journal);
// The same through an open descriptor of the journal.
JournalRead ReadJournalFrom(int fd, Journal& journal);

// The old bytes of one journaled sector.
bool ReadOldBytes(int journalFd, const JournalSector& sector, uint32_t sectorBytes, uint8_t* out);

}  // namespace nk::host
