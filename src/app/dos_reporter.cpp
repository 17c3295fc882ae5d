// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/dos_reporter.h"

#include <string>

#include "app/driver.h"
#include "backup/tree_walk.h"
#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "support/console.h"
#include "support/date_format.h"
#include "support/debug_log.h"
#include "support/fatal_exit.h"
#include "support/program_values.h"
#include "support/text_format.h"

namespace nk {

namespace {

// An 8.3 name with its dot has at most 12 characters, which leaves three blanks before the size
// column.
constexpr size_t kShortNameColumn = 15;
// Eleven characters hold the longest signed 32-bit number with its sign. With the two blanks
// SizeColumn adds, the column is 13 wide, the same as kDirectoryMark, so the dates line up.
constexpr size_t kSizeDigits = 11;
const char kDirectoryMark[] = "<DIR>        ";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The group's start entry yields the long name; the callers below pass shortEntry to EntryName
// instead when they want the short one.
std::string LongNameOf(const GroupAt& group) { return EntryName(group.image, group.start); }

// A size of 1234 gets seven blanks in front and two behind.
std::string SizeColumn(const uint8_t* shortEntry) {
  const ConstDirEntry entry(shortEntry);
  if (entry.isDirectory()) return kDirectoryMark;
  const std::string digits = LongToText(static_cast<int32_t>(entry.fileSize()));
  // The comparison keeps the unsigned subtraction from wrapping if the digits ever outgrow the
  // column.
  const size_t pad = digits.size() < kSizeDigits ? kSizeDigits - digits.size() : 0;
  return std::string(pad, ' ') + digits + "  ";
}

// DOS packed date: bits 15-9 year - 1980, 8-5 month, 4-0 day.
int32_t EntryDay(uint16_t date) { return DayNumber(date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9)); }

// DOS packed time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
int32_t EntrySeconds(uint16_t time) { return SecondsOfDay(time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F)); }

// A directory line of the backup and the restore on the report channel
// under /v (the label, the drive and the current path), else a progress dot
// for every tenth directory. The line is made only when it is shown.
void DirectoryProgress(const char* label, bool verbose) {
  // The counter is only read here; advancing it is left to the caller. Counts such as 10 and 20
  // give a dot, and so does 0.
  if (verbose)
    ReportLine(label + StartDriveText() + ":" + Program().currentPath);
  else if (Program().counters.directories % 10 == 0)
    MessageText(".");
}

// Turns the events of a backup, restore or listing into console text. The Confirm methods return
// the decision, true meaning go ahead; the others only report. Options, counters and the current
// path are read from Program() at the moment of each call, so they must be up to date before the
// event is raised. The sole state kept here is the pair of pictures for a listing.
class DosTexts : public RunReporter {
 public:
  bool ConfirmReplaceBackup(const std::string& fileName) override {
    MessageText("Backup file " + fileName + " already exists. ");
    // The notice above is shown even under /force, so the user learns that an existing file is
    // being replaced; only the question is left out.
    if (Program().options.force) {
      MessageLine("Will overwrite it (/force).");
      return true;
    }
    // The questions that replace a name or file, or accept a changed size, pass 'N';
    // ConfirmPutBack, which adds a missing name, passes 'Y'.
    if (!AskYesNo("Overwrite?", 'N')) return false;
    MessageLine("");
    return true;
  }

  void BackupDirectoryEntered() override {
    DirectoryProgress("Dir:  ", Program().options.verbose);
  }

  void NameSaved(const GroupAt& group) override {
    if (Program().options.verbose) ReportLine("  " + StoredShortName(group.shortEntry, ' ') + " " + LongNameOf(group));
  }

  // The memory figures appear only under /v, the closing sentence in every case. Both figures are
  // divided as integers, so 2047 bytes count as 1K.
  void BackupFinished(const std::string& fileName) override {
    const ProgramValues& p = Program();
    const MemoryTally& tally = p.memoryTally;
    if (p.options.verbose) {
      ReportLine("");
      ReportLine("Used " + LongToText(tally.peakUsed / 1024) + "K; restore will require about " +
                 LongToText(tally.peakProjected / 1024) + "K in DOS session.");
    }
    const int32_t files = p.counters.files;
    const int32_t directories = p.counters.directories;
    ReportLine("");
    // The counts choose the word endings separately: one record from three directories reads "1
    // long filename record from 3 directories".
    ReportLine("Saved " + LongToText(files) + " long filename record" + ChooseByCount(files, "", "s") +
               " from " + LongToText(directories) + " director" + ChooseByCount(directories, "y", "ies") +
               " to " + fileName + ".");
  }

