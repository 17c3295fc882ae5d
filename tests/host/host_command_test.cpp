// SPDX-License-Identifier: GPL-3.0-or-later
// The namekeep binary as a user meets it: host options, the DOS command
// tail, the console's conversions and the exit codes of failed standard
// handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fat_tools.h"
#include "host/setup/host_options.h"

namespace nk::host {
namespace {

using test::RunNamekeep;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostCommand, BadHostOptionsEndWith99) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus", "C:"}, "namekeep: unknown host option '--bogus'"},
      {{"--memory", "12"}, "--memory needs a number of KB"},
      {{"--country", "7", "/l"}, "--country needs one of the country codes"},
      {{"-i", dir.File("missing.img"), "C:"}, dir.File("missing.img")},
      {{"--cd", "Q:\\"}, "--cd: there is no drive Q:"},
      {{"--drive", "H=" + dir.path()}, "drive H: is the host drive"},
      {{std::string(100, 'A'), std::string(27, 'B')}, "the DOS command line is 128 characters long"},
  };
  for (const Case& c : cases) {
    const test::CommandResult r = RunNamekeep(c.args, dir.path());
    EXPECT_EQ(r.exitCode, 99) << test::Describe(r);
    EXPECT_TRUE(Has(r.err, c.says)) << test::Describe(r);
    EXPECT_TRUE(Has(r.err, "Try 'namekeep --help'")) << test::Describe(r);
    EXPECT_EQ(r.out, "") << test::Describe(r);  // refused before the program ran
  }
}

TEST(HostCommand, HelpShowsTheHostOptionsThenTheProgramsUsage) {
  test::TempDir dir;
  for (const char* option : {"-h", "--help"}) {
    const test::CommandResult r = RunNamekeep({option}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << test::Describe(r);
    const size_t host = r.out.find("--drive X=PATH[,partition=N][,offset=BYTES][,ro]");
    const size_t usage = r.out.find("NAMEkeep directory [options]\n");
    EXPECT_NE(host, std::string::npos) << r.out;
    EXPECT_NE(usage, std::string::npos) << r.out;
    EXPECT_LT(host, usage);
    EXPECT_FALSE(Has(r.out, "\r")) << "line ends are the terminal's";
  }
}

TEST(HostCommand, EveryFrontEndsVersionNamesTheLicenceAndNoWarranty) {
  test::TempDir dir;
  // Both front ends, every subcommand; --version ends the reading where it
  // stands.
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},         {"--dos-mode", "--version", "--bogus"},
      {"backup", "--version"}, {"restore", "d.img", "--version", "--bogus"},
      {"list", "--version"},   {"verify", "--version"},
      {"undo", "--version"},
  };
  for (const std::vector<std::string>& args : commands) {
    const test::CommandResult r = RunNamekeep(args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << test::Describe(r);
    EXPECT_EQ(r.out, VersionText()) << test::Describe(r);
    EXPECT_EQ(r.err, "") << test::Describe(r);
  }
  const test::CommandResult r = RunNamekeep({"--version"}, dir.path());
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "namekeep " NAMEKEEP_VERSION);
  EXPECT_TRUE(Has(r.out, "\nLicense GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"));
  EXPECT_TRUE(Has(r.out, "\nThere is NO WARRANTY, to the extent permitted by law.\n"));
  // The help of each front end offers it.
  EXPECT_TRUE(Has(RunNamekeep({"--help"}, dir.path()).out, "  --version         the version and the licence\n"));
  EXPECT_TRUE(Has(RunNamekeep({"list", "--help"}, dir.path()).out, "  --version        the version and the licence\n"));
}

TEST(HostCommand, AnUnknownStartingDirectoryOnTheHostDrive) {
  test::TempDir dir;
  const test::CommandResult r = RunNamekeep({"nosuch"}, dir.path());
  EXPECT_EQ(r.exitCode, 99) << test::Describe(r);
  EXPECT_TRUE(Has(r.out, "NAMEKEEP 1.5")) << test::Describe(r);
  EXPECT_FALSE(Has(r.out + r.err, "\r")) << test::Describe(r);
  EXPECT_TRUE(Has(r.err, "Starting directory H:\\NOSUCH\\ not found!\n")) << test::Describe(r);
}

