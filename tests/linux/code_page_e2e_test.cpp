// SPDX-License-Identifier: GPL-3.0-or-later
// 8.3 names in the code page of the DOS that wrote them, end to end: volumes
// written by mtools under code pages 850 and 866, and short entries of code
// page 932 written by the image kit (mtools mangles a double-byte name whose
// trail byte is 5Ch). The Linux subcommands show each 8.3 name as that code
// page writes it, take it typed as PATH, and the DOS front end reports in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "fat_image.h"
#include "fat_tools.h"
#include "kit_entries.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The short_path of every line of a --json output, by its path.
std::map<std::string, std::string> ShortPaths(const std::string& json) {
  std::map<std::string, std::string> paths;
  for (const std::string& line : Lines(json)) {
    const nlohmann::json object = nlohmann::json::parse(line);
    paths[object.at("path")] = object.at("short_path");
  }
  return paths;
}

// A volume whose 8.3 names mtools wrote under a DOS code page.
class MtoolsCodePage : public ::testing::Test {
 protected:
  void MakeVolume(int codePage) {
    image_ = dir_.File("disk.img");
    ASSERT_TRUE(MakeFloppy(image_));
    rc_ = dir_.File("mtoolsrc");
    WriteHostFile(rc_, "default_codepage=" + std::to_string(codePage) + "\n");
  }
  CommandResult Mtools(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> full = {tool, "-i", image_};
    full.insert(full.end(), args.begin(), args.end());
    return RunCommand(full, {.input = "",
                             .workDir = "",
                             .env = {"MTOOLS_SKIP_CHECK=1", "SOURCE_DATE_EPOCH=1000000000", "LC_ALL=C.UTF-8",
                                     "TZ=UTC", "MTOOLSRC=" + rc_},
                             .unset = {}});
  }
  void Folder(const std::string& path) { ASSERT_EQ(Mtools("mmd", {"::" + path}).exitCode, 0); }
  void File(const std::string& path) {
    const std::string host = dir_.File("put.tmp");
    WriteHostFile(host, "content of " + path);
    ASSERT_EQ(Mtools("mcopy", {host, "::" + path}).exitCode, 0);
  }
  CommandResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = kUtf8,
                    const std::string& input = "") {
    return RunNamekeep(args, dir_.path(), input, env);
  }

  TempDir dir_;
  std::string image_;
  std::string rc_;
};

class Russian : public MtoolsCodePage {
 protected:
  void SetUp() override {
    MakeVolume(866);
    Folder("/Отчёт");
    Folder("/Документы");
    File("/Отчёт/отчёт за год.txt");
    File("/Документы/Письмо маме.doc");
  }
};

TEST_F(Russian, ListShowsTheShortNamesAsCodePage866WritesThem) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "866"}).exitCode, 0);
  const CommandResult list = Run({"list", "--codepage", "866"});
  ASSERT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_NE(list.out.find("  ОТЧЁТЗ~1.TXT  /Отчёт/отчёт за год.txt\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  ДОКУМЕ~1      /Документы\n"), std::string::npos) << list.out;
  const CommandResult json = Run({"list", "--json", "--codepage=866"});
  const std::map<std::string, std::string> shortPaths = ShortPaths(json.out);
  EXPECT_EQ(shortPaths.at("/Отчёт/отчёт за год.txt"), "/ОТЧЁТ/ОТЧЁТЗ~1.TXT");
  EXPECT_EQ(shortPaths.at("/Документы/Письмо маме.doc"), "/ДОКУМЕ~1/ПИСЬМО~1.DOC");
  // The environment sets the same default; the option still wins over it.
  EXPECT_EQ(Run({"list", "--json"}, {"LC_ALL=C.UTF-8", "NAMEKEEP_CODEPAGE=866"}).out, json.out);
  EXPECT_EQ(Run({"list", "--json", "--codepage", "437"}, {"LC_ALL=C.UTF-8", "NAMEKEEP_CODEPAGE=866"}).out,
            Run({"list", "--json"}).out);
  // Read as code page 437, as before, the bytes are other characters.
  EXPECT_EQ(ShortPaths(Run({"list", "--json"}).out).at("/Отчёт/отчёт за год.txt"), "/ÄÆù≡Æ/ÄÆù≡Æç~1.TXT");
}