  // Under /p the directory line is shown as well, because the questions that follow name files
  // without their path.
  void RestoreDirectoryEntered() override {
    const Options& o = Program().options;
    DirectoryProgress("Dir: ", o.verbose || o.prompt);
  }

  void NoRecord() override {
    if (Program().options.verbose) ReportLine("  No LFN record for " + Program().currentPath);
  }

  // A group may lack a short entry, and shortEntry then points at a slot. That case needs the
  // fixed text, since there is no short name to print.
  void DamagedGroup(const GroupAt& saved) override {
    if (!Program().options.verbose) return;
    ReportLine("  Damaged LFN entries for " +
               (IsSlot(saved.shortEntry) ? std::string("(no short entry)") : EntryName(saved.image, saved.shortEntry)) +
               " not restored");
  }

  // The DOS program never drops a group for its name alone.
  void RepeatedLongName(const GroupAt&) override {}

  // Under /v each name already present is reported; under /p alone, just those where differs is
  // set.
  void NameInPlace(const GroupAt& live, const GroupAt&, bool differs) override {
    const Options& o = Program().options;
    if (o.verbose || (o.prompt && differs))
      ReportLine("  " + EntryName(live.image, live.shortEntry) + " already has LFN " + Quoted(LongNameOf(live)));
  }

  bool ConfirmReplaceName(const GroupAt& live, const GroupAt&) override {
    return AskYesNo("  Remove " + Quoted(LongNameOf(live)) + " from " +
                        Quoted(EntryName(live.image, live.shortEntry)) + "?",
                    'N');
  }

  // Prints both sizes before deciding, so the warning remains visible when forced is set. The
  // force decision comes from the caller as an argument and is not read from the options here.
  bool ConfirmSizeChanged(const uint8_t* liveShort, const GroupAt& saved, bool forced) override {
    const uint32_t liveSize = ConstDirEntry(liveShort).fileSize();
    const uint32_t savedSize = ConstDirEntry(saved.shortEntry).fileSize();
    ReportLine("Warning:  file size for " + LongNameOf(saved) + " (" + StoredShortName(liveShort, '.') + ")");
    ReportLine("          has changed from " + LongToText(static_cast<int32_t>(savedSize)) + " to " +
               LongToText(static_cast<int32_t>(liveSize)) + " bytes.");
    if (forced) {
      ReportLine("File renamed anyways (/force).");
      return true;
    }
    return AskYesNo("Rename anyways?", 'N');
  }

  bool ConfirmPutBack(const uint8_t* liveShort, const GroupAt& saved) override {
    return AskYesNo("  Rename " + Quoted(StoredShortName(liveShort, '.')) + " to " + Quoted(LongNameOf(saved)) + "?",
                    'Y');
  }

  void NotPutBack(const GroupAt&) override {}

  // Under /p the question in ConfirmPutBack has already shown both names, so the line is left out.
  void NamePutBack(const GroupAt& saved, const uint8_t*) override {
    const Options& o = Program().options;
    if (o.verbose && !o.prompt) ReportLine("  " + StoredShortName(saved.shortEntry, ' ') + " " + LongNameOf(saved));
  }

  // Under /v the names have their own lines, and a directory where nothing was renamed stays
  // silent.
  void DirectoryRestored(uint16_t restored) override {
    if (Program().options.verbose || restored == 0) return;
    // One line for every directory of the tree: made in one piece, with its
    // line end.
    const std::string& path = Program().currentPath;
    std::string line;
    // The fixed words, five digits for the largest uint16_t and the line end come to 25
    // characters, so 32 plus the path avoids a second allocation.
    line.reserve(32 + path.size());
    line.append("Renamed ").append(std::to_string(restored)).append(restored == 1 ? " file in " : " files in ");
    line.append(path).append("\r\n");
    ReportText(line);
  }

  // These are totals from the shared counters, unlike the count DirectoryRestored is given for one
  // directory.
  void RestoreFinished() override {
    const ProgramValues& p = Program();
    const int32_t files = p.counters.files;
    const int32_t directories = p.counters.directories;
    ReportLine("");
    ReportLine("Renamed " + LongToText(files) + " file" + ChooseByCount(files, "", "s") + " from " +
               LongToText(directories) + " director" + ChooseByCount(directories, "y", "ies") + " overall.");
    if (p.options.verbose) ReportLine("Used " + LongToText(p.memoryTally.peakUsed / 1024) + "K for restore.");
  }

