// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux subcommands end to end on real volumes made by mkfs.fat and
// mtools with long names beyond ASCII: the backup file is the DOS front
// end's byte for byte, names read as mdir shows them, verify tells what a
// restore would change, a restore brings every name back, and every refusal
// says what is wrong in Linux terms with its exit code.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backup_file_writer.h"
#include "fat_tools.h"
#include "lfn_stripper.h"

namespace nk::test {
namespace {

const std::vector<std::string> kUtf8 = {"LC_ALL=C.UTF-8"};

// The long names of the volume, by full path.
const std::vector<std::string> kLongPaths = {
    "/My Documents",
    "/Sub folder 1",
    "/Straße nach Köln.doc",
    "/Ελληνικά.txt",
    "/My Documents/Letters",
    "/My Documents/日本語.txt",
    "/My Documents/Letters/Letter to the bank.txt",
    "/Sub folder 1/Notes for today.txt",
};

// A final newline adds no empty line: "a\nb\n" gives two lines and empty text gives none, so the
// size can be compared with a count of names.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The volume holds 8 long names, 3 of folders and 5 of files, in 4 directories counting the root.
// The summaries expected below rest on these numbers.
class LinuxFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("disk.img");
    ASSERT_TRUE(MakeFat16(image_, 16384));
    // Folders are made first and parents before children, because the files of the next loop are
    // copied into them.
    for (const char* folder : {"/My Documents", "/My Documents/Letters", "/Sub folder 1"}) ASSERT_TRUE(Mmd(image_, folder));
    for (const std::string& path : kLongPaths) {
      // kLongPaths lists the folders as well, since they have long names to back up; they exist by
      // now and must not be written as files.
      if (path == "/My Documents" || path == "/Sub folder 1" || path == "/My Documents/Letters") continue;
      ASSERT_TRUE(PutFile(image_, dir_.path(), path, "content of " + path));
    }
  }

  // With no input given, a question from the program meets the end of standard input at once.
  // Tests that need another locale call RunNamekeep directly, because this always passes kUtf8.
  CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunNamekeep(args, dir_.path(), input, kUtf8);
  }
  std::string File(const std::string& name) { return dir_.File(name); }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to stay void, and a
  // failure leaves the helper without ending the calling test.
  void Strip() { ASSERT_TRUE(StripLongNames(image_, StripMode::Compact).ok); }

  TempDir dir_;
  std::string image_;
};

// Backs up the same directory twice, once by its Linux path and once by its DOS path of 8.3 names,
// and compares the two files. The Linux paths mix long and short components, change case and may
// end in a slash; all must lead to the same directory as the DOS one.
TEST_F(LinuxFrontEnd, BackupWritesTheDosFrontEndsFileForLongAndShortPaths) {
  struct Case {
    std::vector<std::string> linuxArgs;
    std::vector<std::string> dosArgs;
  };
  const Case cases[] = {
      {{"/"}, {"C:\\"}},
      {{"/My Documents"}, {"C:\\MYDOCU~1"}},
      {{"/my documents/LETTERS"}, {"C:\\MYDOCU~1\\LETTERS"}},
      {{"/MYDOCU~1/Letters/"}, {"C:\\MYDOCU~1\\LETTERS"}},
      {{"/sub FOLDER 1"}, {"C:\\SUBFOL~1"}},
      {{"/", "--no-recurse"}, {"C:\\", "/nr"}},
      {{"/", "--skip", "/My Documents/letters"}, {"C:\\", "/s", "C:\\MYDOCU~1\\LETTERS"}},
  };
  for (const Case& c : cases) {
    // The DOS command line is given nothing that allows replacing a file, so the result of the
    // previous case has to go first. The Linux run has -y for that.
    std::filesystem::remove(File("dos.lfn"));
    std::vector<std::string> linuxArgs = {"backup", image_, "-o", File("linux.lfn"), "-y"};
    linuxArgs.insert(linuxArgs.end(), c.linuxArgs.begin(), c.linuxArgs.end());
    const CommandResult linux = Run(linuxArgs);
    ASSERT_EQ(linux.exitCode, 0) << c.linuxArgs[0] << Describe(linux);
    std::vector<std::string> dosArgs = {"-i", image_, "/f", "dos.lfn"};
    dosArgs.insert(dosArgs.end(), c.dosArgs.begin(), c.dosArgs.end());
    const CommandResult dos = Run(dosArgs);
    ASSERT_EQ(dos.exitCode, 0) << c.dosArgs[0] << Describe(dos);
    // EXPECT_TRUE on the comparison keeps a failure from printing two whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(ReadHostFile(File("linux.lfn")) == ReadHostFile(File("dos.lfn"))) << c.linuxArgs[0];
  }
}

