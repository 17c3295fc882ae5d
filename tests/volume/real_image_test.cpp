// SPDX-License-Identifier: GPL-3.0-or-later
// The volume layer on images made by mkfs.fat and filled by mtools: what it
// finds and reads is what mdir lists, what it writes passes fsck.fat -n and
// lists with the new long names, and on a volume a little larger than its
// data area every transfer takes the form that reaches its sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "recorded_report.h"
#include "fat_image.h"
#include "fat_tools.h"
#include "host/image/image_drive.h"
#include "kit_entries.h"
#include "support/le.h"
#include "support/memory_blocks.h"
#include "support/program_values.h"
#include "volume/dir_image.h"
#include "volume/dir_read.h"
#include "volume/dir_write.h"
#include "volume/fat_table.h"
#include "volume/volume.h"
#include "volume_fixture.h"

namespace nk::test {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// mdir's "readme   txt" as the 11 bytes of the entry: README  TXT.
std::string ElevenOf(const std::string& mdirName) {
  std::string s = mdirName;
  s.resize(12, ' ');
  return Upper(s.substr(0, 8) + s.substr(9, 3));
}

// "README  TXT" as a path component: README.TXT.
std::string ComponentOf(const std::string& eleven) {
  auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  const std::string name = trim(eleven.substr(0, 8)), ext = trim(eleven.substr(8, 3));
  return ext.empty() ? name : name + "." + ext;
}

// The 8.3 path of each directory that mdir lists, by its mdir path.
std::map<std::string, std::string> ShortPaths(const std::vector<MdirDirectory>& dirs) {
  std::map<std::string, std::string> paths{{"/", "\\"}};
  for (const auto& dir : dirs) {
    if (dir.path == "/") continue;
    const size_t slash = dir.path.rfind('/');
    const std::string parent = slash == 0 ? "/" : dir.path.substr(0, slash);
    const std::string leaf = dir.path.substr(slash + 1);
    const auto parentDir = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.path == parent; });
    if (parentDir == dirs.end()) continue;
    for (const auto& e : parentDir->entries)
      if (e.directory && (e.longName == leaf || Upper(ComponentOf(ElevenOf(e.shortName))) == Upper(leaf)))
        paths[dir.path] = paths[parent] + ComponentOf(ElevenOf(e.shortName)) + "\\";
  }
  return paths;
}

// Slots that a long name takes: 13 characters each, its terminator included
// when there is room.
int SlotsFor(const std::string& longName) {
  const int n = static_cast<int>(kit::Utf8ToUcs2(longName).size());
  return n == 0 ? 0 : (n + 12) / 13;
}

class RealImageTest : public VolumeTest {
 protected:
  std::string Image(const std::string& name) { return temp.File(name); }

  // Fills an image with a tree that has long and short names, a directory of
  // several clusters and a nested one.
  void Populate(const std::string& image) {
    ASSERT_TRUE(Mmd(image, "/GAMES"));
    ASSERT_TRUE(Mmd(image, "/GAMES/Saved games"));
    ASSERT_TRUE(Mmd(image, "/Program Files"));
    ASSERT_TRUE(PutFile(image, temp.path(), "/README.TXT", "plain"));
    ASSERT_TRUE(PutFile(image, temp.path(), "/readme2.txt", "case bits"));
    ASSERT_TRUE(PutFile(image, temp.path(), "/A long file name.document", "long"));
    ASSERT_TRUE(PutFile(image, temp.path(), "/GAMES/Saved games/Level one save", "1"));
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(PutFile(image, temp.path(), "/Program Files/Application number " + std::to_string(i) + ".exe",
                          std::string(100, 'x')));
  }

  void MountFile(const std::string& image) {
    dos.drives['C'] = DriveFromImage(Bytes(ReadHostFile(image)));
    Open();
  }
  void SaveFile(const std::string& image) { WriteHostFile(image, Text(Disk())); }

