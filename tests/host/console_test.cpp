// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "fat_tools.h"
#include "support/dos_services.h"

namespace nk::host {
namespace {

// A console over files of a temporary folder: standard input from a file
// with the given bytes, standard output and error into files of their own,
// or both into one file to show the order in which the lines arrive.
class ConsoleFiles {
 public:
  explicit ConsoleFiles(const std::string& input, bool oneOutput = false) {
    test::WriteHostFile(dir_.File("in"), input);
    in_ = ::open(dir_.File("in").c_str(), O_RDONLY);
    out_ = ::open(dir_.File("out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    err_ = oneOutput ? out_ : ::open(dir_.File("err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  ~ConsoleFiles() {
    ::close(in_);
    ::close(out_);
    if (err_ != out_) ::close(err_);
  }
  std::string Out() const { return test::ReadHostFile(dir_.File("out")); }
  std::string Err() const { return test::ReadHostFile(dir_.File("err")); }
  int in() const { return in_; }
  int out() const { return out_; }
  int err() const { return err_; }

 private:
  test::TempDir dir_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

bool Write(Console& console, uint16_t handle, const std::string& text) {
  return console.Write(handle, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(Console, LineEndsBecomeLineFeeds) {
  ConsoleFiles files("");
  Console console(files.in(), files.out(), files.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "one\r\ntwo\r\n"));
  EXPECT_TRUE(Write(console, kStdOut, "split\r"));  // the LF comes with the next write
  EXPECT_TRUE(Write(console, kStdOut, "\nlone\rcarriage\r\n\n"));
  EXPECT_TRUE(Write(console, kStdErr, "message\r\n"));
  EXPECT_TRUE(Write(console, kStdErr, "end\r"));
  EXPECT_TRUE(console.Finish());
  EXPECT_EQ(files.Out(), "one\ntwo\nsplit\nlone\rcarriage\n\n");
  EXPECT_EQ(files.Err(), "message\nend\r");  // a CR left at the end goes out as it is
}

TEST(Console, CodePage437BecomesUtf8OnlyUnderAUtf8Locale) {
  const std::string text = "Caf\x82 \xC9\xCD\xBB \x9C" "5\r\n";
  {
    ConsoleFiles files("");
    Console console(files.in(), files.out(), files.err(), true);
    EXPECT_TRUE(Write(console, kStdOut, text));
    EXPECT_TRUE(Write(console, kStdErr, text));
    EXPECT_TRUE(console.Finish());
    EXPECT_EQ(files.Out(), "Café ╔═╗ £5\n");
    EXPECT_EQ(files.Err(), "Café ╔═╗ £5\n");
  }
  {
    ConsoleFiles files("");
    Console console(files.in(), files.out(), files.err(), false);
    EXPECT_TRUE(Write(console, kStdOut, text));
    EXPECT_TRUE(console.Finish());
    EXPECT_EQ(files.Out(), "Caf\x82 \xC9\xCD\xBB \x9C" "5\n");
  }
}

std::shared_ptr<const CodePage> PageOf(int number) {
  std::string problem;
  return CodePage::Open(number, problem);
}

TEST(Console, TheMachinesCodePageBecomesUtf8AndAnswersGoBackIntoIt) {
  ConsoleFiles files("отчёт\n");
  Console console(files.in(), files.out(), files.err(), true);
  console.UseCodePage(PageOf(866));
  EXPECT_TRUE(Write(console, kStdOut, "\x8E\x92\x97\xF0\x92 \x1B\r\n"));
  std::string line;
  ASSERT_TRUE(console.ReadLine(line));
  EXPECT_EQ(line, "\xAE\xE2\xE7\xF1\xE2");
  EXPECT_TRUE(console.Finish());
  EXPECT_EQ(files.Out(), "ОТЧЁТ ←\n");
}

TEST(Console, ADoubleByteCharacterIsShownWholeEvenAcrossTwoWrites) {
  ConsoleFiles files("");
  Console console(files.in(), files.out(), files.err(), true);
  console.UseCodePage(PageOf(932));
  EXPECT_TRUE(Write(console, kStdOut, "\x83\x5C\x83"));  // ソ, then the lead byte of フ
  EXPECT_TRUE(Write(console, kStdOut, "\x74\\\x95\x5C\r\n"));
  // A lead byte that a line end follows is no character; so is one at the end.
  EXPECT_TRUE(Write(console, kStdOut, "\x83\r\nA\x83"));
  EXPECT_TRUE(console.Finish());
  EXPECT_EQ(files.Out(), "ソフ\\表\n\uFFFD\nA\uFFFD");
}

// Under UTF-8 the bytes that show as themselves go out in runs: a run stops
// at a lead byte, whose trail byte (often one of them, like 5Ch) belongs to
// it, and at a CR, whatever the writes that bring them.
TEST(Console, TextShowsTheSameWrittenWholeOrAByteAtATime) {
  std::string mixed = "AB\x83\x5C" "CD\r\nE\x83" "q\\\x95\x5C\r\r\nFoo bar.txt\x82\x1B\r";
  for (uint32_t byte = 0; byte < 256; ++byte) mixed += static_cast<char>(byte);
  mixed += "tail\r\n";
  for (const int page : {437, 866, 932}) {
    std::string whole;
    std::string byteAtATime;
    for (const bool oneByOne : {false, true}) {
      ConsoleFiles files("");
      Console console(files.in(), files.out(), files.err(), true);
      console.UseCodePage(PageOf(page));
      if (oneByOne) {
        for (const char c : mixed) EXPECT_TRUE(Write(console, kStdOut, std::string(1, c)));
      } else {
        EXPECT_TRUE(Write(console, kStdOut, mixed));
      }
      EXPECT_TRUE(console.Finish());
      (oneByOne ? byteAtATime : whole) = files.Out();
    }
    EXPECT_EQ(whole, byteAtATime) << "code page " << page;
    if (page == 932) {
      EXPECT_EQ(whole.rfind("ABソCD\nEヒ\\表\r\nFoo bar.txt\uFFFD←\r", 0), 0u) << whole;
    }
  }
}

// Names come from disks and backup files: under a UTF-8 locale their control
// bytes show as a DOS screen shows them, so that an escape byte in a name
// cannot start a control sequence of the terminal. The bell, the backspace,
// the tab and the line ends act as they do on DOS; in the C locale the bytes
// pass as they are.
TEST(Console, ControlBytesOfNamesShowAsTheirPicturesUnderUtf8) {
  const char bytes[] = "A\x1B]2;x\x07\x00\x01\x0C\x7F\b\tB\r\n";
  const std::string text(bytes, sizeof bytes - 1);
  {
    ConsoleFiles files("");
    Console console(files.in(), files.out(), files.err(), true);
    EXPECT_TRUE(Write(console, kStdOut, text));
    EXPECT_TRUE(Write(console, kStdErr, text));
    EXPECT_TRUE(console.Finish());
    EXPECT_EQ(files.Out(), "A←]2;x\a ☺♀⌂\b\tB\n");
    EXPECT_EQ(files.Err(), "A←]2;x\a ☺♀⌂\b\tB\n");
  }
  {
    ConsoleFiles files("");
    Console console(files.in(), files.out(), files.err(), false);
    EXPECT_TRUE(Write(console, kStdOut, text));
    EXPECT_TRUE(console.Finish());
    EXPECT_EQ(files.Out(), text.substr(0, text.size() - 2) + "\n");
  }
}

TEST(Console, StandardOutputIsHeldUntilStandardErrorOrTheEnd) {
  ConsoleFiles files("", true);
  Console console(files.in(), files.out(), files.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "NAMEKEEP 1.5\r\n"));
  EXPECT_TRUE(Write(console, kStdOut, "report\r\n"));
  EXPECT_EQ(files.Out(), "");  // held: standard output is buffered
  EXPECT_TRUE(Write(console, kStdErr, "message\r\n"));
  EXPECT_EQ(files.Out(), "NAMEKEEP 1.5\nreport\nmessage\n");
  EXPECT_TRUE(Write(console, kStdOut, "summary\r\n"));
  EXPECT_TRUE(Write(console, kStdErr, "."));
  EXPECT_TRUE(Write(console, kStdOut, "last\r\n"));
  EXPECT_TRUE(console.Finish());
  EXPECT_EQ(files.Out(), "NAMEKEEP 1.5\nreport\nmessage\nsummary\n.last\n");
}

TEST(Console, LargeOutputGoesOutWithoutWaitingForTheEnd) {
  ConsoleFiles files("");
  Console console(files.in(), files.out(), files.err(), false);
  const std::string line(99, 'x');
  for (int k = 0; k < 1000; ++k) ASSERT_TRUE(Write(console, kStdOut, line + "\r\n"));
  EXPECT_GT(files.Out().size(), 50000u);
  EXPECT_TRUE(console.Finish());
  EXPECT_EQ(files.Out().size(), 100000u);
}

TEST(Console, AnswersAreReadALineAtATime) {
  ConsoleFiles files("yes\r\nno\n\n  y \nlast");
  Console console(files.in(), files.out(), files.err(), false);
  std::string line = "stale";
  const std::string expected[] = {"yes", "no", "", "  y ", "last", "", ""};
  for (const std::string& want : expected) {
    ASSERT_TRUE(console.ReadLine(line));
    EXPECT_EQ(line, want);
  }
}

TEST(Console, ReadingFlushesStandardOutputFirst) {
  ConsoleFiles files("n\n", true);
  Console console(files.in(), files.out(), files.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "Verbose line\r\n"));
  std::string line;
  ASSERT_TRUE(console.ReadLine(line));
  EXPECT_EQ(files.Out(), "Verbose line\n");
}

TEST(Console, AnswersAreConvertedToCodePage437UnderUtf8) {
  ConsoleFiles files("Jä€\n");
  Console console(files.in(), files.out(), files.err(), true);
  std::string line;
  ASSERT_TRUE(console.ReadLine(line));
  EXPECT_EQ(line, "J\x84?");
  ConsoleFiles raw("Jä\n");
  Console bytes(raw.in(), raw.out(), raw.err(), false);
  ASSERT_TRUE(bytes.ReadLine(line));
  EXPECT_EQ(line, "Jä");
}

TEST(Console, AnOverlongLineIsCutAndTheRestPassedOver) {
  ConsoleFiles files(std::string(200000, 'a') + "\nnext\n");
  Console console(files.in(), files.out(), files.err(), false);
  std::string line;
  ASSERT_TRUE(console.ReadLine(line));
  EXPECT_EQ(line.size(), 65536u);
  ASSERT_TRUE(console.ReadLine(line));
  EXPECT_EQ(line, "next");
}

TEST(Console, AFailedReadIsReported) {
  ConsoleFiles files("");
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY);  // reading it fails
  ASSERT_GE(folder, 0);
  Console console(folder, files.out(), files.err(), false);
  std::string line;
  EXPECT_FALSE(console.ReadLine(line));
  ::close(folder);
}

TEST(Console, AsADeviceInputLinesEndWithCarriageReturnAndLineFeed) {
  ConsoleFiles files("ab\nc");
  Console console(files.in(), files.out(), files.err(), false);
  uint8_t buffer[16];
  size_t done = 0;
  ASSERT_TRUE(console.ReadBytes(buffer, sizeof buffer, done));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "ab\r\n");
  ASSERT_TRUE(console.ReadBytes(buffer, 2, done));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "c\r");
  ASSERT_TRUE(console.ReadBytes(buffer, sizeof buffer, done));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "\n");
  ASSERT_TRUE(console.ReadBytes(buffer, sizeof buffer, done));
  EXPECT_EQ(done, 0u);
}

// Standard output into a pipe that nobody reads any more.
class ClosedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    pipe_ = fds[1];
  }
  void TearDown() override {
    ::close(pipe_);
    std::signal(SIGPIPE, previous_);
  }
  int pipe_ = -1;
  void (*previous_)(int) = nullptr;
  ConsoleFiles files_{""};
};