TEST_F(LinuxFrontEnd, BackupEndsWithOneSummaryLine) {
  const CommandResult r = Run({"backup", image_});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "backed up 8 long names from 4 directories to BACKUP.LFN\n");
  EXPECT_EQ(r.err, "");
  // BACKUP.LFN exists from the first run, so the later ones need -y to replace it without a
  // question.
  const CommandResult quiet = Run({"backup", image_, "-y", "-q"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  const CommandResult verbose = Run({"backup", image_, "-y", "-v"});
  EXPECT_NE(verbose.out.find("saved /My Documents/Letters/Letter to the bank.txt\n"), std::string::npos) << verbose.out;
}

// The progress line goes to a terminal, so the run is wrapped in script(1). Its -e passes on the
// exit code of the command, which makes the check for 0 a check of the restore itself.
TEST_F(LinuxFrontEnd, ATerminalSeesAProgressLineThatIsClearedAtTheEnd) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // script(1) gives the run a terminal; what the terminal got comes back on
  // standard output.
  const std::string command = std::string(NAMEKEEP_BINARY) + " restore " + image_ + " -y";
  RunOptions options;
  options.workDir = dir_.path();
  options.env = kUtf8;
  const CommandResult r = RunCommand({"script", "-qec", command, "/dev/null"}, options);
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  // "\r\033[K" moves to the start of the line and erases it, so each text replaces the one before.
  EXPECT_NE(r.out.find("\r\033[Krestoring: 1/4 directories"), std::string::npos) << r.out;
  // The summary too starts by erasing the progress line. The terminal turns its "\n" into "\r\n".
  EXPECT_NE(r.out.find("\r\033[Krestored 8 long names in 4 directories\r\n"), std::string::npos) << r.out;
}

TEST_F(LinuxFrontEnd, ListShowsTrueNamesWithFullLongPaths) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const CommandResult r = Run({"list"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), kLongPaths.size()) << r.out;
  // The two spaces before and the newline after the path make the match cover the whole column;
  // otherwise "/My Documents" would also be found in the lines of the files below it.
  for (const std::string& path : kLongPaths) EXPECT_NE(r.out.find("  " + path + "\n"), std::string::npos) << path;
  EXPECT_NE(r.out.find("<DIR>  MYDOCU~1      /My Documents\n"), std::string::npos) << r.out;
  // Date, time, size, 8.3 name: "2026-01-02 03:04          28  LETTER~1.TXT  /My..."
  for (const std::string& line : lines) EXPECT_EQ(line[4], '-') << line;
}

