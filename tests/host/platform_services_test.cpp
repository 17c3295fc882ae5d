// SPDX-License-Identifier: GPL-3.0-or-later
#include <time.h>

#include <gtest/gtest.h>

#include "host/dos/country.h"
#include "host/setup/machine_setup.h"
#include "host/dos/memory_region.h"
#include "platform_fixture.h"
#include "recorded_report.h"
#include "support/le.h"

namespace nk::host {
namespace {

using PlatformServices = Machine;

// These are the answers under default settings; PlainDos below changes one setting and gets AL 00h
// from the same Windows check.
TEST_F(PlatformServices, DosSevenInAWindowsSession) {
  EXPECT_EQ(platform_->Version().major, 7);
  EXPECT_EQ(platform_->Version().minor, 10);
  EXPECT_EQ(platform_->Dos7Check(), 0);
  EXPECT_EQ(platform_->WindowsEnhancedCheck(), 0x0004);  // AL 04h, AH 00h: Windows 4.00
}

class PlainDos : public Machine {
 protected:
  // The settings are, in order, the command tail, the switch to plain DOS without Windows, the
  // country and the code page. A null code page leaves the built-in case map in place.
  PlainDos() : Machine(false, PlatformSettings{"C:\\ /r", true, FindCountry(49), nullptr}) {}
};

TEST_F(PlainDos, NoWindowsAnswersAndTheChosenCountry) {
  EXPECT_EQ(platform_->Dos7Check(), 0);
  EXPECT_EQ(platform_->WindowsEnhancedCheck() & 0xFF, 0);  // AL 00h: no Windows
  EXPECT_EQ(platform_->CommandTail(), "C:\\ /r");
  std::array<uint8_t, 34> buffer{};
  uint16_t error = 0;
  ASSERT_TRUE(platform_->CountryInfo(buffer, error));
  // In the DOS country buffer the word at 00h is the date order, 1 for day first. The byte at 0Bh
  // is the date separator, and bit 0 of 11h selects the 24-hour clock.
  EXPECT_EQ(loadLe16(&buffer[0]), 1);
  EXPECT_EQ(buffer[0x0B], '.');
  EXPECT_EQ(buffer[0x11] & 1, 1);
  // A zero address names no case map routine; RussianDos, which sets a code page, gets one that is
  // not zero.
  EXPECT_EQ(loadLe32(&buffer[0x12]), 0u);
}

TEST_F(PlatformServices, CountryOneByDefaultAndTheCodePage437CaseMap) {
  std::array<uint8_t, 34> buffer{};
  uint16_t error = 0;
  ASSERT_TRUE(platform_->CountryInfo(buffer, error));
  // Date order 0 puts the month first, and the clear bit at 11h below means a 12-hour clock.
  EXPECT_EQ(loadLe16(&buffer[0]), 0);
  EXPECT_EQ(buffer[0x0B], '-');
  EXPECT_EQ(buffer[0x11] & 1, 0);
  // In code page 437, ä at 84h has its capital at 8Eh, é at 82h falls back to a plain E, and ß at
  // E1h maps to itself.
  EXPECT_EQ(platform_->CaseMap(0x84), 0x8E);
  EXPECT_EQ(platform_->CaseMap(0x82), 'E');
  EXPECT_EQ(platform_->CaseMap(0xE1), 0xE1);
}

// Lets the fixtures below name a code page inside their constructor's initializer list, where the
// string that Open wants for its problem text has no place. That text is dropped.
std::shared_ptr<const CodePage> PageOf(int number) {
  std::string problem;
  return CodePage::Open(number, problem);
}

class RussianDos : public Machine {
 protected:
  // Country and code page are independent settings: the currency text in this buffer follows
  // country 44, the case map follows page 866.
  RussianDos() : Machine(false, PlatformSettings{"", false, FindCountry(44), PageOf(866)}) {}
};

TEST_F(RussianDos, ReportsItsCodePageAndACaseMapForIt) {
  EXPECT_EQ(platform_->GlobalCodePage().active, 866);
  EXPECT_EQ(platform_->GlobalCodePage().system, 866);
  std::array<uint8_t, 34> buffer{};
  uint16_t error = 0;
  ASSERT_TRUE(platform_->CountryInfo(buffer, error));
  // A routine is named, so the program takes its case map from DOS.
  EXPECT_NE(loadLe32(&buffer[0x12]), 0u);
  // Reads up to the first zero byte, so the check also covers the end of the three-letter text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buffer[0x02])), "GBP");
  // Lower-case letters from A0h to AFh lie 20h above their capitals, so A0h gives 80h; 80h itself,
  // checked below, is a capital and stays.
  EXPECT_EQ(platform_->CaseMap(0xA0), 0x80);  // а to А
  EXPECT_EQ(platform_->CaseMap(0xA5), 0x85);  // е to Е, the last the program asks for
  EXPECT_EQ(platform_->CaseMap(0x80), 0x80);
  std::array<bool, 256> lead{};
  // Starts with every entry set, so the test passes only if DbcsLeadBytes clears the whole table,
  // as a single-byte code page requires.
  lead.fill(true);
  platform_->DbcsLeadBytes(lead);
  for (bool isLead : lead) EXPECT_FALSE(isLead);
}

TEST_F(RussianDos, ImageDrivesReceiveComponentsInItsUpperCase) {
  auto drive = std::make_unique<RecordingDrive>();
  RecordingDrive* image = drive.get();
  ASSERT_TRUE(platform_->Mount('C', std::move(drive)));
  uint16_t attributes = 0;
  uint16_t error = 0;
  ASSERT_TRUE(platform_->GetAttributes("C:\\\xAE\xE2\xE7\xF1\xE2", attributes, error));  // отчёт
  // Three different distances are at work here: AEh to 8Eh is 20h, E2h to 92h and E7h to 97h are
  // 50h, and F1h to F0h is 1. A single fixed offset would not give this name.
  EXPECT_EQ(image->calls, (std::vector<std::string>{"lookup \\\x8E\x92\x97\xF0\x92"}));
  std::string canonical;
  // The canonical path goes through the same case map: A0h A1h comes back as 80h 81h.
  ASSERT_TRUE(platform_->CanonicalPath("c:\\\xA0\xA1", canonical, error));
  EXPECT_EQ(canonical, "C:\\\x80\x81");
}

class RussianDosOverUtf8 : public Machine {
 protected:
  // Host names are UTF-8 while the program's names are bytes of page 866, so a lookup needs both
  // the conversion and the case map.
  RussianDosOverUtf8() : Machine(true, PlatformSettings{"", false, nullptr, PageOf(866)}) {}
};

TEST_F(RussianDosOverUtf8, HostNamesAreReachedInTheCodePageInAnyCase) {
  Put("Отчёт/письмо.txt", "letter");
  EXPECT_EQ(Attributes("\x8E\x92\x97\xF0\x92"), "10");                       // ОТЧЁТ
  EXPECT_EQ(Attributes("\xAE\xE2\xE7\xF1\xE2\\\x8F\x88\x91\x9C\x8C\x8E.TXT"), "20");  // отчёт\ПИСЬМО.TXT
  // The folder is found although its case differs, and the new file keeps the case it was given,
  // as the host name checked below shows.
  const int handle = Create("\x8E\x92\x97\xF0\x92\\\x8D\xAE\xA2\xEB\xA9.txt");  // Новый.txt
  ASSERT_GE(handle, 0);
  Close(handle);  // a new file takes its name whole, at its close
  EXPECT_TRUE(HostExists("Отчёт/Новый.txt"));
  // The canonical form is upper case in page 866 bytes, not the spelling the host stores.
  EXPECT_EQ(Canonical("h:\\\xAE\xE2\xE7\xF1\xE2"), "H:\\\x8E\x92\x97\xF0\x92");
}

class JapaneseDos : public Machine {
 protected:
  JapaneseDos() : Machine(false, PlatformSettings{"", false, FindCountry(81), PageOf(932)}) {}
};

TEST_F(JapaneseDos, PathsAreSplitByCharacterAndDoubleByteCharactersKeepTheirBytes) {
  std::array<bool, 256> lead{};
  // 81h and E5h start a double-byte character. B1h is a character of its own, and the backslash,
  // 5Ch, can be a trail byte but never a lead byte.
  platform_->DbcsLeadBytes(lead);
  EXPECT_TRUE(lead[0x81]);
  EXPECT_TRUE(lead[0xE5]);
  EXPECT_FALSE(lead[0xB1]);
  EXPECT_FALSE(lead['\\']);
  auto drive = std::make_unique<RecordingDrive>();
  RecordingDrive* image = drive.get();
  ASSERT_TRUE(platform_->Mount('C', std::move(drive)));
  uint16_t attributes = 0;
  uint16_t error = 0;
  // ソフト\表: the trail bytes 5Ch separate nothing; 83h 61h keeps its small a.
  ASSERT_TRUE(platform_->GetAttributes("C:\\\x83\x5C\x83\x74\x83\x67\\\x95\x5C\\\x83\x61", attributes, error));
  // Bytewise handling would split the name at the first 5Ch and turn the trail byte 61h into 41h.
  // The recorded path equals the input, byte for byte.
  EXPECT_EQ(image->calls, (std::vector<std::string>{"lookup \\\x83\x5C\x83\x74\x83\x67\\\x95\x5C\\\x83\x61"}));
  std::string canonical;
  // The first 5Ch belongs to the character that 95h starts, the second is a real separator at the
  // end, and both are kept.
  ASSERT_TRUE(platform_->CanonicalPath("c:\\\x95\x5C\\", canonical, error));
  EXPECT_EQ(canonical, "C:\\\x95\x5C\\");
}

TEST_F(PlatformServices, HostDrivesHoldNoFatVolume) {
  // Drive numbers count from 1 here, so H: is 8 and 0 is the current drive. DiskTransfer counts
  // from 0, so the transfers below name the same drive as 7.
  const uint8_t h = 'H' - 'A' + 1;
  EXPECT_EQ(platform_->DiskFree(h).ax, 0xFFFF);
  EXPECT_EQ(platform_->DiskFree(0).ax, 0xFFFF);  // the current drive is H:
  DriveParameterBlock dpb{};
  EXPECT_FALSE(platform_->GetDriveParameterBlock(h, dpb));
  uint8_t sector[512];
  uint16_t error = 0;
  EXPECT_FALSE(platform_->AbsoluteRead(DiskTransfer{'H' - 'A', TransferForm::Classic, 0, 1, sector}, error));
  // Absolute transfers report 0201h for a host drive in the classic and in the packet form alike.
  EXPECT_EQ(error, 0x0201);
  EXPECT_FALSE(platform_->AbsoluteWrite(DiskTransfer{'H' - 'A', TransferForm::Packet, 0, 1, sector}, error));
  EXPECT_EQ(error, 0x0201);
  // Locks are granted and do nothing.
  EXPECT_TRUE(platform_->LockVolume(h, 0, 0, error));
  EXPECT_TRUE(platform_->LockVolume(h, 2, 1, error));
  EXPECT_TRUE(platform_->UnlockVolume(h, error));
}

TEST_F(PlatformServices, UnknownDrives) {
  const uint8_t q = 'Q' - 'A' + 1;
  EXPECT_EQ(platform_->DiskFree(q).ax, 0xFFFF);
  // 30 is past Z:, which is 26, and so is 40 in the transfer below. Numbers out of range get the
  // same answer as a letter with no drive.
  EXPECT_EQ(platform_->DiskFree(30).ax, 0xFFFF);
  DriveParameterBlock dpb{};
  EXPECT_FALSE(platform_->GetDriveParameterBlock(q, dpb));
  uint8_t sector[512];
  uint16_t error = 0;
  EXPECT_FALSE(platform_->AbsoluteRead(DiskTransfer{'Q' - 'A', TransferForm::Classic, 0, 1, sector}, error));
  EXPECT_EQ(error, 0x0201);
  EXPECT_FALSE(platform_->AbsoluteRead(DiskTransfer{40, TransferForm::Classic, 0, 1, sector}, error));
  EXPECT_EQ(error, 0x0201);
  EXPECT_FALSE(platform_->LockVolume(q, 0, 0, error));
  // Locks on an unknown drive report the DOS error 15, while the absolute transfers above use
  // their own code 0201h.
  EXPECT_EQ(error, 15);
  EXPECT_FALSE(platform_->UnlockVolume(q, error));
  EXPECT_EQ(error, 15);
}

TEST_F(PlatformServices, DiskServicesReachTheImageDrive) {
  auto drive = std::make_unique<RecordingDrive>();
  RecordingDrive* image = drive.get();
  ASSERT_TRUE(platform_->Mount('C', std::move(drive)));
  // A second mount on the same letter fails and leaves the first drive in place; the calls
  // recorded below still reach it.
  EXPECT_FALSE(platform_->Mount('C', std::make_unique<RecordingDrive>()));  // taken
  const uint8_t c = 3;
  const DiskFreeInfo free = platform_->DiskFree(c);
  EXPECT_EQ(free.ax, 4);
  EXPECT_EQ(free.dx, 2000);
  DriveParameterBlock dpb{};
  // Filled with a value that neither check below expects, so what they find was really written.
  dpb.fill(0xEE);
  ASSERT_TRUE(platform_->GetDriveParameterBlock(c, dpb));
  // RecordingDrive leaves zero in this byte, so the 2 for C: was put in by the platform after the
  // drive had answered.
  EXPECT_EQ(dpb[0], 2);  // drive number, 0 for A:
  EXPECT_EQ(loadLe16(&dpb[2]), 512);
  uint8_t sector[512];
  uint16_t error = 0;
  // Sector 70000 does not fit in 16 bits, where it would become 4464. The record below shows that
  // it reached the drive whole.
  EXPECT_TRUE(platform_->AbsoluteRead(DiskTransfer{2, TransferForm::Packet, 70000, 1, sector}, error));
  EXPECT_FALSE(platform_->AbsoluteWrite(DiskTransfer{2, TransferForm::Classic, 5, 1, sector}, error));
  EXPECT_EQ(error, 0x0300);  // the drive's own answer
  EXPECT_TRUE(platform_->LockVolume(c, 3, 0, error));
  EXPECT_FALSE(platform_->UnlockVolume(c, error));
  EXPECT_EQ(error, 5);
  platform_->DiskReset();
  platform_->DiskReset();
  // One flush per disk reset. They are counted apart and so do not appear in the list of calls.
  EXPECT_EQ(image->flushes, 2);
  EXPECT_EQ(image->calls, (std::vector<std::string>{"read 70000", "write 5", "lock 3 0", "unlock"}));
}

TEST_F(PlatformServices, DateAndTimeAreTheHostsLocalTime) {
  // The clock the platform reads: time() reads a coarser one, which can
  // still show the second before.
  const auto seconds = [] {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    // If the second is the same before and after, both readings fell within it and can be compared
    // with this one value.
    const time_t before = seconds();
    const DosDate date = platform_->Today();
    const DosTime now = platform_->Now();
    const time_t after = seconds();
    if (before != after) continue;  // a second passed in between: look again
    struct tm local {};
    ::localtime_r(&before, &local);
    // struct tm counts years from 1900 and months from 0, while DosDate holds the full year and
    // months from 1.
    EXPECT_EQ(date.year, local.tm_year + 1900);
    EXPECT_EQ(date.month, local.tm_mon + 1);
    EXPECT_EQ(date.day, local.tm_mday);
    EXPECT_EQ(date.weekday, local.tm_wday);
    EXPECT_EQ(now.hour, local.tm_hour);
    EXPECT_EQ(now.minute, local.tm_min);
    EXPECT_EQ(now.second, local.tm_sec);
    EXPECT_LT(now.hundredths, 100);
    return;
  }
}

TEST(MemoryRegion, TheMemoryOptionBoundsTheArena) {
  std::string problem;
  auto region = MemoryRegion::Reserve(640 * 1024, problem);
  ASSERT_TRUE(region) << problem;
  EXPECT_EQ(region->size(), 640u * 1024);
  Arena arena(region->base(), region->size(), kProgramImageBytes);
  // The program's image stands at the start and counts as memory in use.
  EXPECT_EQ(arena.Top() - arena.Start(), 48 * 1024);
  // 640 KB less the 48 KB image leaves 592 KB, or 606208 bytes. The block below takes exactly that
  // much and leaves nothing free, so the arena's bookkeeping uses none of the region.
  EXPECT_EQ(arena.LargestFree(), (640u - 48u) * 1024);
  // Eight bytes more than the free space is refused with a null pointer, and the full request
  // below still succeeds afterwards.
  EXPECT_EQ(arena.Allocate((640 - 48) * 1024 + 8), nullptr);
  uint8_t* block = arena.Allocate((640 - 48) * 1024);
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[(640 - 48) * 1024 - 1] = 2;  // every byte of it is usable
  EXPECT_EQ(arena.LargestFree(), 0u);
  EXPECT_EQ(arena.Allocate(8), nullptr);
}

TEST(MemoryRegion, WithoutALimitNearlyTwoGigabytesAreReserved) {
  std::string problem;
  auto region = MemoryRegion::ReserveLargest(problem);
  ASSERT_TRUE(region) << problem;
  EXPECT_LE(region->size(), size_t{kMaxMemoryKb} * 1024);
  // The size has to stay below 2^31, or 2147483648 bytes, since that value no longer fits a signed
  // 32-bit count.
  EXPECT_LT(region->size(), size_t{1} << 31);  // every memory figure fits a signed 32-bit count
  Arena arena(region->base(), region->size(), kProgramImageBytes);
  uint8_t* block = arena.Allocate(64u << 20);
  ASSERT_NE(block, nullptr);
  // Writes the last byte of the 64 MB block to show that the reserved range can be used that far.
  block[(64u << 20) - 1] = 1;
}

// The drive table built from the host options.
class SetUp : public Machine {
 protected:
  SetUp() {
    // Replaces the base fixture's platform, which already has H: mounted, with one that has no
    // drives, so the drive table comes from SetUpMachine alone.
    platform_ = std::make_unique<HostPlatform>(*console_, arena_, PlatformSettings{});
  }
  // Parses the options, gives the drives their letters and then builds the machine. The first step
  // that fails stops the chain, and its reason stays in problem_. The fixture's root folder serves
  // as the host folder.
  bool Build(const std::vector<std::string>& args) {
    HostOptions options;
    if (!ParseHostOptions(args, options, problem_) || !AssignDriveLetters(options, problem_)) return false;
    return SetUpMachine(options, root_, false, *platform_, report_, problem_);
  }
  nk::test::RecordedReport report_;
  std::string problem_;
};

TEST_F(SetUp, TheHostFolderIsTheCurrentDriveAtItsRoot) {
  Put("here.txt", "x");
  ASSERT_TRUE(Build({})) << problem_;
  EXPECT_EQ(platform_->CurrentDrive(), 'H' - 'A');
  EXPECT_EQ(Canonical("here.txt"), "H:\\HERE.TXT");
  EXPECT_EQ(Attributes("here.txt"), "20");
}

TEST_F(SetUp, FoldersMountAsDrivesAndCdChoosesTheCurrentOne) {
  Folder("data/Work/Deep");
  Put("data/Work/Deep/f.txt", "deep");
  // The host folder moves from H: to K:, D: shows a subfolder of it, and --cd picks both the
  // current drive and the directory, in any case.
  ASSERT_TRUE(Build({"--host-drive", "K", "--drive", "D=" + root_ + "/data", "--cd", "d:\\work\\deep"}))
      << problem_;
  EXPECT_EQ(platform_->CurrentDrive(), 'D' - 'A');
  EXPECT_EQ(Canonical("f.txt"), "D:\\WORK\\DEEP\\F.TXT");
  EXPECT_EQ(Canonical("K:"), "K:\\");
  const int handle = Open("f.txt");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadAll(handle), "deep");
}

// The drive letter alone, without a backslash, is accepted for --cd and means the root.
TEST_F(SetUp, CdToTheRootOfADrive) {
  Folder("data");
  ASSERT_TRUE(Build({"--drive", "E=" + root_ + "/data", "--cd", "E:"})) << problem_;
  EXPECT_EQ(platform_->CurrentDrive(), 'E' - 'A');
  EXPECT_EQ(Canonical("x"), "E:\\X");
}

TEST_F(SetUp, Refusals) {
  Folder("data");
  Put("file.txt");
  // The two names and the separator make 40 + 1 + 30 = 71 characters, past the limit of 64. The
  // folder is really created, so the refusal is about length and not about a missing folder.
  const std::string longFolder = std::string(40, 'a') + "/" + std::string(30, 'b');
  Folder(longFolder);
  struct Case {
    std::vector<std::string> args;
    // A part of the message that has to occur in problem_; the text around it is left open.
    std::string says;
  };
  const Case cases[] = {
      {{"--cd", "Q:\\"}, "--cd: there is no drive Q:"},
      {{"--cd", "H:\\nosuch"}, "--cd: H:\\nosuch is no folder that exists"},
      {{"--cd", "H:\\file.txt"}, "--cd: H:\\file.txt is no folder that exists"},
      {{"--cd", "H:\\" + std::string(40, 'a') + "\\" + std::string(30, 'b')}, "longer than the 64 characters"},
      {{"--drive", "D=" + root_ + "/data,partition=2"}, "partition= and offset= apply to images only"},
      {{"--drive", "D=" + root_ + "/no-such.img"}, root_ + "/no-such.img"},
  };
  for (const Case& c : cases) {
    // A fresh platform for each case: a letter mounted by the case before would count as taken and
    // bring a different refusal.
    platform_ = std::make_unique<HostPlatform>(*console_, arena_, PlatformSettings{});
    EXPECT_FALSE(Build(c.args)) << c.args[1];
    EXPECT_NE(problem_.find(c.says), std::string::npos) << problem_;
  }
}

}  // namespace
}  // namespace nk::host
