/*
 * Gives the tests a DOS machine in memory: disk images become fake drives, while the backup file
 * and the log are kept as files on a separate host drive. UseArena comes first, because it
 * replaces the fake DOS and resets the program's values that the other methods then set. After
 * that a test mounts a disk, sets the start path and perhaps a backup file, and runs one mode or
 * the whole program, getting an exit code back. The free functions at the end copy 32-byte entries
 * between vectors, arena images and kit images, so that tests can compare them whole.
 */
#include "restore_fixture_test.h"

#include <fstream>
#include <iterator>

#include "app/dos_reporter.h"
#include "support/debug_log.h"
#include "app/driver.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"

namespace nk::test {

namespace {

constexpr char kHostDrive = 'H';
constexpr const char* kBackupPath = "H:\\BACKUP.LFN";
constexpr const char* kLogPath = "H:\\RUN.LOG";
// "07 Mar 14:05:09 " in front of every log line.
constexpr size_t kStampChars = 16;

// Rounds down, and gives 0 for 0 as well as for 1; 8 gives 3.
uint8_t Log2(uint32_t v) {
  uint8_t n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

void RunFixture::UseArena(size_t bytes) {
  dos_ = std::make_unique<FakeDos>(bytes);
  ResetProgramValues(dos_.get());
  UseDosTexts();
  // Drives count from 0 here, so H is 7.
  dos_->currentDrive = kHostDrive - 'A';
  Program().dos7Kernel = true;
  // The driver holds the drive at level 2 during a mode run.
  Program().lockLevel = 2;
}

// Works out the volume's layout from the boot sector and fills in what DOS would report about the
// drive. The FAT size is read from the 16-bit field, which fits FAT12 and FAT16. Bytes per sector
// and sectors per cluster are divisors below and must not be 0.
void RunFixture::Mount(const std::vector<uint8_t>& image, char letter) {
  const uint8_t* boot = image.data();
  const uint16_t bytesPerSector = loadLe16(boot + 11);
  const uint8_t sectorsPerCluster = boot[13];
  const uint16_t reserved = loadLe16(boot + 14);
  const uint8_t fats = boot[16];
  const uint16_t rootEntries = loadLe16(boot + 17);
  const uint16_t total16 = loadLe16(boot + 19);
  const uint8_t media = boot[21];
  const uint16_t perFat = loadLe16(boot + 22);
  // A volume too large for the 16-bit sector count has 0 there and its count in the 32-bit field
  // at offset 32.
  const uint32_t total = total16 != 0 ? total16 : loadLe32(boot + 32);
  // Rounded up to whole sectors. On a 1.44 MB floppy 224 entries take 14 sectors; after 1 reserved
  // sector and 2 FATs of 9 the root starts at 19, the data at 33, and 2880 - 33 leaves 2847
  // clusters.
  const uint32_t rootSectors = (rootEntries * 32u + bytesPerSector - 1) / bytesPerSector;
  const uint32_t firstRoot = reserved + fats * perFat;
  const uint32_t firstData = firstRoot + rootSectors;
  const uint32_t clusters = (total - firstData) / sectorsPerCluster;

  FakeDrive drive;
  drive.sectors = image;
  drive.bytesPerSector = bytesPerSector;
  drive.diskFree.ax = sectorsPerCluster;
  // Reports no free clusters.
  drive.diskFree.bx = 0;
  drive.diskFree.cx = bytesPerSector;
  drive.diskFree.dx = static_cast<uint16_t>(clusters);
  DriveParameterBlock dpb{};
  dpb[0] = static_cast<uint8_t>(letter - 'A');
  storeLe16(&dpb[0x02], bytesPerSector);
  // DOS keeps the cluster size as a mask and a shift: 4 sectors give 3 here and 2 in the next
  // byte.
  dpb[0x04] = static_cast<uint8_t>(sectorsPerCluster - 1);
  dpb[0x05] = Log2(sectorsPerCluster);
  storeLe16(&dpb[0x06], reserved);
  dpb[0x08] = fats;
  storeLe16(&dpb[0x09], rootEntries);
  storeLe16(&dpb[0x0B], static_cast<uint16_t>(firstData));
  // The highest cluster number, not the count: clusters are numbered from 2, so 2847 clusters end
  // at 2848.
  storeLe16(&dpb[0x0D], static_cast<uint16_t>(clusters + 1));
  storeLe16(&dpb[0x0F], perFat);
  storeLe16(&dpb[0x11], static_cast<uint16_t>(firstRoot));
  dpb[0x17] = media;
  drive.dpb = dpb;
  dos().drives[letter] = drive;
}

void RunFixture::MountFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened gives no bytes and stops here, before Mount reads a boot sector
  // that isn't there.
  ASSERT_GE(bytes.size(), 512u) << path;
  Mount(bytes);
}

// A reference to the drive's own sectors, so a test can damage the disk in place.
std::vector<uint8_t>& RunFixture::Disk(char letter) { return dos().drives[letter].sectors; }

void RunFixture::SaveDisk(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto& bytes = Disk();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RunFixture::StartAt(const std::string& fullPath) {
  Program().currentPath = fullPath;
  // The path must begin with its drive letter.
  Program().startDrive = fullPath[0];
}

// The end of a run arrives as a RunEnded exception; its code is returned, and kReturned stands for
// a mode that came back by itself. Other exceptions pass through to the test.
int RunFixture::RunMode(const std::function<void()>& mode) {
  try {
    mode();
  } catch (const RunEnded& end) {
    return end.code;
  }
  return kReturned;
}

int RunFixture::RunWhole(const std::string& commandTail) {
  dos().commandTail = commandTail;
  // Takes back the level that UseArena set for runs of a single mode.
  Program().lockLevel = -1;
  Program().dos7Kernel = false;  // found out by the start-up itself
  try {
    RunProgram();
  } catch (const RunEnded& end) {
    return end.code;
  }
  return kReturned;
}

std::vector<uint8_t> RunFixture::BackupBytes() {
  auto it = dos().files.find(kBackupPath);
  // A missing file and an empty one both give no bytes; HasBackupFile tells them apart.
  return it == dos().files.end() ? std::vector<uint8_t>{} : it->second.data;
}

bool RunFixture::HasBackupFile() { return dos().files.count(kBackupPath) > 0; }

void RunFixture::SetBackupFile(const std::vector<uint8_t>& bytes) { dos().AddFile(kBackupPath, bytes); }

void RunFixture::StartLog() { OpenDebugLog(kLogPath); }

std::vector<std::string> RunFixture::LogMessages() {
  // Without a log the lookup adds an empty file, and the result has no messages.
  const auto& data = dos().files[kLogPath].data;
  std::vector<std::string> messages;
  for (const std::string& line : SplitLines(std::string(data.begin(), data.end())))
    messages.push_back(line.size() >= kStampChars ? line.substr(kStampChars) : line);
  return messages;
}

std::vector<std::string> RunFixture::OutLines() { return SplitLines(dos().out); }
std::vector<std::string> RunFixture::ErrLines() { return SplitLines(dos().err); }

// A line end at the very end adds no empty line, but empty lines in between are kept: two line
// ends alone give two empty strings.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The caller releases the image. The count has 16 bits, so at most 65535 entries fit.
DirImage* MakeImage(const Entries& entries) {
  DirImage* image = NewEmptyImage();
  if (image == nullptr) return nullptr;
  image->count = static_cast<uint16_t>(entries.size());
  image->buffer = AllocBlock(static_cast<int32_t>(entries.size() * 32));
  for (size_t i = 0; i < entries.size(); ++i)
    std::copy(entries[i].begin(), entries[i].end(), image->buffer + i * 32);
  return image;
}

// Copies the full count, including zero entries behind the end mark.
Entries ImageEntries(const DirImage& image) {
  Entries entries(image.count);
  for (size_t i = 0; i < entries.size(); ++i)
    std::copy(image.buffer + i * 32, image.buffer + i * 32 + 32, entries[i].begin());
  return entries;
}

RawEntry KitEntry(kit::FatImage& image, kit::Dir dir, uint32_t index) {
  RawEntry e;
  std::copy(image.EntryAt(dir, index), image.EntryAt(dir, index) + 32, e.begin());
  return e;
}

// The entry at `to` is not included.
Entries KitEntries(kit::FatImage& image, kit::Dir dir, uint32_t from, uint32_t to) {
  Entries entries;
  for (uint32_t i = from; i < to; ++i) entries.push_back(KitEntry(image, dir, i));
  return entries;
}

// The short entry comes last in the group, which is why tests take it with back().
Entries FileGroup(const std::string& longName, const std::string& shortName, const ShortEntrySpec& spec) {
  return Group(longName, ShortEntry(shortName, spec));
}

}  // namespace nk::test