TEST_F(LinuxFrontEnd, ListJsonIsOneObjectPerNameInUtf8WhateverTheLocale) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  // The C locale is set on purpose: the paths must come out in UTF-8 all the same and equal
  // kLongPaths.
  const CommandResult r = RunNamekeep({"list", "BACKUP.LFN", "--json"}, dir_.path(), "", {"LC_ALL=C"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), kLongPaths.size());
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    const nlohmann::json object = nlohmann::json::parse(line);
    paths.push_back(object.at("path"));
    EXPECT_TRUE(object.contains("size") && object.contains("modified") && object.contains("directory")) << line;
  }
  // The order counts as well: kLongPaths has the root's entries first, then those of the folders
  // below, as the backup lists them.
  EXPECT_EQ(paths, kLongPaths);
  // Index 4 is "/My Documents/Letters", a folder, hence the size 0.
  const nlohmann::json first = nlohmann::json::parse(lines[4]);
  EXPECT_EQ(first.at("short_path"), "/MYDOCU~1/LETTERS");
  EXPECT_EQ(first.at("directory"), true);
  EXPECT_EQ(first.at("size"), 0);
}

TEST_F(LinuxFrontEnd, TheCLocaleTransliteratesAndShowsQuestionMarksForTheRest) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const CommandResult r = RunNamekeep({"list"}, dir_.path(), "", {"LC_ALL=C"});
  // The ß becomes "ss" and the ö becomes "o". The 8.3 name holds a ß too, which is why lower-case
  // letters appear in STRAssE~1.DOC.
  EXPECT_NE(r.out.find("  STRAssE~1.DOC  /Strasse nach Koln.doc\n"), std::string::npos) << r.out;
  // Greek letters have no ASCII form here, so each becomes one question mark: eight for
  // "Ελληνικά".
  EXPECT_NE(r.out.find("/????????.txt\n"), std::string::npos) << r.out;
}

TEST_F(LinuxFrontEnd, ListTakesAPathOfLongOrShortComponents) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  for (const std::string path : {"/my documents/letters", "/MYDOCU~1/LETTERS", "/My Documents/Letters/"}) {
    const CommandResult r = Run({"list", "BACKUP.LFN", path});
    ASSERT_EQ(r.exitCode, 0) << path << Describe(r);
    // The folder holds a single file, so one line shows that names from outside it are left out.
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(r.out.find("/My Documents/Letters/Letter to the bank.txt"), std::string::npos) << r.out;
  }
}

// A directory's long name is stored among the entries of its parent. A backup that starts at /My
// Documents does not contain the root, so the start shows as MYDOCU~1, while Letters, an entry of
// the start, keeps its long name.
TEST_F(LinuxFrontEnd, ASubtreeBackupKeepsTheShortNameOfItsStart) {
  ASSERT_EQ(Run({"backup", image_, "/My Documents", "-o", File("sub.lfn")}).exitCode, 0);
  const CommandResult r = Run({"list", File("sub.lfn")});
  EXPECT_NE(r.out.find("  /MYDOCU~1/Letters/Letter to the bank.txt\n"), std::string::npos) << r.out;
}

// On an intact volume the plain report is empty, while --json still gives a line for each name
// with the reason "in place".
TEST_F(LinuxFrontEnd, VerifyExitsZeroOnAnIntactVolume) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const CommandResult r = Run({"verify", image_});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  const CommandResult json = Run({"verify", image_, "--json"});
  EXPECT_EQ(json.exitCode, 0);
  for (const std::string& line : Lines(json.out)) EXPECT_EQ(nlohmann::json::parse(line).at("reason"), "in place");
  // The count matters because the loop above would also pass on no output at all.
  EXPECT_EQ(Lines(json.out).size(), kLongPaths.size());
}

