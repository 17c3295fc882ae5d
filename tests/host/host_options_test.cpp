// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/host_options.h"

#include <gtest/gtest.h>

namespace nk::host {
namespace {

// Hands argument vectors to the option code directly, without starting the binary, and checks what
// it makes of them. Parse and Problem wrap ParseHostOptions for the two outcomes, accepted and
// refused. AssignDriveLetters then works on options already parsed and fills in the letters that
// were left open, and BuildCommandTail turns a list of DOS arguments into the single string a DOS
// program receives. The steps run in that order because letters can be handed out only once all
// the --drive and --host-drive options are known.
HostOptions Parse(const std::vector<std::string>& args) {
  HostOptions options;
  std::string problem;
  // EXPECT and not ASSERT: googletest's fatal checks return without a value and do not compile in
  // a function that returns one. After a failure the caller goes on with whatever was parsed.
  EXPECT_TRUE(ParseHostOptions(args, options, problem)) << problem;
  return options;
}

// The counterpart of Parse for arguments that must be refused. It returns the message and drops
// the options, so nothing here depends on what a refused parse leaves in them.
std::string Problem(const std::vector<std::string>& args) {
  HostOptions options;
  std::string problem;
  EXPECT_FALSE(ParseHostOptions(args, options, problem));
  return problem;
}

TEST(HostOptions, HostOptionsComeFirstThenTheDosCommandLine) {
  const HostOptions o = Parse({"-i", "win95.img", "--dos-mode", "C:\\", "/r", "--country", "44"});
  ASSERT_EQ(o.drives.size(), 1u);
  EXPECT_EQ(o.drives[0].path, "win95.img");
  EXPECT_TRUE(o.drives[0].fromImageOption);
  EXPECT_TRUE(o.dosMode);
  EXPECT_FALSE(o.country);  // after the DOS command line began: not a host option
  EXPECT_EQ(o.dosArguments, (std::vector<std::string>{"C:\\", "/r", "--country", "44"}));
}

// The double dash itself is dropped, and what comes after it is not looked at: --dos-mode lands
// among the DOS arguments and leaves the flag unset.
TEST(HostOptions, DoubleDashEndsTheHostOptions) {
  const HostOptions o = Parse({"--memory", "640", "--", "--dos-mode", "/l"});
  EXPECT_EQ(o.memoryKb, 640u);
  EXPECT_FALSE(o.dosMode);
  EXPECT_EQ(o.dosArguments, (std::vector<std::string>{"--dos-mode", "/l"}));
  EXPECT_TRUE(Parse({"--"}).dosArguments.empty());
  EXPECT_TRUE(Parse({}).dosArguments.empty());
}

// The short option takes its value glued on, as in -iy.img, and the long ones after an equals
// sign. --drive and both spellings of the image option add to one list in the order given.
TEST(HostOptions, ValuesAfterEqualsOrAsTheNextArgument) {
  const HostOptions o = Parse({"--drive=D=/tmp/d.img,ro", "--image=x.img", "-iy.img", "--host-drive=k",
                               "--cd=D:\\WORK", "--memory=100", "--country=49", "--codepage=850"});
  ASSERT_EQ(o.drives.size(), 3u);
  // The value is split at its first equals sign, the one after the letter; the equals sign after
  // --drive has been used up before.
  EXPECT_EQ(o.drives[0].letter, 'D');
  EXPECT_EQ(o.drives[0].path, "/tmp/d.img");
  EXPECT_TRUE(o.drives[0].readOnly);
  EXPECT_EQ(o.drives[1].path, "x.img");
  EXPECT_EQ(o.drives[2].path, "y.img");
  // Drive letters are stored in upper case, so later comparisons need not fold them.
  EXPECT_EQ(o.hostDrive, 'K');
  EXPECT_EQ(o.currentDirectory, "D:\\WORK");
  EXPECT_EQ(o.memoryKb, 100u);
  EXPECT_EQ(o.country, 49);
  EXPECT_EQ(o.codePage, 850);
}

// Settings are read from the end of the value after the path, and several may stand together. In
// the second drive neither "comma" nor "in it" is a setting, so the path keeps both commas.
TEST(HostOptions, DriveSettings) {
  const HostOptions o = Parse({"--drive", "e=disk.img,partition=5,offset=32256,ro", "--drive",
                               "F=/data/with,comma,in it", "--drive", "G=a.img,offset=0"});
  ASSERT_EQ(o.drives.size(), 3u);
  EXPECT_EQ(o.drives[0].letter, 'E');
  EXPECT_EQ(o.drives[0].path, "disk.img");
  EXPECT_EQ(o.drives[0].partition, 5);
  EXPECT_EQ(o.drives[0].offset, 32256u);
  EXPECT_TRUE(o.drives[0].readOnly);
  // Commas that start no setting belong to the path.
  EXPECT_EQ(o.drives[1].path, "/data/with,comma,in it");
  EXPECT_FALSE(o.drives[1].readOnly);
  EXPECT_EQ(o.drives[2].offset, 0u);
  // 0 stands for no partition given. It cannot clash with a real choice, since partition=0 is
  // refused.
  EXPECT_EQ(o.drives[2].partition, 0);
}

// --undo-file and --undo fill different fields, and each must leave the other unset: the first
// goes with a run that has DOS arguments, the second stands here without them.
TEST(HostOptions, DryRunKeptJournalAndUndo) {
  const HostOptions o = Parse({"--dry-run", "--undo-file", "undo.nkj", "-i", "a.img", "C:", "/r"});
  EXPECT_TRUE(o.dryRun);
  EXPECT_EQ(o.undoFile, "undo.nkj");
  EXPECT_FALSE(o.undoJournal);
  EXPECT_EQ(o.dosArguments, (std::vector<std::string>{"C:", "/r"}));
  const HostOptions u = Parse({"-i", "a.img", "--undo=undo.nkj"});
  EXPECT_EQ(u.undoJournal, "undo.nkj");
  EXPECT_FALSE(u.undoFile);
  EXPECT_FALSE(u.dryRun);
  EXPECT_TRUE(u.dosArguments.empty());
  // After the DOS command line has started, they are the program's.
  EXPECT_EQ(Parse({"C:", "--dry-run"}).dosArguments, (std::vector<std::string>{"C:", "--dry-run"}));
  const std::string help = HostHelpText();
  for (const char* option : {"--dry-run", "--undo-file FILE", "--undo FILE"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Help ends the reading where it stands, so the unknown --bogus after it raises no complaint.
TEST(HostOptions, HelpAndVersion) {
  EXPECT_TRUE(Parse({"-h"}).help);
  EXPECT_TRUE(Parse({"--dos-mode", "--help", "--bogus"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
  EXPECT_FALSE(Parse({"/h"}).help);  // a DOS argument
  EXPECT_NE(HostHelpText().find("--drive X=PATH[,partition=N][,offset=BYTES][,ro]"), std::string::npos);
  // The GNU lines: version, copyright, licence, no warranty.
  EXPECT_EQ(VersionText(),
            "namekeep " NAMEKEEP_VERSION "\n"
            "Copyright (C) 2026 namekeep maintainers\n"
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

TEST(HostOptions, BadOptionsAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Each text is a part of the message, enough to tell the refusals apart. The memory rows sit
  // just outside the limits, 63 and 2097152, and the long offset is more than 64 bits can hold.
  // "D=,ro" fails because no path is left once the setting is taken off. --images, --cdrom and
  // --undo-files show that a longer word is not taken for the option it begins with.
  const Case cases[] = {
      {{"--bogus"}, "unknown host option '--bogus'"},
      {{"-x", "C:"}, "unknown host option '-x'"},
      {{"--drive"}, "option --drive needs a value"},
      {{"-i"}, "option -i needs a value"},
      {{"--image="}, "needs a path"},
      {{"--drive", "DD=x.img"}, "--drive needs X=PATH"},
      {{"--drive", "1=x.img"}, "--drive needs X=PATH"},
      {{"--drive", "D="}, "--drive needs X=PATH"},
      {{"--drive", "D=,ro"}, "--drive needs X=PATH"},
      {{"--drive", "D=x.img,partition=0"}, "partition= needs a number from 1 to 255"},
      {{"--drive", "D=x.img,partition=two"}, "partition= needs a number"},
      {{"--drive", "D=x.img,offset=-1"}, "offset= needs a number of bytes"},
      {{"--drive", "D=x.img,offset=99999999999999999999"}, "offset= needs a number of bytes"},
      {{"--host-drive", "HH"}, "--host-drive needs a drive letter"},
      {{"--host-drive", "3"}, "--host-drive needs a drive letter"},
      {{"--cd", "WORK"}, "--cd needs a drive and directory"},
      {{"--cd", "1:\\"}, "--cd needs a drive and directory"},
      {{"--memory", "0"}, "--memory needs a number of KB from 64 to 2097151"},
      {{"--memory", "63"}, "--memory needs a number of KB"},
      {{"--memory", "2097152"}, "--memory needs a number of KB"},
      {{"--memory", "64k"}, "--memory needs a number of KB"},
      {{"--memory", "+100"}, "--memory needs a number of KB"},
      {{"--country", "7"}, "--country needs one of the country codes 1, 33, 44, 49, 81, not '7'"},
      {{"--country", ""}, "--country needs one of the country codes"},
      {{"--country"}, "option --country needs a value"},
      {{"--codepage", "1252"}, "--codepage needs one of the DOS code pages 437, 737, 775, 850, 852, 855, 857, 860, 861, "
                               "862, 863, 864, 865, 866, 869, 874, 932, 936, 949, 950, not '1252'"},
      {{"--codepage", "cp866"}, "--codepage needs one of the DOS code pages"},
      {{"--codepage"}, "option --codepage needs a value"},
      {{"--undo-file"}, "option --undo-file needs a value"},
      {{"--undo-file="}, "option --undo-file needs a file name"},
      {{"--undo"}, "option --undo needs a value"},
      {{"--undo="}, "option --undo needs a file name"},
      {{"--undo-files", "x"}, "unknown host option '--undo-files'"},
      {{"--image"}, "option --image needs a value"},
      {{"-i", ""}, "option -i needs a path"},
      {{"--image", ""}, "option --image needs a path"},
      {{"--help=x"}, "unknown host option '--help=x'"},
      {{"--dry-run=yes"}, "unknown host option '--dry-run=yes'"},
      {{"--images", "x.img"}, "unknown host option '--images'"},
      {{"--cdrom", "C:\\"}, "unknown host option '--cdrom'"},
  };
  for (const Case& c : cases) {
    const std::string problem = Problem(c.args);
    // The first argument labels a failing row, so a row needs at least one.
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.args[0] << ": " << problem;
  }
  // The limits themselves are accepted.
  EXPECT_EQ(Parse({"--memory", "64"}).memoryKb, 64u);
  EXPECT_EQ(Parse({"--memory", "2097151"}).memoryKb, 2097151u);
}

TEST(HostOptions, ImagesTakeTheFreeLettersFromC) {
  // Not const, because the letters are written into these options in place. The order of the
  // drives stays as given.
  HostOptions o = Parse({"-i", "a.img", "--drive", "D=d.img", "-i", "b.img", "-i", "c.img",
                         "--host-drive", "F"});
  std::string problem;
  ASSERT_TRUE(AssignDriveLetters(o, problem)) << problem;
  EXPECT_EQ(o.drives[0].letter, 'C');
  EXPECT_EQ(o.drives[1].letter, 'D');
  EXPECT_EQ(o.drives[2].letter, 'E');  // D: is named by --drive, F: is the host drive
  // The third image finds C, D and E taken and F held by the host drive, and so gets G.
  EXPECT_EQ(o.drives[3].letter, 'G');
}

TEST(HostOptions, ImagesPassOverTheHostDrive) {
  std::vector<std::string> args;
  // Six images are just enough to pass the host drive, which is H when no option names it: C to G
  // go to the first five, and the sixth skips to I.
  for (int k = 0; k < 6; ++k) args.insert(args.end(), {"-i", "x" + std::to_string(k) + ".img"});
  HostOptions o = Parse(args);
  std::string problem;
  ASSERT_TRUE(AssignDriveLetters(o, problem)) << problem;
  EXPECT_EQ(o.drives[4].letter, 'G');
  EXPECT_EQ(o.drives[5].letter, 'I');
}

// Letters are compared after folding, so D and d collide.
TEST(HostOptions, LetterConflictsAreRefused) {
  std::string problem;
  HostOptions twice = Parse({"--drive", "D=a.img", "--drive", "d=b.img"});
  EXPECT_FALSE(AssignDriveLetters(twice, problem));
  EXPECT_EQ(problem, "drive D: is given twice");
  HostOptions host = Parse({"--drive", "H=a.img"});
  EXPECT_FALSE(AssignDriveLetters(host, problem));
  EXPECT_NE(problem.find("drive H: is the host drive"), std::string::npos);
  std::vector<std::string> args;
  // C to Z are 24 letters, and the host drive on H leaves 23. The images x0 to x22 use them up,
  // the last one on Z, and x23 is the first without one.
  for (int k = 0; k < 24; ++k) args.insert(args.end(), {"-i", "x" + std::to_string(k) + ".img"});
  HostOptions full = Parse(args);
  EXPECT_FALSE(AssignDriveLetters(full, problem));
  EXPECT_EQ(problem, "no drive letter is left for x23.img");
}

TEST(CommandTail, ArgumentsJoinedWithBlanksAndQuotedWhenTheyHoldOne) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // A blank or a tab inside an argument calls for quotes. A single blank separates arguments, with
  // none after the last.
  const Case cases[] = {
      {{}, ""},
      {{"C:\\", "/r/v"}, "C:\\ /r/v"},
      {{"C:\\Program Files", "/v"}, "\"C:\\Program Files\" /v"},
      {{"tab\there"}, "\"tab\there\""},
      {{"/f", ""}, "/f \"\""},  // an empty argument keeps its place
      {{"/s", "D:\\TEMP", "/nr"}, "/s D:\\TEMP /nr"},
  };
  for (const Case& c : cases) {
    std::string tail;
    std::string problem;
    // The false says that the arguments are not UTF-8 to be converted; the code page is passed all
    // the same.
    ASSERT_TRUE(BuildCommandTail(c.args, false, *OpenCodePage437(), tail, problem)) << problem;
    EXPECT_EQ(tail, c.tail);
  }
}

TEST(CommandTail, ConvertedToTheCodePageUnderUtf8) {
  std::string tail;
  std::string problem;
  // In code page 437 é is 82h. The euro sign has no place there and becomes a question mark
  // instead of failing the call.
  ASSERT_TRUE(BuildCommandTail({"C:\\Café", "€"}, true, *OpenCodePage437(), tail, problem));
  EXPECT_EQ(tail, "C:\\Caf\x82 ?");
  // `tail` still holds the last result, so this also shows that the call replaces the string and
  // does not append to it.
  ASSERT_TRUE(BuildCommandTail({"C:\\Café"}, false, *OpenCodePage437(), tail, problem));
  EXPECT_EQ(tail, "C:\\Café");  // bytes unconverted
  std::unique_ptr<CodePage> russian = CodePage::Open(866, problem);
  ASSERT_TRUE(russian);
  ASSERT_TRUE(BuildCommandTail({"C:\\ОТЧЁТ", "/v"}, true, *russian, tail, problem));
  // The blank ends the hex escape before it; a hex digit directly after \x92 would be read as part
  // of the number.
  EXPECT_EQ(tail, "C:\\\x8E\x92\x97\xF0\x92 /v");
}

TEST(CommandTail, AtMost127Characters) {
  std::string tail;
  std::string problem;
  const std::string name(120, 'A');
  // 120 letters, one blank and the 6 characters of /r/v/p make exactly 127. With the 7 of /r/v/nt
  // below it is 128, one too many.
  ASSERT_TRUE(BuildCommandTail({name, "/r/v/p"}, false, *OpenCodePage437(), tail, problem));
  EXPECT_EQ(tail.size(), 127u);
  EXPECT_FALSE(BuildCommandTail({name, "/r/v/nt"}, false, *OpenCodePage437(), tail, problem));
  EXPECT_EQ(problem, "the DOS command line is 128 characters long; DOS passes at most 127 to a program");
  // Counted in DOS characters: an é is one character of code page 437.
  const std::string accented = std::string(62, 'A') + "é";
  // Each argument is 63 DOS characters but 64 bytes of UTF-8. With the blank that is 127
  // characters against 129 bytes, so a count taken before the conversion would refuse it.
  ASSERT_TRUE(BuildCommandTail({accented, accented}, true, *OpenCodePage437(), tail, problem)) << problem;
  EXPECT_EQ(tail.size(), 127u);
}

}  // namespace
}  // namespace nk::host