  // Must come before the first ListedName: the date and time pictures are fetched once here and
  // reused for every line of the listing.
  void ListingStarted(const std::string& fileName) override {
    ReportLine("Listing of contents of " + fileName);
    ReportLine("");
    datePicture_ = DatePicture(false, true);
    timePicture_ = TimePicture(false, false, false, true);
    // A 12-hour clock shows a one-letter marker: a or p, never the m.
    if (!timePicture_.empty() && timePicture_.back() == 'e') timePicture_.pop_back();
  }

  void ListedDirectory() override { ReportLine("Dir: " + Program().currentPath); }

  // Short name, size or directory mark, date and time of the short entry,
  // long name.
  void ListedName(const GroupAt& group) override {
    // The packed fields are decoded by EntryDay and EntrySeconds. Date 0x0021 is year 0, month 1,
    // day 1, hence 1 January 1980; time 0x7BCF is 15:30:30, its seconds field 15 being doubled.
    const ConstDirEntry entry(group.shortEntry);
    ReportLine(PadRight(EntryName(group.image, group.shortEntry), kShortNameColumn) + SizeColumn(group.shortEntry) +
               FormatDate(datePicture_, EntryDay(entry.writeDate())) + " " +
               FormatTime(timePicture_, EntrySeconds(entry.writeTime())) + " " + LongNameOf(group));
  }

  void ListingFinished() override {
    const ProgramValues& p = Program();
    // The directory counter decides whether anything matched, so it must count listed directories
    // by the time this is called. The totals need /v; the final blank line does not.
    if (p.counters.directories == 0) {
      MessageLine("No matching entries found.");
    } else if (p.options.verbose) {
      ReportLine("");
      ReportLine("Listed " + LongToText(p.counters.files) + " files in " + LongToText(p.counters.directories) +
                 " directories.");
    }
    ReportLine("");
  }

  void LowMemory() override { NoteLowMemory(); }

  void Fault(RunFault fault, const FaultDetail& d) override { Announce(FaultText(fault, d)); }

 private:
  // Makes the text without showing it; Fault passes it to Announce. What d.name holds depends on
  // the fault: a file, a drive, a directory or, for VolumeDamaged, the description of the damage.
  static std::string FaultText(RunFault fault, const FaultDetail& d) {
    const std::string error = HexWord(static_cast<uint16_t>(d.error));
    switch (fault) {
      case RunFault::BackupFileNotCreated:
        return "Unable to open " + d.name + " for backup";
      case RunFault::BackupFileNotOpened:
        // This code is printed in decimal, whereas the other faults that show one use the
        // hexadecimal form made above.
        return "Error " + LongToText(d.error) + " opening " + d.name;
      case RunFault::BackupFileNotWritten:
        return "Error " + error + "," + HexWord(static_cast<uint16_t>(d.info)) + " writing " + d.name;
      case RunFault::BackupFileNotClosed:
        return "Error closing " + d.name;
      case RunFault::DriveNotOpened:
        return "Error " + error + " initializing drive " + d.name;
      case RunFault::DirectoryNotFound:
        return "Error " + error + " finding directory " + d.name;
      case RunFault::DirectoryNotRead:
        return "Error " + error + " reading directory " + d.name;
      case RunFault::DirectoryNotWritten:
        return "Write error " + error + " on " + d.name;
      case RunFault::VolumeDamaged:
        return "Drive " + StartDriveText() + ": is damaged (" + d.name + "); nothing was written. Repair it with fsck.fat";
      case RunFault::VolumeNotChecked:
        return "Error " + error + " checking drive " + d.name;
    }
    // Reached only by a value outside the cases. The switch has no default, so compilers that
    // check enum switches can point out a new fault without a text.
    return {};
  }

  // Both pictures stay empty until ListingStarted fills them.
  std::string datePicture_;
  std::string timePicture_;
};

}  // namespace

// The one instance is built on the first call and lives until the program ends, so the pointer
// stored by UseDosTexts stays valid for the whole run.
RunReporter& DosReporter() {
  static DosTexts reporter;
  return reporter;
}

void UseDosTexts() { Program().reporter = &DosReporter(); }

}  // namespace nk
