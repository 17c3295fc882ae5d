// SPDX-License-Identifier: GPL-3.0-or-later
// The record index behind FindBackupRecord against a plain scan from the
// file's start for every lookup: over a table of backup files, sound and
// damaged, and a run of lookups for each, both give the same answers, entry
// counts, stream positions and statuses, read the same entries, and end the
// run at the same lookup with the same message. The index also runs with a
// record limit that stops its growth early, as a failed allocation does.
#include "backup/record_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backup/backup_stream.h"
#include "backup_file_writer.h"
#include "fake_dos.h"
#include "support/debug_log.h"
#include "support/fatal_exit.h"
#include "support/le.h"
#include "support/text_format.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"

namespace nk {
namespace {

using namespace nk::test;

// The lookup as a scan from offset 0, written out here step by step.
bool RescanLookup(BackupStream& stream, const std::string& path, uint16_t& entryCount) {
  entryCount = 0;
  int64_t next = 0;
  const int32_t size = stream.GetSize();
  while (next < size) {
    stream.Seek(static_cast<int32_t>(next));
    const std::optional<std::string> recordPath = stream.ReadString();
    if (!recordPath)
      FatalExit(85, "Error " + HexWord(static_cast<uint16_t>(stream.status)) + "," +
                        HexWord(stream.errorInfo) + " reading backup file");
    uint8_t count[2];
    stream.Read(count, 2);
    next += 1 + static_cast<int64_t>(recordPath->size()) + 2 + int64_t{loadLe16(count)} * 32;
    if (*recordPath == path) {
      entryCount = loadLe16(count);
      return true;
    }
  }
  return false;
}

// What one lookup did, and what the walk then read from the stream.
struct Outcome {
  bool ended = false;  // the lookup ended the run
  int exitCode = 0;
  std::string message;
  bool found = false;
  uint16_t count = 0;
  uint32_t position = 0;
  int16_t status = 0;
  uint16_t errorInfo = 0;
  std::vector<uint8_t> entries;  // the record's entries as the restore reads them

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (o.ended) return out << "ended " << o.exitCode << " " << o.message;
  return out << (o.found ? "found " : "none ") << o.count << " at " << o.position << " status "
             << o.status << "," << o.errorInfo << " entries " << o.entries.size();
}

template <typename Lookup>
Outcome LookUp(FakeDos& dos, BackupStream& stream, const std::string& path, Lookup lookup) {
  Outcome o;
  dos.err.clear();
  try {
    o.found = lookup(stream, path, o.count);
  } catch (const RunEnded& end) {
    o.ended = true;
    o.exitCode = end.code;
    o.message = dos.err;
    return o;
  }
  o.position = stream.Position();
  if (o.found) {
    o.entries.assign(size_t{o.count} * 32, 0xAA);
    ReadBlock(stream, o.entries.data(), static_cast<int32_t>(o.entries.size()));
  }
  o.status = stream.status;
  o.errorInfo = stream.errorInfo;
  return o;
}

struct FileCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::string> lookups;
};

// Two paths whose hashes in the index are equal, found by trying names.
std::pair<std::string, std::string> PathsOfOneHash() {
  std::unordered_map<uint32_t, std::string> seen;
  seen.reserve(1 << 17);
  for (int n = 0;; ++n) {
    std::string path = "\\D" + std::to_string(n) + "\\";
    const auto [it, added] = seen.emplace(RecordIndex::HashOf(path), path);
    if (!added) return {it->second, path};
  }
}

std::vector<FileCase> Cases() {
  const Entries a = Group("A long name", ShortEntry("A.TXT"));
  const Entries b = Group("Another rather longer name", ShortEntry("B.TXT"));
  const Entries c = Concat({a, b, Group("third", ShortEntry("C"))});
  const BackupFileWriter sound = BackupFileWriter()
                                     .Record("\\", a)
                                     .Record("\\ONE\\", b)
                                     .Record("\\ONE\\TWO\\")
                                     .Record("\\ONE\\TWO\\SIX\\", c)
                                     .Record("\\THREE\\", a)
                                     .Record("\\FOUR\\", Concat({b, a}));
  const std::vector<std::string> soundWalk = {"\\",          "\\ONE\\", "\\ONE\\TWO\\", "\\ONE\\TWO\\SIX\\",
                                              "\\THREE\\",   "\\FOUR\\"};
  std::vector<std::string> mixed = {"\\FOUR\\", "\\", "\\NONE\\", "\\ONE\\", "\\one\\", "\\FOUR\\",
                                    "\\THREE\\", "\\ONE\\TWO\\SIX\\", "\\NONE\\", "\\", "\\ONE\\TWO\\"};

  const BackupFileWriter duplicates = BackupFileWriter()
                                          .Record("\\")
                                          .Record("\\D\\", a)
                                          .Record("\\E\\", b)
                                          .Record("\\D\\", c)
                                          .Record("\\E\\")
                                          .Record("\\F\\", a);

  const BackupFileWriter damagedMiddle =
      BackupFileWriter().Record("\\", a).Record("\\ONE\\", b).Bytes({0x00, 0x00, 0x00}).Record("\\TWO\\", c);

  // A count that leads into the middle of the next record: the scan reads a
  // header made of entry bytes there.
  const BackupFileWriter misframed =
      BackupFileWriter().Record("\\", a).RawRecord("\\X\\", 1, {}).Record("\\Y\\", b).Record("\\Z\\");

  const BackupFileWriter head = BackupFileWriter().Record("\\", a).Record("\\ONE\\", b);
  const size_t headBytes = head.bytes().size();
  BackupFileWriter withLast = head;
  withLast.Record("\\ONE\\LAST\\", c);
  const size_t pathBytes = std::string("\\ONE\\LAST\\").size();
  const std::vector<std::string> cutWalk = {"\\",          "\\ONE\\LAST\\", "\\",     "\\ONE\\",
                                            "\\ONE\\LAST\\", "\\NONE\\",      "\\ONE\\"};
  const std::vector<std::string> cutMissing = {"\\ONE\\", "\\NONE\\", "\\", "\\NONE\\", "\\ONE\\LAST\\",
                                               "\\", "\\ONE\\"};

  std::vector<FileCase> cases = {
      {"sound in walk order", sound.bytes(), soundWalk},
      {"sound in any order", sound.bytes(), mixed},
      {"duplicate paths", duplicates.bytes(), {"\\E\\", "\\D\\", "\\F\\", "\\E\\", "\\D\\", "\\G\\", "\\"}},
      {"damaged header in the middle, looked up before it", damagedMiddle.bytes(),
       {"\\", "\\ONE\\", "\\", "\\ONE\\", "\\TWO\\", "\\"}},
      {"damaged header in the middle, met at once", damagedMiddle.bytes(), {"\\NONE\\", "\\"}},
      {"misframed count", misframed.bytes(), {"\\", "\\X\\", "\\X\\", "\\Y\\", "\\Z\\"}},
      {"cut inside its path", withLast.CutTo(headBytes + 1 + 4), cutWalk},
      {"cut inside its path, looked up elsewhere", withLast.CutTo(headBytes + 1 + 4), cutMissing},
      {"cut after its length byte", withLast.CutTo(headBytes + 1), cutWalk},
      {"cut inside its count", withLast.CutTo(headBytes + 1 + pathBytes + 1), cutWalk},
      {"cut inside its count, looked up elsewhere", withLast.CutTo(headBytes + 1 + pathBytes + 1),
       cutMissing},
      {"cut inside its entries", withLast.CutTo(withLast.bytes().size() - 40), cutWalk},
      {"cut inside its entries, looked up elsewhere", withLast.CutTo(withLast.bytes().size() - 40),
       cutMissing},
      {"zero length", {}, {"\\", "\\ONE\\", "\\"}},
  };
  // Two paths of one hash: the second is told from the first by its path.
  static const std::pair<std::string, std::string> oneHash = PathsOfOneHash();
  const auto& [first, second] = oneHash;
  cases.push_back({"two paths of one hash",
                   BackupFileWriter().Record("\\").Record(first, a).Record("\\X\\").Record(second, b).bytes(),
                   {"\\X\\", second, first, second, "\\", first}});
  cases.push_back({"two paths of one hash, the second looked up first",
                   BackupFileWriter().Record(first, a).Record(second, b).Record("\\Y\\").bytes(),
                   {"\\Y\\", second, first, "\\NONE\\", second}});
  // A file longer than several buffer loads, looked up backwards and forwards.
  BackupFileWriter large;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "\\DIR" + std::to_string(i) + "\\";
    large.Record(path, i % 3 == 0 ? c : a);
    paths.push_back(path);
  }
  std::vector<std::string> scattered;
  for (int i = 0; i < 300; i += 7) scattered.push_back(paths[static_cast<size_t>((i * 37) % 300)]);
  scattered.push_back("\\MISSING\\");
  for (int i = 299; i >= 0; i -= 13) scattered.push_back(paths[static_cast<size_t>(i)]);
  cases.push_back({"many records", large.bytes(), scattered});
  return cases;
}

class RecordIndexTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { ResetProgramValues(&dos_); }
  FakeDos dos_;
};

TEST_P(RecordIndexTest, GivesWhatAScanFromTheStartGivesForEveryLookup) {
  for (const FileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    dos_.AddFile("BACKUP.LFN", c.bytes);
    BackupStream indexed;
    BackupStream rescanned;
    indexed.OpenForReading("BACKUP.LFN");
    rescanned.OpenForReading("BACKUP.LFN");
    ASSERT_EQ(indexed.status, StreamOk);
    ASSERT_EQ(rescanned.status, StreamOk);
    indexed.recordIndex().SetRecordLimit(GetParam());
    for (size_t i = 0; i < c.lookups.size(); ++i) {
      SCOPED_TRACE("lookup " + std::to_string(i) + " of " + c.lookups[i]);
      const Outcome expected = LookUp(dos_, rescanned, c.lookups[i], RescanLookup);
      const Outcome got = LookUp(dos_, indexed, c.lookups[i], FindBackupRecord);
      EXPECT_EQ(got, expected);
      if (expected.ended || got.ended) break;  // the run ends at that lookup
    }
    indexed.Close();
    rescanned.Close();
  }
}

// No limit; an index that can take no record, one or three (every lookup
// beyond them scans on from where the index stopped).
INSTANTIATE_TEST_SUITE_P(RecordLimits, RecordIndexTest, ::testing::Values(SIZE_MAX, 0, 1, 3));

