// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers that drive the real FAT tools and the namekeep binary from a test:
// mkfs.fat (always --invariant), the mtools (always MTOOLS_SKIP_CHECK=1, a
// fixed SOURCE_DATE_EPOCH and a UTF-8 locale, so that images are the same on
// every run), fsck.fat -n, and a temporary directory per test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nk::test {

struct CommandResult {
  int exitCode = -1;  // the exit status; 128 + the signal when killed; -1 when it could not start
  std::string out;    // everything written to standard output
  std::string err;    // everything written to standard error
};

struct RunOptions {
  std::string input;    // fed to standard input, which is then closed
  std::string workDir;  // the child's working directory; empty: the test's own
  // NAME=VALUE settings added to (or replacing in) the test's environment.
  std::vector<std::string> env;
  // Names removed from the environment before `env` is applied.
  std::vector<std::string> unset;
};

// The path of a tool: as found on PATH, else in /usr/sbin or /sbin (where
// Debian puts mkfs.fat and fsck.fat for ordinary users); the name itself when
// it is found nowhere.
std::string ToolPath(const std::string& name);

// Runs a program (args[0], looked up with ToolPath) and collects its output.
CommandResult RunCommand(const std::vector<std::string>& args, const RunOptions& options = {});

// Shows a run for a failure message: the command's exit code, stdout, stderr.
std::string Describe(const CommandResult& result);

// A fresh directory, removed with everything in it when the object goes,
// unless NAMEKEEP_KEEP_TEMP is set in the environment. Its name carries the
// running test's name to make a kept one easy to find.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Host files as bytes.
std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& bytes);

// --- dosfstools -----------------------------------------------------------

// mkfs.fat --invariant ARGS...: the caller gives everything else (-C, -F, the
// image, the size in KB).
CommandResult MkfsFat(const std::vector<std::string>& args);
// A 1.44 MB FAT12 floppy (224 root entries, 512-byte clusters).
bool MakeFloppy(const std::string& image);
// A new FAT16 volume of `kilobytes`, with `sectorsPerCluster` (0: mkfs.fat's
// choice), `rootEntries` (0: 512) and any extra mkfs.fat options.
bool MakeFat16(const std::string& image, uint32_t kilobytes, int sectorsPerCluster = 0,
               int rootEntries = 0, const std::vector<std::string>& extra = {});

// A whole-disk image of `totalSectors` 512-byte sectors with an MBR whose
// first primary partition starts at `startSector` and fills the rest of the
// disk, with partition type `type` (06h FAT16 > 32 MB, 04h FAT16 < 32 MB,
// 01h FAT12). The partition itself is left empty: format it with
// MkfsFat({"--offset", start, image, KB}). Returns false when the file cannot
// be written.
bool WriteMbrDisk(const std::string& image, uint32_t totalSectors, uint32_t startSector,
                  uint8_t type);

// A real volume made by mkfs.fat, as the end-to-end tests use them.
struct RealVolume {
  std::string kind;
  std::string file;                // the image file
  std::string mtools;              // the image as mtools names it (with @@offset)
  uint64_t offset = 0;             // the volume's start in the file
  std::vector<std::string> mount;  // namekeep's host options that make it drive C:
};
// The kinds: "floppy" (FAT12 1.44 MB), "fat16-512" (4 MB, 512-byte
// clusters), "fat16-2k" (16 MB, 2 KB clusters), "fat16-big" (more than 65536
// sectors), "fat16-16k" (66 MB, 16 KB clusters), "fat16-root2048" (16 MB
// with a root of 2048 entries, 65536 bytes), "partitioned" (a whole-disk
// image with an MBR and a FAT16 partition at sector 63).
const std::vector<std::string>& RealVolumeKinds();
bool MakeRealVolume(const std::string& kind, const std::string& dir, RealVolume& volume);

