// SPDX-License-Identifier: GPL-3.0-or-later
// The rollback journal's file: what the writer puts down the reader gives
// back, and a journal cut short or changed anywhere is not complete.
#include "host/transaction/rollback_journal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
  ASSERT_EQ(host::ReadJournal(path, journal), host::JournalState::Complete);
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
  EXPECT_EQ(host::ReadJournal(dir.File("none"), journal), host::JournalState::Missing);
}

TEST(RollbackJournal, ACutOrChangedJournalIsIncomplete) {
  TempDir dir;
  const std::string path = dir.File("j");
  const std::string bytes = WriteJournal(path);
  host::Journal journal;
  for (size_t cut : {size_t{0}, size_t{10}, size_t{56}, bytes.size() / 2, bytes.size() - 1}) {
    WriteHostFile(path, bytes.substr(0, cut));
    EXPECT_EQ(host::ReadJournal(path, journal), host::JournalState::Incomplete) << cut;
  }
  for (size_t at : {size_t{3}, size_t{20}, size_t{60}, size_t{5000}, bytes.size() - 20, bytes.size() - 2}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    WriteHostFile(path, changed);
    EXPECT_EQ(host::ReadJournal(path, journal), host::JournalState::Incomplete) << at;
  }
  WriteHostFile(path, bytes + "x");
  EXPECT_EQ(host::ReadJournal(path, journal), host::JournalState::Incomplete);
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
  host::JournalTarget target{image, false, 0x1A2B3C4D, 16777216};
  EXPECT_EQ(host::JournalPathFor(target), image + "-journal");
  setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
  target.blockDevice = true;
  EXPECT_EQ(host::JournalPathFor(target), dir.File("state") + "/namekeep/1A2B-3C4D-16777216-journal");
  EXPECT_EQ(host::JournalCandidates(target), (std::vector<std::string>{host::JournalPathFor(target)}));
  target.blockDevice = false;
  EXPECT_EQ(host::JournalCandidates(target).size(), 2u);
  // A relative XDG_STATE_HOME is no state folder.
  setenv("XDG_STATE_HOME", "relative", 1);
  EXPECT_EQ(host::StateFolder(), geteuid() == 0 ? std::string("/var/lib/namekeep")
                                                : std::string(getenv("HOME")) + "/.local/state/namekeep");
  unsetenv("XDG_STATE_HOME");
  // Through a symbolic link, beside the file itself.
  const std::string link = dir.File("link.img");
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  EXPECT_EQ(host::JournalPathFor(host::JournalTarget{link, false, 0, 1}), image + "-journal");
}

}  // namespace
}  // namespace nk::test