TEST_F(Russian, VerifyOfAStrippedVolumeShowsTheShortNamesInCyrillic) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "866"}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
  const CommandResult r = Run({"verify", image_, "--json", "--codepage", "866"});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  const std::map<std::string, std::string> shortPaths = ShortPaths(r.out);
  EXPECT_EQ(shortPaths.at("/Отчёт"), "/ОТЧЁТ");
  EXPECT_EQ(shortPaths.at("/Документы/Письмо маме.doc"), "/ДОКУМЕ~1/ПИСЬМО~1.DOC");
  // The question of --ask names the 8.3 path as the code page writes it.
  const CommandResult asked = Run({"restore", image_, "/ДОКУМЕ~1", "--ask", "--codepage", "866"}, kUtf8, "n\n");
  EXPECT_NE(asked.err.find("Put the long name back: /ДОКУМЕ~1/ПИСЬМО~1.DOC -> /Документы/Письмо маме.doc?"),
            std::string::npos)
      << asked.err;
}

TEST_F(Russian, ACyrillicShortNameTypedAsPathFindsItsFolder) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "866"}).exitCode, 0);
  ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
  // The long names are gone from the volume: only the 8.3 names lead there,
  // typed in either case.
  for (const std::string path : {"/ОТЧЁТ", "/отчёт", "/ДОКУМЕ~1", "/документы"}) {
    const CommandResult r = Run({"verify", image_, path, "--json", "--codepage", "866"});
    EXPECT_EQ(r.exitCode, 1) << path << Describe(r);
    EXPECT_EQ(Lines(r.out).size(), 1u) << path << r.out;
  }
  const CommandResult restore = Run({"restore", image_, "/отчёт", "-y", "--codepage", "866"});
  EXPECT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(restore.out, "restored 1 long name in 1 directory\n");
  EXPECT_TRUE(FsckFat(image_).clean());
  // Under code page 437 the typed Cyrillic has no 8.3 form there.
  EXPECT_EQ(Run({"verify", image_, "/ДОКУМЕ~1"}).exitCode, 4);
}

TEST_F(Russian, ABackupOfAPathTypedAsItsShortNameListsUnderIt) {
  const CommandResult backup = Run({"backup", image_, "/ДОКУМЕ~1", "-o", "docs.lfn", "--codepage", "866"});
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  const CommandResult list = Run({"list", "docs.lfn", "/докуме~1", "--json", "--codepage", "866"});
  EXPECT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_EQ(ShortPaths(list.out).at("/ДОКУМЕ~1/Письмо маме.doc"), "/ДОКУМЕ~1/ПИСЬМО~1.DOC") << list.out;
}

TEST_F(Russian, ALocaleThatIsNotUtf8GetsItsOwnCharacterSet) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "866"}).exitCode, 0);
  // KOI8-R need not be installed as a locale: its name says the set.
  const CommandResult koi8 = Run({"list", "--codepage", "866"}, {"LC_ALL=ru_RU.KOI8-R"});
  EXPECT_NE(koi8.out.find("  \xEF\xF4\xFE\xB3\xF4\xFA~1.TXT  /\xEF\xD4\xDE\xA3\xD4/"), std::string::npos) << koi8.out;
  // ASCII transliterates what it can and marks the rest.
  const CommandResult ascii = Run({"list", "--codepage", "866"}, {"LC_ALL=C"});
  EXPECT_NE(ascii.out.find("  ??????~1.TXT  /?????" "/"), std::string::npos) << ascii.out;
}