  // Every directory that mdir lists is found by its 8.3 path, and the image
  // read from its first cluster holds the same short entries in its used part.
  void ExpectSameTreeAsMdir(const std::string& image) {
    const std::vector<MdirDirectory> dirs = ParseMdir(MdirAll(image));
    ASSERT_FALSE(dirs.empty());
    const auto paths = ShortPaths(dirs);
    ASSERT_EQ(paths.size(), dirs.size());
    for (const auto& dir : dirs) {
      SCOPED_TRACE(dir.path);
      const int32_t cluster = FindDirectory(paths.at(dir.path), *volume);
      ASSERT_GE(cluster, 0);
      EXPECT_EQ(cluster == 0, dir.path == "/");
      DirImage* read = ReadDirectory(*volume, static_cast<uint16_t>(cluster));
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->count, ChainEntryCount(*volume, static_cast<uint16_t>(cluster)));
      TrimImage(*read);

      std::multiset<std::string> mine, listed;
      for (uint32_t i = 0; i < read->count; ++i) {
        const uint8_t* e = EntryAt(*read, i);
        if (e[0] == 0xE5 || e[11] == 0x0F || (e[11] & 0x08) != 0) continue;
        mine.insert(ShortNameAt(e));
      }
      int used = 0;
      for (const auto& e : dir.entries) {
        listed.insert(ElevenOf(e.shortName));
        used += 1 + SlotsFor(e.longName);
      }
      EXPECT_EQ(mine, listed);
      if (cluster != 0) {
        // mtools grows a directory one cluster at a time, as it fills up.
        EXPECT_EQ(read->count, used);
        const uint32_t perCluster = volume->bytesPerCluster / 32u;
        const uint32_t capacity = ChainEntryCount(*volume, static_cast<uint16_t>(cluster));
        EXPECT_EQ(capacity % perCluster, 0u);
        EXPECT_GE(capacity, static_cast<uint32_t>(used));
        EXPECT_LT(capacity, used + perCluster);
      }
      ReleaseImage(read);
    }
  }

  // A directory as an 8.3-only program leaves it, given back the long names
  // "Long name N": each short entry from the third on gets a long-name group in
  // front of it, as a restore puts them back.
  DirImage* WithLongNames(const DirImage& live, int firstEntry) {
    std::vector<kit::Entry> entries;
    for (uint32_t i = 0; i < live.count; ++i) {
      kit::Entry e;
      std::copy_n(EntryAt(live, i), 32, e.begin());
      if (static_cast<int>(i) >= firstEntry) {
        kit::ShortName name;
        std::copy_n(e.begin(), 11, name.begin());
        for (const auto& slot : kit::MakeLfnSlots(kit::Utf8ToUcs2("Long name " + std::to_string(i) + " restored"),
                                                  kit::ShortNameChecksum(name)))
          entries.push_back(slot);
      }
      entries.push_back(e);
    }
    DirImage* image = NewEmptyImage();
    image->count = static_cast<uint16_t>(entries.size());
    image->buffer = AllocBlock(image->count * kEntryBytes);
    for (size_t i = 0; i < entries.size(); ++i) std::copy_n(entries[i].begin(), 32, EntryAt(*image, i));
    return image;
  }

  // Rewrites a directory of 8.3 names with long names in front of them, and
  // checks the image with fsck.fat and mdir.
  void RestoreNamesInto(const std::string& image, const std::string& path, int firstEntry, bool grows) {
    MountFile(image);
    const int32_t cluster = FindDirectory(path, *volume);
    ASSERT_GE(cluster, 0);
    const uint16_t before = ChainEntryCount(*volume, static_cast<uint16_t>(cluster));
    DirImage* live = ReadDirectory(*volume, static_cast<uint16_t>(cluster));
    ASSERT_NE(live, nullptr);
    TrimImage(*live);
    DirImage* rebuilt = WithLongNames(*live, firstEntry);
    ASSERT_TRUE(WriteDirectory(path, static_cast<uint16_t>(cluster), *rebuilt, *volume)) << std::hex << DiskError();
    EXPECT_EQ(ChainEntryCount(*volume, static_cast<uint16_t>(cluster)) > before, grows);
    const uint16_t restored = static_cast<uint16_t>(live->count - firstEntry);
    ReleaseImage(live);
    ReleaseImage(rebuilt);
    CloseVolume(volume);
    volume = nullptr;
    SaveFile(image);

    const FsckReport fsck = FsckFat(image);
    EXPECT_TRUE(fsck.clean()) << Describe(fsck.run);
    const std::string listing = MdirAll(image);
    int named = 0;
    for (const auto& dir : ParseMdir(listing))
      for (const auto& e : dir.entries)
        if (e.longName.find(" restored") != std::string::npos) ++named;
    EXPECT_EQ(named, restored) << listing;
  }

  TempDir temp;
};

