// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux command line: which words start the Linux front end, what each
// subcommand takes, every usage error, and how a run's DOS code becomes the
// front end's exit code.
#include "linux/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/code_page_choice.h"
#include "linux/exit_codes.h"

namespace nk::cli {
namespace {

TEST(LinuxCommand, OnlyTheFiveSubcommandsStartTheLinuxFrontEnd) {
  for (const char* word : {"backup", "restore", "list", "verify", "undo"}) EXPECT_TRUE(IsSubcommand(word)) << word;
  // Near misses must fail: the match takes the whole word and its case, so "Backup" and "lists"
  // are no subcommands. "-i" and "/l" open command lines of the DOS front end, which must still
  // get them.
  for (const char* word : {"-i", "--", "C:", "/l", "Backup", "LIST", "lists", ""}) EXPECT_FALSE(IsSubcommand(word)) << word;
}

TEST(LinuxCommand, OperandsAndOptionsInAnyOrder) {
  LinuxCommand c;
  std::string problem;
  // The two operands stand apart, with options between them. The word after --skip is that
  // option's value, so "/A B/C" must not be counted as a third operand. A value may follow as its
  // own word or after "=", and repeated skips keep their order.
  ASSERT_TRUE(ParseLinuxCommand({"restore", "-y", "d.img", "--offset=512", "/A B", "-f", "x.lfn", "--skip", "/A B/C",
                                 "--skip=/D", "--no-times", "--undo-file", "u.nk", "-v"},
                                c, problem))
      << problem;
  EXPECT_EQ(c.verb, Verb::Restore);
  EXPECT_EQ(c.image, "d.img");
  EXPECT_EQ(c.path, "/A B");
  EXPECT_EQ(c.file, "x.lfn");
  EXPECT_EQ(c.offset, 512u);
  EXPECT_TRUE(c.yes && c.noTimes && c.verbose);
  EXPECT_EQ(c.undoFile, "u.nk");
  EXPECT_EQ(c.skips, (std::vector<std::string>{"/A B/C", "/D"}));

  // The same command object is parsed into again, still holding "x.lfn" and "/A B" from above. The
  // defaults expected here therefore also show that a parse clears what the last one left.
  ASSERT_TRUE(ParseLinuxCommand({"list"}, c, problem));
  EXPECT_EQ(c.file, "BACKUP.LFN");
  EXPECT_EQ(c.path, "/");
  ASSERT_TRUE(ParseLinuxCommand({"list", "b.lfn", "/X", "--json"}, c, problem));
  EXPECT_EQ(c.file, "b.lfn");
  EXPECT_EQ(c.path, "/X");
  EXPECT_TRUE(c.json);
  // The second operand of undo goes to the file, where restore takes it as the path.
  ASSERT_TRUE(ParseLinuxCommand({"undo", "d.img", "u.nk"}, c, problem));
  EXPECT_EQ(c.file, "u.nk");
  // After "--" a leading dash no longer makes a word an option.
  ASSERT_TRUE(ParseLinuxCommand({"backup", "--", "-odd.img"}, c, problem));
  EXPECT_EQ(c.image, "-odd.img");
  // Help wins over the usage checks: neither the missing image nor the unknown option after it
  // makes the parse fail.
  ASSERT_TRUE(ParseLinuxCommand({"verify", "--help", "--bogus"}, c, problem));
  EXPECT_TRUE(c.help);
  ASSERT_TRUE(ParseLinuxCommand({"backup", "--version", "--bogus"}, c, problem));
  EXPECT_TRUE(c.version);
  // The parse before set help, so this fails if the flag is carried over.
  EXPECT_FALSE(c.help);
}

TEST(LinuxCommand, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Messages are compared whole, so a changed wording must be changed here too. A known option
  // given to the wrong subcommand reads differently from an unknown one, and that check comes
  // before the one for a value: a bare -o is "not an option" for restore but "needs a value" for
  // backup. An offset of 0 still counts as given, hence its clash with --partition.
  const Case cases[] = {
      {{"backup"}, "backup: the image is missing"},
      {{"backup", "d.img", "/A", "/B"}, "backup: unexpected operand /B"},
      {{"backup", "d.img", "-f", "x"}, "backup: -f is not an option of this subcommand"},
      {{"list", "--partition", "2"}, "list: --partition is not an option of this subcommand"},
      {{"verify", "d.img", "-y"}, "verify: -y is not an option of this subcommand"},
      {{"restore", "d.img", "-y", "--ask"}, "restore: -y and --ask exclude each other"},
      {{"restore", "d.img", "-o"}, "restore: -o is not an option of this subcommand"},
      {{"backup", "d.img", "-o"}, "-o needs a value"},
      {{"backup", "d.img", "--partition", "0"}, "--partition: 0 is no partition number (1 and up)"},
      {{"backup", "d.img", "--offset", "12k"}, "--offset: 12k is no number of bytes"},
      {{"backup", "d.img", "--offset", "0", "--partition", "1"}, "give either --partition or --offset, not both"},
      {{"backup", "d.img", "-q", "-v"}, "-q and -v exclude each other"},
      {{"list", "a", "b", "c"}, "list: too many operands (FILE and PATH at most)"},
      {{"undo", "d.img"}, "undo: give the image and the undo file"},
      {{"list", "--frobnicate"}, "unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    LinuxCommand command;
    std::string problem;
    EXPECT_FALSE(ParseLinuxCommand(c.args, command, problem)) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(LinuxCommand, EverySubcommandTakesACodePage) {
  const std::vector<std::vector<std::string>> commands = {
      {"backup", "d.img"}, {"restore", "d.img"}, {"list"}, {"verify", "d.img"}, {"undo", "d.img", "u.nk"}};
  // Taken by value, since the option is appended to each command line.
  for (std::vector<std::string> args : commands) {
    args.insert(args.end(), {"--codepage", "866"});
    LinuxCommand c;
    std::string problem;
    ASSERT_TRUE(ParseLinuxCommand(args, c, problem)) << args[0] << ": " << problem;
    EXPECT_EQ(c.codePage, 866) << args[0];
  }
  LinuxCommand c;
  std::string problem;
  ASSERT_TRUE(ParseLinuxCommand({"list", "--codepage=932"}, c, problem)) << problem;
  EXPECT_EQ(c.codePage, 932);
  ASSERT_TRUE(ParseLinuxCommand({"list"}, c, problem));
  // Empty again after the 932 above, so the caller can tell that no option was given.
  EXPECT_FALSE(c.codePage);  // the environment or 437 decides
  // An unlisted number, a number with a prefix and an empty value are all refused with the list of
  // pages. The empty string is still a value; leaving it out altogether gives the other message
  // below.
  for (const char* bad : {"1252", "cp866", ""}) {
    EXPECT_FALSE(ParseLinuxCommand({"list", "--codepage", bad}, c, problem)) << bad;
    EXPECT_NE(problem.find("--codepage needs one of the DOS code pages"), std::string::npos) << problem;
  }
  EXPECT_FALSE(ParseLinuxCommand({"list", "--codepage"}, c, problem));
  EXPECT_EQ(problem, "--codepage needs a value");
}

TEST(LinuxCommand, InfoNamesTheCodePageInUse) {
  std::string problem;
  const std::unique_ptr<host::CodePage> russian = host::CodePage::Open(866, problem);
  const std::unique_ptr<host::CodePage> japanese = host::CodePage::Open(932, problem);
  // Both pointers are dereferenced below, so a failed open has to end the test here.
  ASSERT_TRUE(russian && japanese) << problem;
  EXPECT_EQ(CodePageInfoLine(*russian), "code page: 866");
  EXPECT_EQ(CodePageInfoLine(*japanese), "code page: 932, double-byte");
}

TEST(LinuxCommand, TheHelpNamesEverySubcommandAndTheExitCodes) {
  const std::string help = LinuxHelpText();
  for (const char* text : {"namekeep backup ", "namekeep restore ", "namekeep list ", "namekeep verify ",
                           "namekeep undo ", "Exit codes:", "  5  the image could not be written"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

TEST(LinuxExitCodes, EachDosCodeHasItsLinuxCode) {
  // The DOS code alone does not settle the result: 96 is kExitNotWritten for restore but
  // kExitImage for verify, and 0 turns into kExitPartly or kExitFile when a finding is set.
  struct Case {
    Verb verb;
    uint8_t dos;
    RunFindings findings;
    int code;
  };
  const Case cases[] = {
      {Verb::Backup, 0, {}, kExitOk},
      {Verb::Restore, 0, {.declined = true}, kExitPartly},
      {Verb::Verify, 0, {}, kExitOk},
      {Verb::Verify, 0, {.wouldChange = true}, kExitPartly},
      {Verb::Restore, 81, {}, kExitPartly},
      {Verb::Backup, 87, {}, kExitPartly},
      {Verb::Backup, 83, {}, kExitFile},
      {Verb::Backup, 84, {}, kExitFile},
      {Verb::Restore, 85, {}, kExitFile},
      {Verb::List, 101, {}, kExitFile},
      {Verb::List, 0, {.outputFailed = true}, kExitFile},
      {Verb::Restore, 94, {}, kExitImage},
      {Verb::Backup, 95, {}, kExitImage},
      {Verb::Restore, 97, {}, kExitImage},
      {Verb::Backup, 98, {}, kExitImage},
      {Verb::Restore, 96, {}, kExitNotWritten},
      {Verb::Verify, 96, {}, kExitImage},
      {Verb::Restore, 99, {}, kExitInternal},
  };
  // The code is a uint8_t, which a stream would print as a character; int{} shows the number.
  for (const Case& c : cases) EXPECT_EQ(LinuxExitCode(c.verb, c.dos, c.findings), c.code) << int{c.dos};
}

}  // namespace
}  // namespace nk::cli