TEST_F(Russian, TheDosFrontEndReportsInTheCodePage) {
  const CommandResult backup = Run({"--codepage", "866", "-i", image_, "C:\\отчёт", "/v"});
  EXPECT_EQ(backup.exitCode, 0) << Describe(backup);
  // The program's own lines: the 8.3 name as it stands in the entry.
  EXPECT_NE(backup.out.find("Dir:  C:\\ОТЧЁТ\\\n  ОТЧЁТЗ~1 TXT "), std::string::npos) << backup.out;
  const CommandResult list = Run({"--codepage", "866", "/l"});
  EXPECT_EQ(list.exitCode, 0) << Describe(list);
  EXPECT_NE(list.out.find("ОТЧЁТЗ~1.TXT"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\\ОТЧЁТ\\"), std::string::npos) << list.out;
  // The Linux front end reads the same backup file alike.
  EXPECT_EQ(ShortPaths(Run({"list", "--json", "--codepage", "866"}).out).at("/ОТЧЁТ/отчёт за год.txt"),
            "/ОТЧЁТ/ОТЧЁТЗ~1.TXT");
}

TEST_F(Russian, ABadCodePageIsAUsageError) {
  const CommandResult option = Run({"list", "--codepage", "1251"});
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_NE(option.err.find("--codepage needs one of the DOS code pages 437, 737, "), std::string::npos) << option.err;
  const CommandResult env = Run({"list"}, {"LC_ALL=C.UTF-8", "NAMEKEEP_CODEPAGE=koi8"});
  EXPECT_EQ(env.exitCode, 2);
  EXPECT_NE(env.err.find("NAMEKEEP_CODEPAGE needs one of the DOS code pages"), std::string::npos) << env.err;
  const CommandResult dos = Run({"--codepage", "65001", "/l"});
  EXPECT_EQ(dos.exitCode, 99);
  EXPECT_NE(dos.err.find("--codepage needs one of the DOS code pages"), std::string::npos) << dos.err;
}

class WesternEurope : public MtoolsCodePage {
 protected:
  void SetUp() override {
    MakeVolume(850);
    Folder("/Ørsted papers");
    File("/Ørsted papers/Straße nach Köln.doc");
  }
};

TEST_F(WesternEurope, ListAndVerifyShowTheShortNamesAsCodePage850WritesThem) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "850"}).exitCode, 0);
  const CommandResult list = Run({"list", "--codepage", "850"});
  EXPECT_NE(list.out.find("  ØRSTED~1      /Ørsted papers\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  STRAßE~1.DOC  /Ørsted papers/Straße nach Köln.doc\n"), std::string::npos) << list.out;
  // 9Dh is Ø in code page 850 and ¥ in 437.
  EXPECT_EQ(ShortPaths(Run({"list", "--json"}).out).at("/Ørsted papers"), "/¥RSTED~1");
  ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
  const CommandResult verify = Run({"verify", image_, "/ørsted~1", "--json", "--codepage", "850"});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  EXPECT_EQ(ShortPaths(verify.out).at("/Ørsted papers/Straße nach Köln.doc"), "/ØRSTED~1/STRAßE~1.DOC");
}

// Code page 932 through the image kit: ソフト (83h 5Ch 83h 74h 83h 67h), 表
// (95h 5Ch), 予算 (97h 5Ch 8Eh 5Ah), and 藹 (E5h 5Ch) kept as 05h 5Ch.
class Japanese : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("disk.img");
    kit::FatImage fat(kit::FatParams::Floppy1440());
    const kit::Dir software = fat.AddDirectory(fat.Root(), "\x83\x5C\x83\x74\x83\x67", u"ソフトウェア集");
    const kit::Dir table = fat.AddDirectory(software, "\x95\x5C", u"表計算の資料");
    ASSERT_NE(fat.AddFile(table, "\x97\x5C\x8E\x5A~1.XLS", "budget", u"予算 2001年.xls"), 0xFFFF);
    ASSERT_NE(fat.AddFile(fat.Root(), "\x05\x5C.TXT", "e5", u"藹の記録.txt"), 0xFFFF);
    kit::ShortEntryFields lower;
    lower.caseFlags = 0x18;  // readme.txt, as Windows NT keeps it
    ASSERT_NE(fat.AddFile(table, "README.TXT", "read me", u"Read me first.txt", lower), 0xFFFF);
    ASSERT_TRUE(fat.Save(image_));
  }
  CommandResult Run(const std::vector<std::string>& args) { return RunNamekeep(args, dir_.path(), "", kUtf8); }

  TempDir dir_;
  std::string image_;
};