TEST(HostCommand, DosTextIsConvertedUnderAUtf8Locale) {
  test::TempDir dir;
  // ü is 81h in code page 437, and the program's upper case of it, 9Ah, is Ü.
  const test::CommandResult utf8 = RunNamekeep({"H:\\grün"}, dir.path(), "", {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(utf8.exitCode, 99) << test::Describe(utf8);
  EXPECT_TRUE(Has(utf8.err, "Starting directory H:\\GRÜN\\ not found!")) << test::Describe(utf8);
  // In the C locale the bytes pass as they are.
  const test::CommandResult bytes = RunNamekeep({"H:\\grün"}, dir.path());
  EXPECT_TRUE(Has(bytes.err, "Starting directory H:\\GR\xC3\xBCN\\ not found!")) << test::Describe(bytes);
}

TEST(HostCommand, TheLogLandsWhereTheCurrentDirectoryIs) {
  test::TempDir dir;
  ::mkdir(dir.File("data").c_str(), 0755);
  ::mkdir(dir.File("data/Work").c_str(), 0755);
  const test::CommandResult r =
      RunNamekeep({"--drive", "D=" + dir.File("data"), "--cd", "D:\\work", "/d", "run.log", "/l"}, dir.path());
  EXPECT_TRUE(Has(r.out, "Wrote log to D:\\WORK\\RUN.LOG.")) << test::Describe(r);
  const std::string log = test::ReadHostFile(dir.File("data/Work/run.log"));
  EXPECT_TRUE(Has(log, "Dos version is 070A\r\n")) << log;  // files keep CR LF
}

TEST(HostCommand, TheMemoryOptionBoundsWhatTheProgramMayHold) {
  test::TempDir dir;
  const std::string image = dir.File("disk.img");
  // A root directory of 2048 entries, 400 of them long names: some 40 KB of
  // entries in memory.
  ASSERT_TRUE(test::MakeFat16(image, 16384, 0, 2048));
  std::vector<std::string> args;
  for (int k = 0; k < 400; ++k) {
    args.push_back(dir.File("a long file name " + std::to_string(k) + ".txt"));
    test::WriteHostFile(args.back(), "");
  }
  args.push_back("::/");
  const test::CommandResult copied = test::Mtools("mcopy", image, args);
  ASSERT_EQ(copied.exitCode, 0) << test::Describe(copied);
  const test::CommandResult small = RunNamekeep({"--memory", "100", "-i", image, "C:"}, dir.path());
  EXPECT_EQ(small.exitCode, 81) << test::Describe(small);
  EXPECT_TRUE(Has(small.err, "Low memory!  Unable to process \\\n")) << test::Describe(small);
  const test::CommandResult ample = RunNamekeep({"-i", image, "C:", "/force"}, dir.path());
  EXPECT_EQ(ample.exitCode, 0) << test::Describe(ample);
  EXPECT_TRUE(Has(ample.out, "Saved 400 long filename records")) << test::Describe(ample);
}

// Runs the binary with standard output into a pipe nobody reads, or
// standard input on something that cannot be read, and gives the exit code.
int RunWithBrokenHandle(const std::vector<std::string>& args, const std::string& workDir, bool brokenOutput) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  // The reading end is closed before the child exists, so no process holds
  // it while the program writes (the parent's copy would otherwise race the
  // child's first write).
  if (brokenOutput) ::close(fds[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    if (brokenOutput) {
      ::dup2(fds[1], STDOUT_FILENO);
    } else {
      const int folder = ::open("/", O_RDONLY | O_DIRECTORY);  // reading it fails
      ::dup2(folder, STDIN_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    std::string binary = NAMEKEEP_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("LC_ALL", "C", 1);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  if (!brokenOutput) ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HostCommand, AClosedPipeOnStandardOutputIsFault101) {
  test::TempDir dir;
  // However the run goes on, the banner it wrote is lost: never a success,
  // never a death by SIGPIPE.
  EXPECT_EQ(RunWithBrokenHandle({"H:\\"}, dir.path(), true), 101);
  EXPECT_EQ(RunWithBrokenHandle({"/l"}, dir.path(), true), 101);
  EXPECT_EQ(RunWithBrokenHandle({}, dir.path(), true), 101);
  EXPECT_EQ(RunWithBrokenHandle({"--version"}, dir.path(), true), 101);
  // The Linux front end's fault of its own output.
  EXPECT_EQ(RunWithBrokenHandle({"list", "--version"}, dir.path(), true), 3);
}

TEST(HostCommand, AFailedReadOfAnAnswerIsFault100) {
  test::TempDir dir;
  test::WriteHostFile(dir.File("BACKUP.LFN"), "");
  // The backup file exists, so the program asks before overwriting it.
  EXPECT_EQ(RunWithBrokenHandle({"H:\\"}, dir.path(), false), 100);
  EXPECT_EQ(test::ReadHostFile(dir.File("BACKUP.LFN")), "");
}

}  // namespace
}  // namespace nk::host