TEST(RecordIndex, ReadsTheFileOnceForLookupsInFileOrder) {
  FakeDos dos;
  ResetProgramValues(&dos);
  BackupFileWriter file;
  std::vector<std::string> paths;
  for (int i = 0; i < 2000; ++i) {
    paths.push_back("\\D" + std::to_string(i) + "\\");
    file.Record(paths.back(), Group("name " + std::to_string(i), ShortEntry("N.TXT")));
  }
  dos.AddFile("BACKUP.LFN", file.bytes());
  BackupStream stream;
  stream.OpenForReading("BACKUP.LFN");
  uint16_t count = 0;
  for (const std::string& path : paths) {
    ASSERT_TRUE(FindBackupRecord(stream, path, count));
    std::vector<uint8_t> entries(size_t{count} * 32);
    ReadBlock(stream, entries.data(), static_cast<int32_t>(entries.size()));
  }
  // Every record was passed once: the index holds them all, and a lookup of
  // the first finds it without scanning the rest again.
  EXPECT_EQ(stream.recordIndex().Scanned(), static_cast<int64_t>(file.bytes().size()));
  EXPECT_TRUE(FindBackupRecord(stream, paths.front(), count));
  EXPECT_EQ(stream.Position(), 1u + paths.front().size() + 2);
  stream.Close();
}

}  // namespace
}  // namespace nk