TEST_F(RealImageTest, AFloppyReadsAsMdirListsIt) {
  const std::string image = Image("floppy.img");
  ASSERT_TRUE(MakeFloppy(image));
  Populate(image);
  MountFile(image);
  EXPECT_TRUE(volume->isFat12);
  EXPECT_EQ(volume->highestCluster, 2848);
  ExpectSameTreeAsMdir(image);
}

TEST_F(RealImageTest, AFat16VolumeReadsAsMdirListsIt) {
  const std::string image = Image("fat16.img");
  ASSERT_TRUE(MakeFat16(image, 20480, 1));  // clusters of 512 bytes: directories of several clusters
  Populate(image);
  MountFile(image);
  EXPECT_FALSE(volume->isFat12);
  ExpectSameTreeAsMdir(image);
}

TEST_F(RealImageTest, LongNamesWrittenIntoAGrowingSubdirectoryPassFsck) {
  for (const bool fat12 : {true, false}) {
    SCOPED_TRACE(fat12 ? "FAT12" : "FAT16");
    const std::string image = Image(fat12 ? "grow12.img" : "grow16.img");
    ASSERT_TRUE(fat12 ? MakeFloppy(image) : MakeFat16(image, 8192, 1));
    ASSERT_TRUE(Mmd(image, "/DOCS"));
    ASSERT_TRUE(Mmd(image, "/OTHER"));  // takes the cluster after DOCS
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(PutFile(image, temp.path(), "/DOCS/FILE" + std::to_string(i) + ".TXT", "text"));
    ASSERT_TRUE(PutFile(image, temp.path(), "/OTHER/X.TXT", "x"));
    // 14 entries in one cluster; 12 groups of 2 slots make 38 entries: 3 clusters.
    RestoreNamesInto(image, "\\DOCS\\", 2, true);
    ResetProgramValues(&dos);
    MountFile(image);
    ExpectSameTreeAsMdir(image);
    CloseVolume(volume);
    volume = nullptr;
  }
}

TEST_F(RealImageTest, LongNamesWrittenIntoTheRootPassFsck) {
  const std::string image = Image("root.img");
  ASSERT_TRUE(MakeFloppy(image));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(PutFile(image, temp.path(), "/R" + std::to_string(i) + ".DAT", "r"));
  ASSERT_TRUE(Mmd(image, "/SUB"));
  RestoreNamesInto(image, "\\", 0, false);
}