// fsck.fat -n IMAGE: checks without changing anything.
struct FsckReport {
  CommandResult run;
  // No problem at all: exit code 0 and no line beyond the version line and
  // the "N files, M/T clusters" summary. fsck.fat exits 0 for a bad
  // checksum, so its words count, not only its code.
  bool clean() const;
  // "Orphaned long file name part" appears.
  bool orphans() const;
};
// A volume inside a larger file (`offset` not 0) is checked as a copy of
// its own bytes, since fsck.fat takes whole files only.
FsckReport FsckFat(const std::string& image, uint64_t offset = 0);

// --- mtools ---------------------------------------------------------------
// `image` may carry an offset in mtools' form, "disk.img@@32256".

// Runs an mtools program (mcopy, mmd, mdir, mdel, mattrib, mlabel, ...) with
// the fixed environment; the arguments follow "-i IMAGE".
CommandResult Mtools(const std::string& tool, const std::string& image,
                     const std::vector<std::string>& args);
// mmd -i IMAGE ::PATH; path with forward slashes, e.g. "/DIR/Sub dir".
bool Mmd(const std::string& image, const std::string& dosPath);
// mcopy -i IMAGE HOSTFILE ::PATH (a file or, with `recursive`, a tree).
bool McopyIn(const std::string& image, const std::string& hostPath, const std::string& dosPath,
             bool recursive = false);
// Puts a host file with `content` at ::PATH, creating it in `scratch`.
// mcopy grows a directory by one cluster per call, so a long name that
// needs two more clusters fails once with "No directory slots"; the call is
// then repeated, as with mcopy itself.
bool PutFile(const std::string& image, const std::string& scratch, const std::string& dosPath,
             const std::string& content);
// mdir -/ -a -i IMAGE ::: the whole tree with long names.
std::string MdirAll(const std::string& image);
// mcopy -s -n -i IMAGE ::/* OUTDIR/: copies the whole tree out.
bool CopyTreeOut(const std::string& image, const std::string& outDir);
// mlabel -i IMAGE ::LABEL
bool Mlabel(const std::string& image, const std::string& label);

// Fills a volume with the tree the end-to-end tests use: nested folders,
// long names of 1 to 20 slots (blanks, dots, mixed case, an accent, names
// alike in their first eight characters), names that fit 8.3 or its case
// bits, a folder of `manyFiles` long-named files (several clusters), files
// of several clusters, and the volume label REALVOL. mcopy -s copies the
// tree in one call; the 20-slot names follow one by one (they can need two
// new clusters of a directory at once). The host tree is built in
// scratch/tree.
bool PopulateTree(const std::string& image, const std::string& scratch, int manyFiles = 60);

// One directory of an mdir -/ -a listing.
struct MdirEntry {
  std::string shortName;  // "README  TXT" as mdir shows it: 8 + blank + 3 (UTF-8)
  std::string longName;   // empty when mdir shows none (UTF-8)
  bool directory = false;
};
struct MdirDirectory {
  std::string path;  // after "Directory for ::", e.g. "/" or "/Long Dir/sub"
  std::vector<MdirEntry> entries;
};
std::vector<MdirDirectory> ParseMdir(const std::string& listing);
// The listing without the lines that change with the free space alone.
std::string MdirWithoutFreeSpace(const std::string& listing);

// Compares two host trees file by file (names and contents); empty when they
// are equal, otherwise the differences, one a line.
std::string CompareTrees(const std::string& a, const std::string& b);

// --- namekeep -------------------------------------------------------------

// Runs the namekeep binary with `args` in `workDir`. By default in the C
// locale, so that its DOS text comes out as the bytes it wrote and country 1
// is chosen; `extraEnv` may replace that.
CommandResult RunNamekeep(const std::vector<std::string>& args, const std::string& workDir,
                          const std::string& input = "",
                          const std::vector<std::string>& extraEnv = {});

// Runs the DOS command line's restore (`C: /r`) in `dir` with `image` as
// drive C:; `more` goes between the drive and the command.
CommandResult RunDriveRestore(const std::string& dir, const std::string& image,
                              const std::vector<std::string>& more = {});

}  // namespace nk::test
