// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal's file: what the writer puts down the reader gives
// back, and a journal cut short or changed anywhere is not complete.
#include "host/transaction/rollback_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/transaction/journal_place.h"

namespace nk::test {
namespace {

std::string WriteJournal(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  host::JournalWriter writer(fd);
  host::JournalIdentity id;
  id.sectorBytes = 512;
  id.imageBytes = 1474560;
  id.volumeStart = 0;
  id.serial = 0x1234ABCD;
  std::vector<uint8_t> old(512, 0x11);
  EXPECT_TRUE(writer.Header(id, 300, 2));
  for (uint32_t k = 0; k < 300; ++k) {
    old[0] = static_cast<uint8_t>(k);
    EXPECT_TRUE(writer.Sector(512 * (33 + k), old.data(), 0xC0DE0000 + k));
  }
  EXPECT_TRUE(writer.FatSector(512, 0xAAAA));
  EXPECT_TRUE(writer.FatSector(1024, 0xBBBB));
  EXPECT_TRUE(writer.Trailer());
  close(fd);
  return ReadHostFile(path);
}

TEST(RollbackJournal, WhatIsWrittenIsReadBack) {
  TempDir dir;
  const std::string path = dir.File("j");
  const std::string bytes = WriteJournal(path);
  EXPECT_EQ(bytes.size(), host::JournalBytes(512, 300, 2));
  host::Journal journal;
  ASSERT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Complete);
  EXPECT_EQ(journal.identity.serial, 0x1234ABCDu);
  EXPECT_EQ(journal.identity.imageBytes, 1474560u);
  ASSERT_EQ(journal.sectors.size(), 300u);
  EXPECT_EQ(journal.sectors[7].offset, 512u * 40);
  EXPECT_EQ(journal.sectors[7].newSum, 0xC0DE0007u);
  ASSERT_EQ(journal.fat.size(), 2u);
  EXPECT_EQ(journal.fat[1].sum, 0xBBBBu);
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> old(512);
  ASSERT_TRUE(host::ReadOldBytes(fd, journal.sectors[7], 512, old.data()));
  EXPECT_EQ(old[0], 7);
  EXPECT_EQ(old[1], 0x11);
  close(fd);
  EXPECT_EQ(host::ReadJournal(dir.File("none"), journal).state, host::JournalState::Missing);
}

TEST(RollbackJournal, ACutOrChangedJournalIsIncomplete) {
  TempDir dir;
  const std::string path = dir.File("j");
  const std::string bytes = WriteJournal(path);
  host::Journal journal;
  // Too short to hold the magic and the version, or without the magic: no
  // journal at all (in a journal's own place a commit cut short at once).
  for (size_t cut : {size_t{0}, size_t{10}}) {
    WriteHostFile(path, bytes.substr(0, cut));
    EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Foreign) << cut;
  }
  for (size_t cut : {size_t{56}, size_t{104}, bytes.size() / 2, bytes.size() - 1}) {
    WriteHostFile(path, bytes.substr(0, cut));
    EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Incomplete) << cut;
  }
  for (size_t at : {size_t{20}, size_t{68}, size_t{80}, size_t{5000}, bytes.size() - 20, bytes.size() - 2}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteHostFile(path, changed);
    EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Incomplete) << at;
  }
  std::string noMagic = bytes;
  noMagic[3] = static_cast<char>(noMagic[3] ^ 0x01);
  WriteHostFile(path, noMagic);
  EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Foreign);
  WriteHostFile(path, bytes + "x");
  EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Incomplete);
}

// However the pieces fall on the writer's buffer (FAT records are summed
// a buffer at a time, sectors as they come), the trailer holds the checksum
// of every byte before it, and the reader finds the journal complete.
TEST(RollbackJournal, TheTrailerSumsEveryByteBeforeIt) {
  struct Case {
    uint32_t sectors;
    uint32_t fatRecords;
  };
  const std::vector<Case> cases = {{0, 0}, {0, 2}, {3, 5461}, {3, 5462}, {300, 20000}, {1, 70000}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + " sectors, " + std::to_string(c.fatRecords) + " FAT records");
    const std::string path = dir.File("j");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    host::JournalWriter writer(fd);
    host::JournalIdentity id;
    id.sectorBytes = 512;
    id.imageBytes = 1u << 30;
    std::vector<uint8_t> old(512, 0x5C);
    ASSERT_TRUE(writer.Header(id, c.sectors, c.fatRecords));
    for (uint32_t k = 0; k < c.sectors; ++k) {
      old[k % 512] = static_cast<uint8_t>(k);
      ASSERT_TRUE(writer.Sector(512 * (100 + uint64_t{k}), old.data(), k * 7));
    }
    for (uint32_t k = 0; k < c.fatRecords; ++k) ASSERT_TRUE(writer.FatSector(512 * (32 + uint64_t{k}), k * 2654435761u));
    ASSERT_TRUE(writer.Trailer());
    close(fd);
    const std::string bytes = ReadHostFile(path);
    ASSERT_EQ(bytes.size(), host::JournalBytes(512, c.sectors, c.fatRecords));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t summed = bytes.size() - 8;
    const uint32_t trailer = uint32_t{data[summed]} | uint32_t{data[summed + 1]} << 8 |
                             uint32_t{data[summed + 2]} << 16 | uint32_t{data[summed + 3]} << 24;
    EXPECT_EQ(trailer, host::Checksum(data, summed));
    host::Journal journal;
    ASSERT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Complete);
    ASSERT_EQ(journal.fat.size(), c.fatRecords);
    if (c.fatRecords > 0) {
      EXPECT_EQ(journal.fat.back().sum, (c.fatRecords - 1) * 2654435761u);
    }
  }
}