TEST_F(Japanese, ListShowsTheShortNamesAsCodePage932WritesThem) {
  ASSERT_EQ(Run({"backup", image_, "--codepage", "932"}).exitCode, 0);
  const CommandResult json = Run({"list", "--json", "--codepage", "932"});
  ASSERT_EQ(json.exitCode, 0) << Describe(json);
  const std::map<std::string, std::string> shortPaths = ShortPaths(json.out);
  EXPECT_EQ(shortPaths.at("/ソフトウェア集"), "/ソフト");
  EXPECT_EQ(shortPaths.at("/ソフトウェア集/表計算の資料/予算 2001年.xls"), "/ソフト/表/予算~1.XLS");
  EXPECT_EQ(shortPaths.at("/藹の記録.txt"), "/藹.TXT");
  EXPECT_EQ(shortPaths.at("/ソフトウェア集/表計算の資料/Read me first.txt"), "/ソフト/表/readme.txt");
  const CommandResult list = Run({"list", "--codepage", "932"});
  // The 8.3 column is 12 terminal columns wide: each of the two wide
  // characters takes two.
  EXPECT_NE(list.out.find("  予算~1.XLS    /ソフトウェア集/表計算の資料/予算 2001年.xls\n"), std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("  ソフト        /ソフトウェア集\n"), std::string::npos) << list.out;
}

TEST_F(Japanese, AShortNameWithATrailByte5ChTypedAsPathFindsItsFolder) {
  // fsck.fat takes a 5Ch in a short name for a bad name whatever the code
  // page; the restored volume must give the report the written one gives.
  const std::string fsckBefore = FsckFat(image_).run.out;
  ASSERT_EQ(Run({"backup", image_, "--codepage", "932"}).exitCode, 0);
  const std::string backup = ReadHostFile(dir_.File("BACKUP.LFN"));
  ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok);
  const CommandResult verify = Run({"verify", image_, "/ソフト/表", "--json", "--codepage", "932"});
  EXPECT_EQ(verify.exitCode, 1) << Describe(verify);
  const std::map<std::string, std::string> shortPaths = ShortPaths(verify.out);
  EXPECT_EQ(shortPaths.size(), 2u) << verify.out;
  EXPECT_EQ(shortPaths.at("/ソフトウェア集/表計算の資料/予算 2001年.xls"), "/ソフト/表/予算~1.XLS");
  const CommandResult listed = Run({"list", "BACKUP.LFN", "/ソフト/表", "--json", "--codepage", "932"});
  EXPECT_EQ(ShortPaths(listed.out).size(), 2u) << Describe(listed);
  const CommandResult restore = Run({"restore", image_, "-y", "--codepage", "932"});
  ASSERT_EQ(restore.exitCode, 0) << Describe(restore);
  EXPECT_EQ(restore.out, "restored 5 long names in 3 directories\n");
  EXPECT_EQ(FsckFat(image_).run.out, fsckBefore);
  EXPECT_EQ(Run({"verify", image_, "--codepage", "932"}).exitCode, 0);
  // The backup file keeps each short entry as it is, case flags included.
  EXPECT_NE(backup.find(std::string("README  TXT\x20\x18", 13)), std::string::npos);
}

TEST_F(Japanese, TheDosFrontEndFindsTheFolderByItsDoubleByteName) {
  const CommandResult backup =
      RunNamekeep({"--codepage", "932", "-i", image_, "C:\\ソフト\\表", "/f", "SUB.LFN"}, dir_.path(), "", kUtf8);
  ASSERT_EQ(backup.exitCode, 0) << Describe(backup);
  const CommandResult json = Run({"list", "SUB.LFN", "--json", "--codepage", "932"});
  const std::map<std::string, std::string> shortPaths = ShortPaths(json.out);
  EXPECT_EQ(shortPaths.size(), 2u) << Describe(json);
  EXPECT_EQ(shortPaths.at("/ソフト/表/予算 2001年.xls"), "/ソフト/表/予算~1.XLS");
}

}  // namespace
}  // namespace nk::test