TEST_F(ClosedPipe, HeldOutputThatIsLostFailsTheNextWrite) {
  Console console(files_.in(), pipe_, files_.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "banner\r\n"));  // held, not yet lost
  EXPECT_FALSE(Write(console, kStdErr, "message\r\n"));
  EXPECT_EQ(files_.Err(), "message\n");  // the message itself still goes out
  EXPECT_FALSE(Write(console, kStdOut, "more\r\n"));
  EXPECT_TRUE(Write(console, kStdErr, "reported once\r\n"));
  EXPECT_TRUE(console.Finish());  // the program has been told
}

TEST_F(ClosedPipe, OutputLostAtTheEndIsReportedByFinish) {
  Console console(files_.in(), pipe_, files_.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "summary\r\n"));
  EXPECT_FALSE(console.Finish());
}

TEST_F(ClosedPipe, OutputLostBeforeAReadFailsTheNextWrite) {
  Console console(files_.in(), pipe_, files_.err(), false);
  EXPECT_TRUE(Write(console, kStdOut, "Overwrite? (y/N)"));
  std::string line;
  EXPECT_TRUE(console.ReadLine(line));  // the answer is still read
  EXPECT_FALSE(Write(console, kStdErr, "\r\n"));
  EXPECT_TRUE(console.Finish());
}

TEST_F(ClosedPipe, StandardErrorIntoAClosedPipeFailsAtOnce) {
  Console console(files_.in(), files_.out(), pipe_, false);
  EXPECT_FALSE(Write(console, kStdErr, "message\r\n"));
  EXPECT_TRUE(Write(console, kStdOut, "report\r\n"));
  EXPECT_TRUE(console.Finish());
}

}  // namespace
}  // namespace nk::host
