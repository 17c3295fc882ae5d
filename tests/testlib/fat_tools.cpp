// SPDX-License-Identifier: GPL-3.0-or-later
#include "fat_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

// Runs external programs for the tests: the FAT formatting, checking and copying tools and the
// namekeep binary, each as a child process with a controlled environment. RunCommand is the core:
// it finds the program with ToolPath, builds the environment, feeds standard input, collects both
// output streams and turns the wait status into an exit code. MkfsFat, FsckFat, Mtools and
// RunNamekeep add their fixed arguments and settings to it, and the volume, tree and copy helpers
// are built on those. A volume has to be made before PopulateTree can fill it. The rest reads
// results back: mdir listings are parsed into directories and entries, and two host trees are
// compared by name and content.
extern char** environ;

namespace nk::test {
namespace {

namespace fs = std::filesystem;

// The settings that make mtools reproducible and independent of any
// configuration file, and make it write non-ASCII names as UCS-2.
const std::vector<std::string> kMtoolsEnv = {
    "MTOOLS_SKIP_CHECK=1", "SOURCE_DATE_EPOCH=1000000000", "LC_ALL=C.UTF-8", "TZ=UTC"};

// X_OK also succeeds for a directory that may be searched, so directories are ruled out
// separately.
bool IsExecutable(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0 && !fs::is_directory(path);
}

// Merges the inherited environment with the options: `values` holds the latest setting of a name,
// `order` the sequence in which names turned up. A later put() replaces an earlier one, so
// options.env wins over what the test inherited.
std::vector<std::string> BuildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  auto put = [&](const std::string& setting) {
    const auto eq = setting.find('=');
    // A setting without "=" has eq == npos, and the whole string is then its name.
    const std::string name = setting.substr(0, eq);
    if (values.find(name) == values.end()) order.push_back(name);
    values[name] = setting;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) put(*e);
  // Only the value goes; the name stays in `order`, and the final loop skips names that have no
  // value. This has to come before options.env is applied, or it would remove settings the caller
  // asked for.
  for (const auto& name : options.unset) values.erase(name);
  for (const auto& setting : options.env) put(setting);
  std::vector<std::string> result;
  for (const auto& name : order) {
    const auto it = values.find(name);
    if (it != values.end()) result.push_back(it->second);
  }
  return result;
}

// Adds O_NONBLOCK to the flags the descriptor already has. RunCommand needs it for the child's
// input: a blocking write larger than the free pipe space could wait for the child while the child
// waits for someone to read its full output pipe.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// A name with a slash is taken as a path and returned unchanged. Otherwise the PATH directories
// are tried in order, then the two fallbacks. RunCommand uses execve, which does no PATH search of
// its own, so the search has to happen here.
std::string ToolPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream split(path);
    std::string dir;
    while (std::getline(split, dir, ':')) {
      // A shell reads an empty PATH element as the current directory; here it is ignored.
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  dirs.push_back("/usr/sbin");
  dirs.push_back("/sbin");
  for (const auto& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return name;
}

// Returns exit code -1 when `args` is empty or when a pipe or the fork fails. A child that cannot
// change directory or execute the program ends with 127, so that failure looks like an ordinary
// exit status. There is no time limit: the call lasts until the child has closed both outputs and
// ended.
CommandResult RunCommand(const std::vector<std::string>& args, const RunOptions& options) {
  CommandResult result;
  if (args.empty()) return result;

  // Everything the child needs is prepared before fork, so that the child
  // only calls what is safe between fork and exec.
  const std::string program = ToolPath(args[0]);
  // The pointers refer to the strings in `args`, and those in `envp` to `envStrings`, so neither
  // vector may change before the fork. Both arrays end with a null pointer, as execve requires.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> envStrings = BuildEnvironment(options);
  std::vector<char*> envp;
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  // The value -1 marks an end that was never opened, so closeAll can be called after any of the
  // three pipe2 calls has failed.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // With O_CLOEXEC the child's copies of the pipe ends vanish at exec, while the duplicates that
  // dup2 puts on 0, 1 and 2 do not inherit the flag. Without it the child would keep the write end
  // of its own input open and never see end of input.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeAll();
    return result;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    closeAll();
    return result;
  }
  if (pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // _exit is used rather than exit, so that the child does not run the test program's exit
    // handlers or flush its copied stdio buffers.
    if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  // A child that ends before it has read all its input must not end the
  // test with SIGPIPE; the failed write shows as EPIPE instead.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  int inFd = inPipe[1];
  size_t written = 0;
  // Closing at once gives the child an immediate end of input.
  if (options.input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    SetNonBlocking(inFd);
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  std::array<char, 65536> chunk{};
  // Serves all three pipes together, since draining one output to its end first could block a
  // child that has filled the other. An end that is finished becomes -1, and the loop stops when
  // all three are.
  while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      // Hang-ups and errors also set revents and fall through on purpose: the read or write below
      // then reports end of file or an error, and the descriptor gets closed.
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        const ssize_t n =
            ::write(inFd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // EAGAIN and EINTR only mean "try again at the next poll". A short write advances
        // `written` and the rest follows later; closing after the last byte is what tells the
        // child that its input is complete.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
          ::close(inFd);
          inFd = -1;
        }
      } else {
        // A read of 0 comes only when every write end is closed, which is why the parent closed
        // its own copies after the fork. A process started by the child that inherited the stream
        // also keeps it open.
        const ssize_t n = ::read(p.fd, chunk.data(), chunk.size());
        if (n > 0) {
          (p.fd == outFd ? result.out : result.err).append(chunk.data(), static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          ::close(p.fd);
          (p.fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);

  int status = 0;
  // A signal handled by the test can interrupt the wait, so EINTR repeats it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The convention of the shells: a child killed by SIGKILL, signal 9, gives 137.
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string Describe(const CommandResult& result) {
  return "exit code " + std::to_string(result.exitCode) + "\n--- stdout ---\n" + result.out +
         "--- stderr ---\n" + result.err;
}

// --- temporary directories -------------------------------------------------

TempDir::TempDir() {
  std::string label = "test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    label = std::string(info->test_suite_name()) + "." + info->name();
  }
  // Names of parameterized tests contain "/", which would point into a directory that does not
  // exist. "Kinds/Volume.Restore/0" becomes "Kinds_Volume.Restore_0".
  for (char& c : label) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/namekeep-" + label + "-XXXXXX";
  // mkdtemp writes the final name over the XXXXXX, so it needs a writable buffer ending in a null
  // byte. On failure path_ stays empty.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
  // An empty path_ means that the constructor made no directory, so there is nothing to remove.
  if (path_.empty() || std::getenv("NAMEKEEP_KEEP_TEMP") != nullptr) return;
  // The overload with an error code reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// every byte as it is.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// --- dosfstools -------------------------------------------------------------

CommandResult MkfsFat(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"mkfs.fat", "--invariant"};
  full.insert(full.end(), args.begin(), args.end());
  return RunCommand(full, {.input = "", .workDir = "", .env = {"LC_ALL=C", "TZ=UTC"}, .unset = {}});
}

bool MakeFloppy(const std::string& image) {
  return MkfsFat({"-C", "-F", "12", image, "1440"}).exitCode == 0;
}

// Values of 0 or less leave the option out, so that mkfs.fat decides. The image and its size in KB
// are positional and go last, after the extra options.
bool MakeFat16(const std::string& image, uint32_t kilobytes, int sectorsPerCluster,
               int rootEntries, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-C", "-F", "16"};
  if (sectorsPerCluster > 0) {
    args.push_back("-s");
    args.push_back(std::to_string(sectorsPerCluster));
  }
  if (rootEntries > 0) {
    args.push_back("-r");
    args.push_back(std::to_string(rootEntries));
  }
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(image);
  args.push_back(std::to_string(kilobytes));
  return MkfsFat(args).exitCode == 0;
}

// Writes the first sector, then extends the file to its full size. `startSector` must be below
// `totalSectors`, because the partition's length is their unsigned difference.
bool WriteMbrDisk(const std::string& image, uint32_t totalSectors, uint32_t startSector,
                  uint8_t type) {
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string mbr(512, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    // Least significant byte first, as the MBR stores numbers: 63 becomes 3F 00 00 00.
    for (int i = 0; i < 4; ++i) mbr[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The partition table has four entries of 16 bytes from here up to the signature at 510. The
  // other three stay zero and so count as unused.
  const size_t entry = 446;
  // CHS fields hold the "use LBA" values that partitioning tools write for
  // large disks; only the LBA fields matter here.
  mbr[entry + 1] = static_cast<char>(0xFE);
  mbr[entry + 2] = static_cast<char>(0xFF);
  mbr[entry + 3] = static_cast<char>(0xFF);
  mbr[entry + 4] = static_cast<char>(type);
  mbr[entry + 5] = static_cast<char>(0xFE);
  mbr[entry + 6] = static_cast<char>(0xFF);
  mbr[entry + 7] = static_cast<char>(0xFF);
  put32(entry + 8, startSector);
  put32(entry + 12, totalSectors - startSector);
  mbr[510] = static_cast<char>(0x55);
  mbr[511] = static_cast<char>(0xAA);
  out.write(mbr.data(), 512);
  // Writing one byte at the last position gives the file its full length, and the gap reads as
  // zeros. The cast comes before the multiplication so that large sector counts do not overflow 32
  // bits.
  out.seekp(static_cast<std::streamoff>(totalSectors) * 512 - 1);
  out.put('\0');
  return static_cast<bool>(out);
}

// Each name here needs its branch in MakeRealVolume, which returns false for a kind it does not
// know.
const std::vector<std::string>& RealVolumeKinds() {
  static const std::vector<std::string> kinds = {"floppy",    "fat16-512", "fat16-2k",
                                                 "fat16-big", "fat16-16k", "fat16-root2048",
                                                 "partitioned"};
  return kinds;
}

bool MakeRealVolume(const std::string& kind, const std::string& dir, RealVolume& volume) {
  // Starts from defaults that suit an image holding nothing but the volume: offset 0 and the plain
  // file name for both mtools and namekeep. Only "partitioned" replaces them.
  volume = RealVolume{};
  volume.kind = kind;
  volume.file = dir + "/" + kind + ".img";
  volume.mtools = volume.file;
  volume.mount = {"-i", volume.file};
  if (kind == "floppy") return MakeFloppy(volume.file);
  if (kind == "fat16-512") return MakeFat16(volume.file, 4096, 1);
  if (kind == "fat16-2k") return MakeFat16(volume.file, 16384, 4);
  // 32800 KB is 65600 sectors: transfers must use the 32-bit sector form.
  if (kind == "fat16-big") return MakeFat16(volume.file, 32800, 2);
  // 66 MB in 16 KB clusters: 4224 clusters, just above FAT16's least.
  if (kind == "fat16-16k") return MakeFat16(volume.file, 66 * 1024, 32);
  // A root of 2048 entries fills 65536 bytes: its size does not fit 16 bits.
  if (kind == "fat16-root2048") return MakeFat16(volume.file, 16384, 4, 2048);
  if (kind == "partitioned") {
    const uint32_t start = 63, kilobytes = 16384;
    // 63 * 512 = 32256, so mtools gets the file name followed by "@@32256".
    volume.offset = uint64_t{start} * 512;
    volume.mtools = volume.file + "@@" + std::to_string(volume.offset);
    volume.mount = {"--drive", "C=" + volume.file};
    // The disk has 63 + 32768 + 2048 = 34879 sectors, which leaves the partition 2048 sectors
    // longer than the volume in it. The disk must be written first: mkfs.fat runs without -C here
    // and formats inside the existing file, with its offset given in sectors.
    return WriteMbrDisk(volume.file, start + kilobytes * 2 + 2048, start, 0x06) &&
           MkfsFat({"-F", "16", "-s", "4", "--offset", std::to_string(start), volume.file,
                    std::to_string(kilobytes)})
                   .exitCode == 0;
  }
  return false;
}

bool FsckReport::clean() const {
  if (run.exitCode != 0) return false;
  // Both streams are examined, so a message counts wherever fsck.fat printed it.
  std::istringstream lines(run.out + run.err);
  std::string line;
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  while (std::getline(lines, line)) {
    const bool version = line.rfind("fsck.fat ", 0) == 0;
    const bool summary = line.find(" files, ") != std::string::npos && endsWith(line, " clusters");
    // Works by exclusion: a line that is not blank, the version or the summary counts as a
    // finding, so messages unknown to this code also make the report unclean.
    if (!line.empty() && !version && !summary) return false;
  }
  return true;
}

bool FsckReport::orphans() const {
  return (run.out + run.err).find("Orphaned long file name part") != std::string::npos;
}

FsckReport FsckFat(const std::string& image, uint64_t offset) {
  std::string checked = image;
  if (offset != 0) {
    // The copy lies beside the image and runs from the offset to the end of the file, including
    // sectors after the volume. An offset beyond the file's end makes substr throw
    // std::out_of_range.
    checked = image + ".volume";
    WriteHostFile(checked, ReadHostFile(image).substr(offset));
  }
  FsckReport report{RunCommand({"fsck.fat", "-n", checked},
                               {.input = "", .workDir = "", .env = {"LC_ALL=C"}, .unset = {}})};
  if (offset != 0) fs::remove(checked);
  return report;
}

// --- mtools -----------------------------------------------------------------

CommandResult Mtools(const std::string& tool, const std::string& image,
                     const std::vector<std::string>& args) {
  std::vector<std::string> full = {tool, "-i", image};
  full.insert(full.end(), args.begin(), args.end());
  return RunCommand(full, {.input = "", .workDir = "", .env = kMtoolsEnv, .unset = {}});
}

bool Mmd(const std::string& image, const std::string& dosPath) {
  // "::" is how mtools names the image given with -i, as opposed to a host path.
  return Mtools("mmd", image, {"::" + dosPath}).exitCode == 0;
}

bool McopyIn(const std::string& image, const std::string& hostPath, const std::string& dosPath,
             bool recursive) {
  std::vector<std::string> args;
  if (recursive) args.push_back("-s");
  args.push_back(hostPath);
  args.push_back("::" + dosPath);
  return Mtools("mcopy", image, args).exitCode == 0;
}

bool PutFile(const std::string& image, const std::string& scratch, const std::string& dosPath,
             const std::string& content) {
  // Calls with the same scratch directory reuse this one host file, so they must not run at the
  // same time.
  const std::string host = scratch + "/put-file.tmp";
  WriteHostFile(host, content);
  // A name of up to 20 slots needs at most two more clusters of 512 bytes.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const CommandResult run = Mtools("mcopy", image, {host, "::" + dosPath});
    if (run.exitCode == 0) return true;
    // Only a full directory is worth another try, because the failed call has already made it
    // larger. Any other error would just come back.
    if (run.err.find("No directory slots") == std::string::npos) return false;
  }
  return false;
}

bool PopulateTree(const std::string& image, const std::string& scratch, int manyFiles) {
  const fs::path tree = fs::path(scratch) / "tree";
  std::error_code ec;
  // Leftovers of an earlier call with the same scratch directory would otherwise be copied into
  // the volume too.
  fs::remove_all(tree, ec);
  auto put = [&](const std::string& relative, const std::string& content) {
    const fs::path file = tree / relative;
    fs::create_directories(file.parent_path());
    WriteHostFile(file.string(), content);
  };
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  put("Read me first.txt", "read me\r\n");
  put("readme.txt", "only its case differs from 8.3\r\n");
  put("PLAIN.TXT", "a plain 8.3 name\r\n");
  put("+", "a long name of one character");
  // One slot of a long name holds 13 characters, so this name and the next fill one and two slots
  // exactly, leaving no room for a terminator or padding.
  put("My Documents/exactly13char", "13");
  put("My Documents/exactly 26 characters long", "26");
  put("My Documents/  leading blanks and..dots...txt", "dots");
  put("My Documents/a b c d.txt", "blanks");
  put("My Documents/read.me.too.txt", "several dots");
  put("My Documents/MixedCase.Txt", "mixed case");
  // This name and the next share their first eight characters, so their short names cannot both be
  // the plain shortened form.
  put("My Documents/Sharedprefix one.txt", "one");
  put("My Documents/Sharedprefix two.txt", "two");
  put("My Documents/Caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.doc", "accents");
  // 120 digits and the 10 characters of ".ten slots" make 130, exactly ten slots of 13.
  put("My Documents/" + repeat("0123456789", 12) + ".ten slots", "ten slots");
  // 16 * 700 = 11200 bytes: 22 clusters of 512 bytes or 6 of 2 KB, but only one on the volume with
  // 16 KB clusters.
  put("My Documents/Big file of several clusters.bin", repeat("0123456789abcdef", 700));
  put("My Documents/Letters 1996/To Grandma.doc", "a letter");
  put("My Documents/Letters 1996/Deeper level/Deepest level of all/The end.txt", "deep");
  put("My Documents/Letters 1996/Deeper level/SHORT.TXT", "short");
  put("Program Files/Accessories/WordPad.exe", repeat("MZ", 3000));
  // The directory does hold an entry, a file of length zero.
  put("EMPTYDIR/keep", "");
  for (int i = 0; i < manyFiles; ++i) {
    // Sizes grow by 37 bytes a file: number 0 is empty, number 59 has 2183 bytes. Size and fill
    // letter vary with the number, which helps to show up files whose contents were swapped.
    put("Many files/Long-named file number " + std::to_string(i) + ".data",
        std::string(static_cast<size_t>(i) * 37, static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string> args = {"-s"};
  for (const auto& top : fs::directory_iterator(tree)) args.push_back(top.path().string());
  // The order of a directory iterator is unspecified, and the order of copying decides where
  // entries land in the root. Sorting fixes it for the top level; begin() + 1 keeps "-s" in front.
  std::sort(args.begin() + 1, args.end());
  args.push_back("::/");
  if (Mtools("mcopy", image, args).exitCode != 0) return false;
  // 250 + 4 = 254 characters need 20 slots, as 19 hold only 247. With the short entry that is 21
  // entries of 32 bytes, 672 bytes, more than one 512-byte cluster.
  const std::string twenty = repeat("abcdefghij", 25) + ".txt";  // 254 characters
  // These steps rely on the mcopy above having created "My Documents", and the first failure skips
  // the rest.
  return PutFile(image, scratch, "/My Documents/" + twenty, "twenty slots") &&
         PutFile(image, scratch, "/" + twenty, "twenty slots in the root") &&
         Mlabel(image, "REALVOL");
}

std::string MdirAll(const std::string& image) { return Mtools("mdir", image, {"-/", "-a", "::"}).out; }

bool CopyTreeOut(const std::string& image, const std::string& outDir) {
  fs::create_directories(outDir);
  return Mtools("mcopy", image, {"-s", "-n", "-m", "::/*", outDir + "/"}).exitCode == 0;
}

bool Mlabel(const std::string& image, const std::string& label) {
  return Mtools("mlabel", image, {"::" + label}).exitCode == 0;
}

namespace {

// Unlike std::isdigit it takes a plain char directly; the bytes of UTF-8 names are negative where
// char is signed.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where mdir's date column "YYYY-MM-DD" starts in an entry line, or npos.
size_t DateColumn(const std::string& line) {
  // Starts at 1 because the character before the date must be a blank; i + 10 <= size keeps every
  // index below inside the line.
  for (size_t i = 1; i + 10 <= line.size(); ++i) {
    const bool date = line[i - 1] == ' ' && IsDigit(line[i]) && IsDigit(line[i + 1]) &&
                      IsDigit(line[i + 2]) && IsDigit(line[i + 3]) && line[i + 4] == '-' &&
                      IsDigit(line[i + 5]) && IsDigit(line[i + 6]) && line[i + 7] == '-' &&
                      IsDigit(line[i + 8]) && IsDigit(line[i + 9]);
    if (date) return i;
  }
  return std::string::npos;
}

// One entry line: "NAME     EXT   SIZE-or-<DIR> DATE TIME[  LONG NAME]".
bool ParseEntryLine(const std::string& line, MdirEntry& entry) {
  // Works outwards from the date, since names may contain blanks. In "README   TXT        11
  // 1997-03-07  14:05  Read Me.txt" the word before the date is the size, "11", what precedes it
  // is the short name "README   TXT", and what follows the time is the long name. Lines without a
  // date, such as totals, are rejected here.
  const size_t date = DateColumn(line);
  if (date == std::string::npos || date < 2) return false;
  const size_t sizeEnd = line.find_last_not_of(' ', date - 1);
  if (sizeEnd == std::string::npos) return false;
  const size_t blank = line.find_last_of(' ', sizeEnd);
  if (blank == std::string::npos) return false;
  const std::string size = line.substr(blank + 1, sizeEnd - blank);
  const bool directory = size == "<DIR>";
  // Anything but "<DIR>" or a plain number before the date means that this is not an entry line.
  if (!directory && !std::all_of(size.begin(), size.end(), IsDigit)) return false;
  const size_t nameEnd = line.find_last_not_of(' ', blank);
  if (nameEnd == std::string::npos) return false;
  size_t at = line.find_first_not_of(' ', date + 10);
  if (at == std::string::npos) return false;
  const size_t colon = line.find(':', at);
  // Allows one or two characters for the hour, as in "1:46" and "14:05", and requires two digits
  // of minutes. The length test comes before the digits are read.
  if (colon == std::string::npos || colon - at > 2 || colon + 3 > line.size() ||
      !IsDigit(line[colon + 1]) || !IsDigit(line[colon + 2])) {
    return false;
  }
  at = colon + 3;
  const std::string rest = line.substr(at);
  // `entry` is written only after every check has passed, so a rejected line leaves it untouched.
  entry.shortName = line.substr(0, nameEnd + 1);
  entry.directory = directory;
  // Exactly two separating blanks are removed, not all of them, so a long name that itself begins
  // with blanks keeps them. Without a long name the result is empty.
  entry.longName = rest.size() > 2 && rest.compare(0, 2, "  ") == 0 ? rest.substr(2) : "";
  return true;
}

}  // namespace

// A header line opens a new directory, and the entry lines after it belong to that one. Entries
// before the first header and lines that do not parse are dropped without an error.
std::vector<MdirDirectory> ParseMdir(const std::string& listing) {
  const std::string kHeader = "Directory for ::";
  std::vector<MdirDirectory> result;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(kHeader, 0) == 0) {
      result.push_back({line.substr(kHeader.size()), {}});
      continue;
    }
    MdirEntry entry;
    if (!result.empty() && ParseEntryLine(line, entry)) result.back().entries.push_back(entry);
  }
  return result;
}

std::string MdirWithoutFreeSpace(const std::string& listing) {
  std::istringstream lines(listing);
  std::string line, result;
  while (std::getline(lines, line)) {
    if (line.find("bytes free") != std::string::npos) continue;
    // Every line kept gets a newline, even when the last one had none, so compare only listings
    // that both went through here.
    result += line + "\n";
  }
  return result;
}

std::string CompareTrees(const std::string& a, const std::string& b) {
  // Maps each path below the root to its contents. Folders get an entry too, so an empty folder
  // missing on one side is noticed. A root that is not a directory counts as an empty tree.
  auto collect = [](const std::string& root) {
    std::map<std::string, std::string> files;  // relative path -> contents, "/" for a folder
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    // The error code form ends the walk at the first error instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string rel = fs::relative(it->path(), root).generic_string();
      files[rel] = it->is_directory() ? std::string("/") : ReadHostFile(it->path().string());
    }
    return files;
  };
  const auto left = collect(a), right = collect(b);
  std::string differences;
  // This pass finds names missing on the right and differing contents; the second only has to find
  // names missing on the left. The maps are sorted, so the report has a stable order.
  for (const auto& [name, content] : left) {
    const auto it = right.find(name);
    if (it == right.end()) {
      differences += "only in " + a + ": " + name + "\n";
    } else if (it->second != content) {
      differences += "contents differ: " + name + "\n";
    }
  }
  for (const auto& [name, content] : right) {
    if (left.find(name) == left.end()) differences += "only in " + b + ": " + name + "\n";
  }
  return differences;
}

// --- namekeep ---------------------------------------------------------------

CommandResult RunNamekeep(const std::vector<std::string>& args, const std::string& workDir,
                          const std::string& input, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> full = {NAMEKEEP_BINARY};
  full.insert(full.end(), args.begin(), args.end());
  RunOptions options;
  options.input = input;
  options.workDir = workDir;
  options.env = {"LC_ALL=C"};
  // Comes after LC_ALL=C because BuildEnvironment lets the later setting of a name win.
  options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
  return RunCommand(full, options);
}

CommandResult RunDriveRestore(const std::string& dir, const std::string& image,
                              const std::vector<std::string>& more) {
  // The order matters: the drive first, then the caller's options, and the DOS command line last.
  std::vector<std::string> args = {"--drive", "C=" + image};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"C:", "/r"});
  return RunNamekeep(args, dir);
}

}  // namespace nk::test