TEST_F(LinuxFrontEnd, VerifyNamesEveryNameAStrippedVolumeLacksAndWritesNothing) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // The image is read after the strip, as this is the state that verify must leave as it was.
  const std::string stripped = ReadHostFile(image_);
  const CommandResult r = Run({"verify", image_});
  // Exit code 1 tells scripts that a restore would put names back; the intact volume above gives
  // 0.
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  for (const std::string& path : kLongPaths) EXPECT_NE(r.out.find(path + ": would put back\n"), std::string::npos) << path << r.out;
  // Its own report says what a restore would change: the host's line of a
  // dry run would only repeat it.
  EXPECT_EQ(r.err.find("dry run"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
  const CommandResult json = Run({"verify", image_, "--json"});
  EXPECT_EQ(json.exitCode, 1);
  for (const std::string& line : Lines(json.out)) EXPECT_EQ(nlohmann::json::parse(line).at("action"), "put back");
}

TEST_F(LinuxFrontEnd, VerifyTellsOfFilesGoneAndNamesChanged) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  // The "::" stands for the image in mtools, so these change the volume itself after the backup
  // was made.
  ASSERT_EQ(Mtools("mdel", image_, {"::/Ελληνικά.txt"}).exitCode, 0);
  ASSERT_EQ(Mtools("mren", image_, {"::/Straße nach Köln.doc", "::/Other name.doc"}).exitCode, 0);
  const CommandResult r = Run({"verify", image_});
  EXPECT_NE(r.out.find("/Ελληνικά.txt: not put back: no such file any more\n"), std::string::npos) << r.out;
  // Neither change leaves a name to put back, so the exit code is 0 and not the 1 of a stripped
  // volume.
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
}