TEST_F(RealImageTest, TooManyNamesForAFixedRootFailWith8004AndWriteNothing) {
  const std::string image = Image("full.img");
  ASSERT_TRUE(MkfsFat({"-C", "-F", "12", "-r", "16", image, "1440"}).exitCode == 0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(PutFile(image, temp.path(), "/R" + std::to_string(i) + ".DAT", "r"));
  MountFile(image);
  DirImage* live = ReadDirectory(*volume, 0);
  ASSERT_NE(live, nullptr);
  TrimImage(*live);
  DirImage* rebuilt = WithLongNames(*live, 0);
  const std::vector<uint8_t> before = Disk();
  EXPECT_FALSE(WriteDirectory("\\", 0, *rebuilt, *volume));
  EXPECT_EQ(DiskError(), 0x8004);
  EXPECT_EQ(Disk(), before);
  ReleaseImage(live);
  ReleaseImage(rebuilt);
}

// The DOS services of the emulated machine for one image drive of the host
// platform, everything else faked.
class HostImageDos : public FakeDos {
 public:
  RecordedReport report;  // outlives the drive, which tells it
  std::unique_ptr<host::Drive> drive;

  DiskFreeInfo DiskFree(uint8_t drive1) override {
    calls.push_back("diskfree");
    return drive1 == 3 ? drive->DiskFree() : DiskFreeInfo{};
  }
  bool GetDriveParameterBlock(uint8_t drive1, DriveParameterBlock& dpb) override {
    calls.push_back("dpb");
    return drive1 == 3 && drive->GetDpb(dpb);
  }
  bool AbsoluteRead(const DiskTransfer& t, uint16_t& error) override { return Log("read", t, drive->Read(t, error)); }
  bool AbsoluteWrite(const DiskTransfer& t, uint16_t& error) override {
    return Log("write", t, drive->Write(t, error));
  }
  void DiskReset() override { drive->Flush(); }

 private:
  bool Log(const char* what, const DiskTransfer& t, bool ok) {
    calls.push_back(std::string(what) + (t.form == TransferForm::Packet ? " packet" : " classic") + (ok ? "" : " failed"));
    return ok;
  }
};

TEST(RealImageForms, AVolumeJustOver65536SectorsIsReadAndWrittenThroughTheHostDrive) {
  TempDir temp;
  const std::string image = temp.File("big.img");
  // 65600 sectors, while the data area stays under 65536 sectors.
  ASSERT_TRUE(MakeFat16(image, 32800, 4));
  ASSERT_TRUE(Mmd(image, "/DOCS"));
  for (int i = 0; i < 70; ++i)
    ASSERT_TRUE(PutFile(image, temp.path(), "/DOCS/F" + std::to_string(i) + ".TXT", "t"));

  HostImageDos dos;
  ResetProgramValues(&dos);
  host::HostError problem;
  dos.drive = host::MountImageDrive(host::ImageDriveSpec{image, 0, {}, false}, dos.report, problem);
  ASSERT_NE(dos.drive, nullptr) << host::HostErrorText(problem);
  const DiskFreeInfo free = dos.drive->DiskFree();
  ASSERT_LT(uint32_t{free.ax} * free.dx, 65536u);
  uint16_t error = 0;
  ASSERT_TRUE(dos.drive->Lock(0, 0, error));

  Volume* volume = OpenVolume('C');
  ASSERT_NE(volume, nullptr) << std::hex << Program().diskError;
  const int32_t docs = FindDirectory("\\DOCS\\", *volume);
  ASSERT_GT(docs, 0);
  DirImage* live = ReadDirectory(*volume, static_cast<uint16_t>(docs));
  ASSERT_NE(live, nullptr);
  TrimImage(*live);
  EXPECT_EQ(live->count, 72);
  ASSERT_TRUE(WriteDirectory("\\DOCS\\", static_cast<uint16_t>(docs), *live, *volume)) << std::hex << Program().diskError;
  ReleaseImage(live);
  CloseVolume(volume);
  ASSERT_TRUE(dos.drive->Unlock(error));
  dos.drive.reset();

  std::set<std::string> forms;
  for (const auto& c : dos.calls)
    if (c.rfind("read", 0) == 0 || c.rfind("write", 0) == 0) forms.insert(c);
  EXPECT_EQ(forms, (std::set<std::string>{"read packet", "write packet"}));
  EXPECT_TRUE(FsckFat(image).clean());
}

}  // namespace
}  // namespace nk::test