TEST(RollbackJournal, ChecksumIsCrc32) {
  const std::string text = "123456789";
  EXPECT_EQ(host::Checksum(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

// Beside an image file whose folder can be written; for a block device in
// the state folder, named after the serial number and the size.
TEST(JournalPlace, BesideTheImageOrInTheStateFolder) {
  TempDir dir;
  const std::string image = dir.File("disk.img");
  WriteHostFile(image, "x");
  host::JournalTarget target{image, false, 0x1A2B3C4D, 16777216, {}};
  target.identity.kind = host::IdentityKind::File;
  target.identity.words[0] = 0x803;
  target.identity.words[1] = 1234;
  EXPECT_EQ(host::JournalPathFor(target), image + "-journal");
  setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
  target.blockDevice = true;
  EXPECT_EQ(host::JournalPathFor(target), dir.File("state") + "/namekeep/file-803-1234-journal");
  std::vector<std::string> unseen;
  const std::vector<host::JournalPlace> places = host::JournalCandidates(target, unseen);
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front().path, host::JournalPathFor(target));
  // The former format's name after the serial number and the size is
  // looked for too.
  bool legacy = false;
  for (const host::JournalPlace& place : places)
    legacy = legacy || place.path == dir.File("state") + "/namekeep/1A2B-3C4D-16777216-journal";
  EXPECT_TRUE(legacy);
  target.blockDevice = false;
  EXPECT_EQ(host::JournalCandidates(target, unseen).front().path, image + "-journal");
  // A name too long for the suffix: the journal goes to the state folder.
  const std::string longName = dir.File(std::string(250, 'n'));
  WriteHostFile(longName, "x");
  EXPECT_EQ(host::JournalPathFor(host::JournalTarget{longName, false, 0, 1, target.identity}),
            dir.File("state") + "/namekeep/file-803-1234-journal");
  // A relative XDG_STATE_HOME is no state folder.
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(host::StateFolder(), geteuid() == 0 ? std::string("/var/lib/namekeep")
                                                : std::string(getenv("HOME")) + "/.local/state/namekeep");
  unsetenv("XDG_STATE_HOME");
  // Through a symbolic link, beside the file itself.
  const std::string link = dir.File("link.img");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  EXPECT_EQ(host::JournalPathFor(host::JournalTarget{link, false, 0, 1, target.identity}), image + "-journal");
}

// A journal of a later format is told from a damaged one, whatever its
// checksum and its incompatible features say; one of the former format (no
// identity, a 56-byte header) is still read; a FIFO is no journal and
// never blocks the read.
TEST(RollbackJournal, LaterFormatsAreKeptAndTheFormerOneIsRead) {
  TempDir dir;
  const std::string path = dir.File("j");
  const std::string bytes = WriteJournal(path);
  host::Journal journal;
  std::string later = bytes;
  later[16] = 3;
  later[bytes.size() / 2] ^= 0x40;
  WriteHostFile(path, later);
  host::JournalRead read = host::ReadJournal(path, journal);
  EXPECT_EQ(read.state, host::JournalState::Newer);
  EXPECT_EQ(read.version, 3u);
  std::string incompatible = bytes;
  incompatible[60] = 0x01;
  WriteHostFile(path, incompatible);
  EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Newer);
  std::string compatible = bytes;
  compatible[56] = 0x01;
  WriteHostFile(path, compatible);
  EXPECT_EQ(host::ReadJournal(path, journal).state, host::JournalState::Incomplete) << "the checksum covers it";

  // The former format: the first 56 bytes of the header, then the same records.
  std::string former = bytes.substr(0, 56) + bytes.substr(104, bytes.size() - 104 - 8);
  former[16] = 1;
  const uint32_t sum = host::Checksum(reinterpret_cast<const uint8_t*>(former.data()), former.size());
  for (int k = 0; k < 4; ++k) former.push_back(static_cast<char>(sum >> (8 * k)));
  former += "NKJE";
  WriteHostFile(path, former);
  read = host::ReadJournal(path, journal);
  EXPECT_EQ(read.state, host::JournalState::Complete);
  EXPECT_EQ(read.version, 1u);
  EXPECT_EQ(journal.identity.image.kind, host::IdentityKind::None);
  EXPECT_EQ(journal.sectors.size(), 300u);
  EXPECT_EQ(journal.sectors[7].offset, 512u * 40);

  const std::string fifo = dir.File("fifo-journal");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(host::ReadJournal(fifo, journal).state, host::JournalState::NotAFile);
  EXPECT_EQ(host::ReadJournal(dir.path(), journal).state, host::JournalState::NotAFile);
}

}  // namespace
}  // namespace nk::test