TEST_F(LinuxFrontEnd, RestoreBringsEveryNameBackFsckClean) {
  const std::string before = MdirWithoutFreeSpace(MdirAll(image_));
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // Proves that the strip removed something, without which the equality after the restore would
  // say nothing.
  ASSERT_NE(MdirWithoutFreeSpace(MdirAll(image_)), before);
  const CommandResult r = Run({"restore", image_, "-y"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(r.out, "restored 8 long names in 4 directories\n");
  // Listings are compared without the line of free space, so only the entries count.
  EXPECT_EQ(MdirWithoutFreeSpace(MdirAll(image_)), before);
  EXPECT_TRUE(FsckFat(image_).clean());
  EXPECT_EQ(Run({"verify", image_}).exitCode, 0);
}

// The walk forgets the long paths of the folders it has finished with; every
// line still names its file by the long path, in folders below folders and
// in those the walk comes back up to, from the root and from a --skip run
// that looks its path up among the backup's names.
TEST_F(LinuxFrontEnd, VerboseRestoreNamesEveryFileByItsLongPath) {
  // The additions go deeper than Letters and also back into My Documents after its subfolder. They
  // must be made before the backup so that it holds 8 + 3 = 11 long names.
  ASSERT_TRUE(Mmd(image_, "/My Documents/Letters/Old ones"));
  ASSERT_TRUE(PutFile(image_, dir_.path(), "/My Documents/Letters/Old ones/Letter of last year.txt", "x"));
  ASSERT_TRUE(PutFile(image_, dir_.path(), "/My Documents/Back at the top.txt", "y"));
  std::vector<std::string> paths = kLongPaths;
  paths.push_back("/My Documents/Letters/Old ones");
  paths.push_back("/My Documents/Letters/Old ones/Letter of last year.txt");
  paths.push_back("/My Documents/Back at the top.txt");
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const std::string intact = ReadHostFile(image_);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  const CommandResult r = Run({"restore", image_, "-y", "-v"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  for (const std::string& path : paths)
    EXPECT_NE(r.out.find("restored " + path + "\n"), std::string::npos) << path << "\n" << r.out;
  // One line per name and the summary at the end: 11 + 1 = 12. A name reported twice would fail
  // here.
  EXPECT_EQ(Lines(r.out).size(), paths.size() + 1) << r.out;
  // Stronger than a comparison of listings: the restored image equals the one before the strip in
  // every byte.
  EXPECT_TRUE(ReadHostFile(image_) == intact);

  // Puts the stripped state back, as the run above has already restored the names. The --skip path
  // must then be resolved through the backup, because the volume has only short names again.
  WriteHostFile(image_, stripped);
  const CommandResult skipped = Run({"restore", image_, "-y", "-v", "--skip", "/my documents/letters/old ones"});
  ASSERT_EQ(skipped.exitCode, 0) << Describe(skipped);
  EXPECT_NE(skipped.out.find("restored /My Documents/Back at the top.txt\n"), std::string::npos) << skipped.out;
  EXPECT_NE(skipped.out.find("restored /Sub folder 1/Notes for today.txt\n"), std::string::npos) << skipped.out;
  EXPECT_EQ(skipped.out.find("Letter of last year"), std::string::npos) << skipped.out;
}

// A long name that another file of the folder has taken since the backup
// (in another case) is not put back a second time: Windows would show two
// files of one name.
TEST_F(LinuxFrontEnd, RestoreLeavesOutALongNameThatAnotherFileNowHas) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // The new file has to come after the strip, which would otherwise take its long name as well. It
  // differs from the name in the backup only in the case of two letters.
  ASSERT_TRUE(PutFile(image_, dir_.path(), "/stra\u00DFe nach k\u00F6ln.doc", "a new file"));
  const CommandResult r = Run({"restore", image_, "-y"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find(": another entry of its folder has the long name \"Stra\u00DFe nach K\u00F6ln.doc\"\n"),
            std::string::npos)
      << r.out;
  // One of the 8 names is left out, which still counts as success: the exit code is 0.
  EXPECT_NE(r.out.find("restored 7 long names"), std::string::npos) << r.out;
  EXPECT_TRUE(FsckFat(image_).clean());
  const std::string listing = MdirAll(image_);
  // The search respects case, so the two spellings can be told apart: the old one must be missing
  // and the new one still there.
  EXPECT_EQ(listing.find("Stra\u00DFe nach K\u00F6ln.doc"), std::string::npos) << listing;
  EXPECT_NE(listing.find("stra\u00DFe nach k\u00F6ln.doc"), std::string::npos) << listing;
}

TEST_F(LinuxFrontEnd, ADryRunWritesNothingAndAnUndoFilePutsTheImageBack) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  const std::string stripped = ReadHostFile(image_);
  // Unlike verify, a dry run that finds names to restore ends with exit code 0.
  const CommandResult dry = Run({"restore", image_, "-y", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << Describe(dry);
  EXPECT_EQ(dry.out, "would restore 8 long names in 4 directories\n");
  EXPECT_TRUE(ReadHostFile(image_) == stripped);

  const CommandResult restored = Run({"restore", image_, "-y", "--undo-file", File("undo.nk")});
  ASSERT_EQ(restored.exitCode, 0) << Describe(restored);
  // Makes sure the restore changed the image; if it had not, the undo would have nothing to show.
  EXPECT_FALSE(ReadHostFile(image_) == stripped);
  const CommandResult undone = Run({"undo", image_, File("undo.nk")});
  EXPECT_EQ(undone.exitCode, 0) << Describe(undone);
  EXPECT_TRUE(ReadHostFile(image_) == stripped);
}

TEST_F(LinuxFrontEnd, AnUndoIsRefusedOnceTheImageHasChanged) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  ASSERT_EQ(Run({"restore", image_, "-y", "--undo-file", File("undo.nk")}).exitCode, 0);
  // The file can be renamed by its long name because the restore has just brought that back. The
  // rename changes a directory that the restore wrote to.
  ASSERT_EQ(Mtools("mren", image_, {"::/Ελληνικά.txt", "::/Renamed.txt"}).exitCode, 0);
  const CommandResult refused = Run({"undo", image_, File("undo.nk")});
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  EXPECT_EQ(refused.err.rfind("namekeep: ", 0), 0u) << refused.err;
  // An undo file that does not exist gives 3, apart from the 1 of an undo that is refused.
  const CommandResult missing = Run({"undo", image_, File("none.nk")});
  EXPECT_EQ(missing.exitCode, 3) << Describe(missing);
}

TEST_F(LinuxFrontEnd, RestoreFindsAPathByTheLongNamesTheBackupHolds) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // After the strip the volume knows this folder only as MYDOCU~1/LETTERS, so the path can be
  // matched only with the names in the backup, again without regard to case.
  const CommandResult r = Run({"restore", image_, "/my documents/Letters", "-y", "-v"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("restored /My Documents/Letters/Letter to the bank.txt\n"), std::string::npos) << r.out;
}

TEST_F(LinuxFrontEnd, RestoreAsksBeforeAChangedSizeAndTheEndOfInputSaysNo) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  WriteHostFile(File("longer.txt"), "a longer content than it had before");
  // The stripped file can be reached only by its 8.3 path; -o makes mcopy overwrite without
  // asking. The old content had 44 bytes and the new has 35, and it is the difference that leads
  // to the question.
  ASSERT_EQ(Mtools("mcopy", image_, {"-o", File("longer.txt"), "::/SUBFOL~1/NOTESF~1.TXT"}).exitCode, 0);
  const CommandResult declined = Run({"restore", image_});
  // The question defaults to no, so the end of input declines that one file. The other 7 names are
  // restored without a question, and the exit code 1 tells that something was left out.
  EXPECT_EQ(declined.exitCode, 1) << Describe(declined);
  EXPECT_NE(declined.err.find("the size has changed since the backup"), std::string::npos) << declined.err;
  EXPECT_NE(declined.err.find("[y/N]"), std::string::npos);
  EXPECT_EQ(declined.out, "restored 7 long names in 4 directories\n");
}

TEST_F(LinuxFrontEnd, RestoreAskAsksBeforeEachFileAndTakesTheDefaultYes) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // One "n" for each of the 8 names. Nothing is put back, so the second run below starts from the
  // same stripped volume.
  const CommandResult no = Run({"restore", image_, "--ask"}, "n\nn\nn\nn\nn\nn\nn\nn\n");
  EXPECT_EQ(no.exitCode, 1) << Describe(no);
  EXPECT_NE(no.err.find("Put the long name back: /SUBFOL~1/NOTESF~1.TXT -> /Sub folder 1/Notes for today.txt? [Y/n]"),
            std::string::npos)
      << no.err;
  EXPECT_EQ(no.out, "restored 0 long names in 4 directories\n");
  // With no input each question takes its default, which is yes here, while the question about a
  // changed size defaults to no.
  const CommandResult yes = Run({"restore", image_, "--ask"});
  EXPECT_EQ(yes.exitCode, 0) << Describe(yes);
  EXPECT_EQ(yes.out, "restored 8 long names in 4 directories\n");
}

TEST_F(LinuxFrontEnd, ReplacingABackupAsksWithBothCounts) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const std::string good = ReadHostFile(File("BACKUP.LFN"));
  // The stripped volume has no long names left, so a new backup would replace 8 names with 0. The
  // question without an answer must leave the good file untouched.
  Strip();
  const CommandResult refused = Run({"backup", image_});
  EXPECT_EQ(refused.exitCode, 1) << Describe(refused);
  EXPECT_NE(refused.err.find("BACKUP.LFN exists and holds 8 long names; the new backup would hold 0."), std::string::npos)
      << refused.err;
  EXPECT_TRUE(ReadHostFile(File("BACKUP.LFN")) == good);
  const CommandResult forced = Run({"backup", image_, "-y"});
  EXPECT_EQ(forced.exitCode, 0) << Describe(forced);
  EXPECT_NE(ReadHostFile(File("BACKUP.LFN")), good);
}

// Writes a backup file from raw directory entries to get names with control characters and half a
// surrogate pair. Text output must not pass control characters on to a terminal, where U+009B
// starts a control sequence.
TEST_F(LinuxFrontEnd, ANameWithAControlCharacterPrintsItEscaped) {
  const RawEntry shortEntry = ShortEntry("BELL~1.TXT", {.size = 5});
  const std::u16string name = u"Bell\u0007\u009b[2Jname.txt";
  // The space after \xD800 ends the escape; a hexadecimal digit there would be read as part of the
  // number.
  const std::u16string lone = u"Lone \xD800 half";
  const RawEntry loneShort = ShortEntry("LONE~1.TXT", {.size = 1});
  BackupFileWriter writer;
  // The slots of a long name come directly before their short entry and carry a checksum of its
  // 8.3 name, which is why LongNameSlots needs that entry too.
  writer.Record("\\", Concat({LongNameSlots(name, shortEntry), {shortEntry}, LongNameSlots(lone, loneShort), {loneShort}}));
  WriteHostFile(File("odd.lfn"), writer.AsString());
  const CommandResult r = Run({"list", "odd.lfn"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("/Bell\\x07\\x9B[2Jname.txt\n"), std::string::npos) << r.out;
  // The bytes EF BF BD are U+FFFD in UTF-8, the replacement character for what cannot be encoded.
  EXPECT_NE(r.out.find("/Lone \xEF\xBF\xBD half\n"), std::string::npos) << r.out;
  const CommandResult json = Run({"list", "odd.lfn", "--json"});
  // JSON has its own escapes, so parsing it gives back the true characters and not the text form
  // \x07.
  EXPECT_EQ(nlohmann::json::parse(Lines(json.out)[0]).at("path"), "/Bell\u0007\u009b[2Jname.txt");
}

TEST_F(LinuxFrontEnd, EachRefusalSaysWhatIsWrongWithItsExitCode) {
  // The cases that list or verify without naming a file rely on this BACKUP.LFN; it is also why
  // the backups of bad paths carry -y.
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  WriteHostFile(File("zeros.img"), std::string(1 << 20, '\0'));
  ASSERT_EQ(RunCommand({"qemu-img", "create", "-q", "-f", "qcow2", File("disk.qcow2"), "16M"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"qemu-img", "create", "-q", "-f", "vmdk", File("disk.vmdk"), "16M"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"qemu-img", "create", "-q", "-f", "vdi", File("disk.vdi"), "16M"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=dynamic", File("disk.vhd"), "16M"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::string convert = " image, not a raw disk image; make a raw copy with: qemu-img convert -O raw ";
  // The exit codes fall into groups: 2 for a wrong command line, 3 for a backup file that cannot
  // be opened, 4 for an image that cannot be read or a path not found in the image or the backup.
  const Case cases[] = {
      {{"backup"}, 2, "namekeep: backup: the image is missing\n"},
      {{"backup", image_, "--json"}, 2, "namekeep: backup: --json is not an option of this subcommand\n"},
      {{"restore", image_, "-y", "--ask"}, 2, "namekeep: restore: -y and --ask exclude each other\n"},
      {{"list", "--bogus"}, 2, "namekeep: unknown option --bogus\n"},
      {{"backup", File("none.img")}, 4, "namekeep: " + File("none.img") + ": No such file or directory\n"},
      {{"backup", File("zeros.img")}, 4, "not a FAT12, FAT16 or FAT32 volume"},
      {{"backup", dir_.path()}, 4, "namekeep: " + dir_.path() + ": Is a directory, not a disk image\n"},
      {{"verify", File("disk.qcow2")}, 4, File("disk.qcow2") + " is a qcow2" + convert},
      {{"verify", File("disk.vmdk")}, 4, "is a VMDK" + convert},
      {{"verify", File("disk.vdi")}, 4, "is a VDI" + convert},
      {{"verify", File("disk.vhd")}, 4, "is a dynamic VHD" + convert},
      {{"backup", image_, "/No such folder", "-y"}, 4, "namekeep: /No such folder: no such directory in " + image_ + "\n"},
      {{"backup", image_, "/Ελληνικά.txt", "-y"}, 4, "namekeep: /Ελληνικά.txt: not a directory\n"},
      {{"list", File("none.lfn")}, 3, "namekeep: " + File("none.lfn") + ": No such file or directory\n"},
      {{"verify", image_, "-f", File("none.lfn")}, 3, "No such file or directory"},
      {{"list", "BACKUP.LFN", "/Nowhere"}, 4, "namekeep: /Nowhere: no such directory in BACKUP.LFN\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const CommandResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << args[0] << " " << (args.size() > 1 ? args[1] : "") << Describe(r);
    // Some messages are only a part of the text, so they are searched for anywhere; the next check
    // demands the program's name at the very start.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
    EXPECT_EQ(r.err.rfind("namekeep: ", 0), 0u) << r.err;
  }
}

TEST_F(LinuxFrontEnd, ADamagedVolumeIsRefusedWithWhatTheCheckFound) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  Strip();
  // The second FAT copy disagrees with the first at cluster 100.
  std::string bytes = ReadHostFile(image_);
  // Reads a little-endian 16-bit value: the bytes 00 02 give 0 | 2 << 8 = 512. The casts are
  // needed because a plain char may be negative and would spread its sign into the upper bits.
  const auto word = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
  // The boot sector holds the bytes per sector at 11, the reserved sectors at 14 and the sectors
  // per FAT at 22. The second FAT follows the reserved sectors and the first copy.
  const size_t secondFat = (word(14) + word(22)) * static_cast<size_t>(word(11));
  // A FAT16 entry takes two bytes, so cluster 100 is at offset 200. Only the second copy is
  // changed, so the two disagree.
  bytes[secondFat + 2 * 100] = '\x55';
  WriteHostFile(image_, bytes);
  const CommandResult restore = Run({"restore", image_, "-y"});
  EXPECT_EQ(restore.exitCode, 5) << Describe(restore);
  EXPECT_NE(restore.err.find("namekeep: " + image_ + ": the volume is damaged (the FAT copies differ at cluster 100)"),
            std::string::npos)
      << restore.err;
  EXPECT_TRUE(ReadHostFile(image_) == bytes);
  // The same damage gives 4 from verify, which only reads, and 5 from restore.
  EXPECT_EQ(Run({"verify", image_}).exitCode, 4);
}

TEST_F(LinuxFrontEnd, ARestoreRefusesAnImageThatAnotherProgramHasLocked) {
  ASSERT_EQ(Run({"backup", image_}).exitCode, 0);
  const int fd = ::open(image_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // A shared lock conflicts only with an exclusive one, so this shows that restore does not settle
  // for sharing the image. The lock belongs to this open descriptor, which has to stay open until
  // the run has ended.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  const CommandResult r = Run({"restore", image_, "-y"});
  ::close(fd);
  EXPECT_EQ(r.exitCode, 5) << Describe(r);
  EXPECT_EQ(r.err, "namekeep: " + image_ + " is locked by another program\n");
}

TEST_F(LinuxFrontEnd, HelpShowsTheSubcommandsFirstThenTheDosCommandLine) {
  const CommandResult r = Run({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  const size_t linux = r.out.find("namekeep backup  IMAGE");
  const size_t dos = r.out.find("/force");
  // These must stop the test: npos is the largest value, so a missing DOS part would let the
  // comparison of positions pass.
  ASSERT_NE(linux, std::string::npos) << r.out;
  ASSERT_NE(dos, std::string::npos) << r.out;
  EXPECT_LT(linux, dos);
  EXPECT_NE(r.out.find("Exit codes:"), std::string::npos);
  // Help after a subcommand needs no image, though verify would otherwise demand one.
  EXPECT_EQ(Run({"verify", "--help"}).exitCode, 0);
}

TEST_F(LinuxFrontEnd, ADosStartingDirectoryNamedLikeASubcommandFollowsDoubleDash) {
  const CommandResult r = Run({"--", "list"});
  // After "--" the word goes to the DOS command line as a directory, which reports it in upper
  // case with a backslash at the end. The list subcommand would have looked for BACKUP.LFN
  // instead.
  EXPECT_EQ(r.exitCode, 99) << Describe(r);
  EXPECT_NE(r.err.find("Starting directory H:\\LIST\\ not found!"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nk::test
