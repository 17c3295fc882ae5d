// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/info_run.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "host/charset/code_page.h"
#include "host/image/image_survey.h"
#include "linux/code_page_choice.h"
#include "linux/exit_codes.h"
#include "linux/linux_run.h"
#include "linux/name_text.h"

namespace nk::cli {
namespace {

// Surveys an image and reports its volumes, as text or as JSON, and settles whether a disk with
// several FAT volumes needs one named. RunInfoCommand opens the code page, surveys, prints each
// volume through TextOf or JsonOf, and then derives the exit code, with CutShortVolumes as the
// last test. ChooseDiskVolume does a survey of its own and hands back only wording and a yes or
// no. Both formatters stop early for a volume that is not readable FAT, since the layout and tree
// figures are reported for readable ones alone.
std::string SerialText(uint32_t serial) {
  char text[12];
  // The high half comes first: 0x1A2B3C4D gives 1A2B-3C4D. That is 9 characters and the
  // terminator, within the 12 bytes.
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return text;
}

std::string Where(const host::SurveyedVolume& v) {
  return v.partitioned ? "partition " + std::to_string(v.number) : "volume";
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The ordered type keeps the keys in the order they are set here, so moving a line changes the
// output.
nlohmann::ordered_json JsonOf(const host::SurveyedVolume& v, const host::CodePage& cp) {
  nlohmann::ordered_json o;
  if (v.partitioned) {
    o["partition"] = v.number;
    o["type"] = host::PartitionTypeText(v.partition);
  } else {
    o["partition"] = nullptr;
    o["type"] = nullptr;
  }
  o["start"] = v.start;
  o["bytes"] = v.bytes;
  o["extended"] = v.partition.extended;
  o["codePage"] = cp.number();
  o["holds"] = v.partition.extended ? "partitions" : v.probe.detail.empty() ? v.probe.found : v.probe.detail;
  // From here on the keys exist for readable FAT volumes only; other objects end with "holds".
  if (!host::IsReadableFat(v)) return o;
  const host::FatLayout& l = v.probe.layout;
  o["fat"] = host::KindName(v.probe);
  // The boot sector's label and serial number stand or fall together on hasSerial, as in TextOf.
  // The label from the root directory is separate and has its own key.
  o["label"] = v.probe.hasSerial ? nlohmann::ordered_json(cp.ToUtf8(v.probe.label)) : nullptr;
  o["rootLabel"] = v.rootLabel.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(cp.ToUtf8(v.rootLabel));
  o["serial"] = v.probe.hasSerial ? nlohmann::ordered_json(SerialText(v.probe.serial)) : nullptr;
  o["bytesPerCluster"] = l.BytesPerCluster();
  o["clusters"] = l.clusterCount;
  o["freeClusters"] = v.freeClusters;
  o["directories"] = v.tree.directories;
  o["files"] = v.tree.files;
  o["longNames"] = v.tree.longNames;
  o["aliasesWithoutLongName"] = v.tree.aliasesWithoutLongName;
  o["complete"] = v.tree.complete;
  o["journal"] = v.journal.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.journal);
  return o;
}

std::string TextOf(const host::SurveyedVolume& v, const host::CodePage& cp) {
  std::string text = Where(v) + ":";
  if (v.partitioned) text += " " + host::PartitionTypeText(v.partition) + ",";
  text += " start " + std::to_string(v.start) + ", " + Plural(v.bytes, "byte", "bytes");
  // Must come before the readable test, which would otherwise describe an extended partition by
  // its probe result.
  if (v.partition.extended) return text + "; an extended partition, which holds the logical ones\n";
  if (!host::IsReadableFat(v))
    return text + "; holds " + (v.probe.detail.empty() ? v.probe.found : v.probe.detail) + "\n";
  const host::FatLayout& l = v.probe.layout;
  text += "\n  " + host::KindName(v.probe);
  text += v.probe.hasSerial ? ", label \"" + cp.ToUtf8(v.probe.label) + "\", serial " + SerialText(v.probe.serial)
                            : ", no label or serial number in its boot sector";
  if (!v.rootLabel.empty()) text += ", root label \"" + cp.ToUtf8(v.rootLabel) + "\"";
  text += "\n  " + Plural(l.BytesPerCluster(), "byte", "bytes") + " per cluster, " +
          Plural(l.clusterCount, "cluster", "clusters") + ", " + std::to_string(v.freeClusters) + " free\n";
  text += "  " + Plural(v.tree.directories, "directory", "directories") + ", " + Plural(v.tree.files, "file", "files") +
          ", " + Plural(v.tree.longNames, "long name", "long names") + ", " +
          Plural(v.tree.aliasesWithoutLongName, "alias (~N) without a long name", "aliases (~N) without a long name") +
          (v.tree.complete ? "" : " (some directories could not be read)") + "\n";
  text += v.journal.empty() ? "  no journal of an unfinished restore\n"
                            : "  a journal of an unfinished restore: " + v.journal +
                                  " (the next run that may write rolls it back)\n";
  return text;
}

// Says of each readable volume that runs past the end of the image file
// (a file cut short) where the image ends; true when one does.
bool CutShortVolumes(const std::string& image, const std::vector<host::SurveyedVolume>& volumes) {
  struct stat st {};
  // Only a regular file's st_size is the length of its data; a block device reports 0 there and
  // would look cut short.
  if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t imageBytes = static_cast<uint64_t>(st.st_size);
  bool cut = false;
  for (const host::SurveyedVolume& v : volumes) {
    const uint32_t sectorBytes = v.probe.layout.bytesPerSector;
    // The zero test guards the divisions by sectorBytes below.
    if (!host::IsReadableFat(v) || sectorBytes == 0) continue;
    uint64_t sectors = v.probe.layout.totalSectors;
    // The smaller of the two sizes counts, so a boot sector that claims more than its partition
    // holds does not by itself make the image look cut short.
    if (v.partitioned) sectors = std::min<uint64_t>(sectors, v.partition.byteCount / sectorBytes);
    // Whole sectors present after the volume's start: an image of 1,000,000 bytes with a start of
    // 32,256 leaves 967,744 bytes, or 1,890 sectors of 512. A start at or past the end gives 0
    // rather than an unsigned wrap.
    const uint64_t held = imageBytes > v.start ? (imageBytes - v.start) / sectorBytes : 0;
    if (held >= sectors) continue;
    // The loop goes on, so each volume that is cut short gets its own line.
    cut = true;
    std::fprintf(stderr, "namekeep: %s: the image ends at sector %s of a volume of %s sectors: it was cut short\n",
                 image.c_str(), Grouped(static_cast<int64_t>(held)).c_str(), Grouped(static_cast<int64_t>(sectors)).c_str());
  }
  return cut;
}

}  // namespace

int RunInfoCommand(const LinuxCommand& c, const ClosedHandles& closed) {
  std::vector<host::SurveyedVolume> volumes;
  std::string problem;
  // The labels are 8.3 text in the run's code page.
  const std::shared_ptr<const host::CodePage> codePage = OpenRunCodePage(c, problem);
  if (!codePage) {
    std::fprintf(stderr, "namekeep: %s\nTry 'namekeep --help' for more information.\n", problem.c_str());
    return kExitUsage;
  }
  if (!host::SurveyImage(c.image, c.partition, c.offset, true, volumes, problem)) {
    std::fprintf(stderr, "namekeep: %s\n", problem.c_str());
    return kExitImage;
  }
  bool readable = false;
  // Left out with --json, so that standard output carries nothing but one JSON object per line.
  if (!c.json) std::printf("%s\n", CodePageInfoLine(*codePage).c_str());
  for (const host::SurveyedVolume& v : volumes) {
    readable = readable || host::IsReadableFat(v);
    // An indent of -1 keeps the object on one line. The replace handler turns bytes that are not
    // valid UTF-8 into U+FFFD, where the default handler would throw.
    const std::string line =
        c.json ? JsonOf(v, *codePage).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
               : TextOf(v, *codePage);
    // Printed with fputs because labels come from the disk and may contain a percent sign.
    std::fputs(line.c_str(), stdout);
  }
  if (volumes.empty() && !c.json) std::printf("%s: holds no partition and no volume\n", c.image.c_str());
  // Buffered output may fail only when flushed, so the result is checked here, before the exit
  // code is chosen. A failure here outranks what the survey found.
  const bool written = std::fflush(stdout) == 0 && !closed.out;
  if (!written) return kExitFile;
  if (!readable) {
    std::fprintf(stderr, "namekeep: %s holds no partition namekeep can read\n", c.image.c_str());
    return kExitImage;
  }
  // Comes after the flush, so the warnings follow the report. A cut-short volume has been
  // described in full by then, yet the exit code is still kExitImage.
  return CutShortVolumes(c.image, volumes) ? kExitImage : kExitOk;
}

bool ChooseDiskVolume(const LinuxCommand& c, std::string& note, std::string& problem) {
  note.clear();
  problem.clear();
  // A partition number of 0 means that none was given; an offset counts as given even when it is
  // 0.
  if (c.partition != 0 || c.offset) return true;
  std::vector<host::SurveyedVolume> volumes;
  std::string ignored;
  // A failed survey is not reported from here: its text is dropped and both strings stay empty.
  if (!host::SurveyImage(c.image, 0, std::nullopt, false, volumes, ignored)) return true;
  // These pointers refer to elements of volumes, which must not change while the list is in use.
  std::vector<const host::SurveyedVolume*> fat;
  for (const host::SurveyedVolume& v : volumes)
    if (host::IsReadableFat(v) && v.partitioned) fat.push_back(&v);
  // With one FAT partition or none there is nothing to choose between.
  if (fat.size() < 2) return true;
  std::string list;
  for (const host::SurveyedVolume* v : fat)
    list += (list.empty() ? "" : ", ") + std::to_string(v->number) + " " + host::KindName(v->probe);
  // The verbs that change the image are refused rather than left to a default; the others go on
  // with a note.
  if (c.verb == Verb::Restore || c.verb == Verb::Undo) {
    problem = c.image + " holds " + std::to_string(fat.size()) + " FAT volumes (partitions " + list +
              "); name the one to " + (c.verb == Verb::Undo ? "undo" : "restore") + " with --partition N";
    return false;
  }
  // The note names the first FAT partition in survey order. The number itself is not returned, so
  // the wording has to match the default that the run uses.
  note = c.image + " holds " + std::to_string(fat.size()) + " FAT volumes (partitions " + list +
         "); using partition " + std::to_string(fat.front()->number) + "; choose another with --partition N";
  return true;
}

}  // namespace nk::cli
