// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/linux_reporter.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "linux/name_text.h"
#include "linux/saved_name_count.h"
#include "support/case_table.h"
#include "support/program_values.h"
#include "support/text_format.h"
#include "volume/dir_image.h"

namespace nk::linux_front_end {

namespace {

// The progress line is redrawn at most this often.
constexpr int64_t kProgressMillis = 100;

int64_t NowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::u32string RootShown(const std::u32string& path) { return path.empty() ? U"/" : path; }

std::string Plural(int64_t count, const std::string& one, const std::string& many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

// A DOS error code of the backup file's open, read or write in Linux words.
std::string FileProblem(int32_t error) {
  switch (error) {
    case 2:
    case 3:
      return "No such file or directory";
    case 4:
      return "Too many open files";
    case 5:
      return "Permission denied";
    case 0x1D:
      return "the write failed; the disk may be full";
    case 0x1E:
      return "the read failed";
    default:
      return "the file system refused it";
  }
}

// A word of the volume layer (DiskError) in the terms of fsck.fat and
// mtools.
std::string DiskProblem(int32_t word) {
  const uint16_t value = static_cast<uint16_t>(word);
  switch (value) {
    case 0x0000:
      return "not enough memory";
    case 0x8001:
      return "FAT16 volumes with 64 KB clusters are not supported";
    case 0x8002:
      return "its FAT cannot be read";
    case 0x8003:
      return "the directory moved during the run";
    case 0x8004:
      return "the root directory is full";
    case 0x8005:
      return "the disk is full, or the directory's cluster chain is damaged";
    case 0x8006:
      return "not enough memory for the directory";
    case 0x4000 + 0x0408:
      return "it lies past the end of the image";
    case 0x4000 + 0x0300:
      return "the image may not be written";
    default:
      break;
  }
  if (value >= 0x4000 && value < 0x8000) return "a read or write of the image failed";
  return "the boot sector does not agree with the volume's layout";
}

// The slots of a group's long name as LongNameChars reads them, the
// highest first, without its short entry.
std::string_view SlotsOf(const GroupAt& group) {
  const DirImage& image = group.image;
  const uint32_t index = static_cast<uint32_t>(group.start - image.buffer) / kEntryBytes;
  const uint32_t inside = index < image.count ? image.count - index : 0;
  const uint32_t slots = std::min<uint32_t>(SlotNumber(group.start), inside);
  return std::string_view(reinterpret_cast<const char*>(group.start), size_t{slots} * kEntryBytes);
}

// The long name of slots that SlotsOf gave.
std::u32string LongNameOfSlots(std::string_view slots) {
  DirImage image;
  image.buffer = reinterpret_cast<uint8_t*>(const_cast<char*>(slots.data()));
  image.count = static_cast<uint16_t>(slots.size() / kEntryBytes);
  return LongNameChars({image, image.buffer, image.buffer});
}

// The word of a write that the host refused: the host has said why, in a
// line of its own.
constexpr int32_t kRefusedWrite = 0x4000 + 0x0300;

}  // namespace

void LinuxReporter::KnowDirectory(const std::string& shortPath, const std::u32string& longPath) {
  knownShort_ = shortPath;
  knownLong_ = longPath;
}

std::string LinuxReporter::Shown(const std::u32string& text) const {
  return ForTerminal(text, s_.utf8, s_.charset.get());
}

void LinuxReporter::OutJson(const GroupAt& group, const std::vector<std::pair<std::string, std::string>>& more) {
  const ConstDirEntry entry(group.shortEntry);
  nlohmann::ordered_json object;
  object["path"] = Utf8Of(LongPathOf(group));
  object["short_path"] = Utf8Of(ShortPathOf(group.shortEntry));
  object["size"] = entry.isDirectory() ? 0u : entry.fileSize();
  object["modified"] = IsoSecond(group.shortEntry);
  object["directory"] = entry.isDirectory();
  for (const auto& [key, value] : more) object[key] = value;
  // Names come from disks: a byte that is no UTF-8 becomes U+FFFD.
  Out(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void LinuxReporter::Out(const std::string& line) {
  ClearProgress();
  if (std::fputs((line + "\n").c_str(), stdout) == EOF) outputFailed_ = true;
}

void LinuxReporter::Error(const std::string& text) {
  ClearProgress();
  if (std::fflush(stdout) != 0) outputFailed_ = true;
  std::fputs(("namekeep: " + text + "\n").c_str(), stderr);
}

bool LinuxReporter::Ask(const std::string& question, bool defaultYes) {
  ClearProgress();
  if (std::fflush(stdout) != 0) outputFailed_ = true;
  std::fputs((question + (defaultYes ? " [Y/n] " : " [y/N] ")).c_str(), stderr);
  std::string line;
  if (!Dos().ReadInputLine(line)) line.clear();
  if (!s_.inputIsTerminal) std::fputs((line + "\n").c_str(), stderr);
  const std::string answer = UpCaseString(TrimBlanks(line));
  const bool yes = answer.empty() ? defaultYes : answer == "Y" || answer == "YES";
  if (!yes) declined_ = true;
  return yes;
}

void LinuxReporter::Finish() {
  ClearProgress();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) outputFailed_ = true;
}

void LinuxReporter::PrintSummary() {
  if (!summary_.empty()) Out(summary_);
  if (!summaryError_.empty()) std::fputs((summaryError_ + "\n").c_str(), stderr);
  summary_.clear();
  summaryError_.clear();
  Finish();
}

void LinuxReporter::Progress() {
  if (!s_.progress || s_.quiet || silent_) return;
  const int64_t now = NowMillis();
  if (progressShown_ && now - lastProgress_ < kProgressMillis) return;
  lastProgress_ = now;
  const int32_t done = Program().counters.directories;
  std::string text = s_.verb == Verb::Backup ? "backing up: " : s_.verb == Verb::Verify ? "verifying: " : "restoring: ";
  text += Grouped(done);
  if (expected_ > 0) text += "/" + Grouped(expected_);
  text += done == 1 && expected_ == 0 ? " directory" : " directories";
  std::fputs(("\r\033[K" + text).c_str(), stderr);
  progressShown_ = true;
}

void LinuxReporter::ClearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", stderr);
  progressShown_ = false;
}

std::u32string LinuxReporter::ShortDirectory(const std::string& shortPath) const {
  std::u32string path;
  for (const std::string& part : ShortPathComponents(shortPath, *s_.codePage))
    path += U"/" + ShortComponentChars(part, *s_.codePage);
  return path;
}

// Made only when a line names the directory: from the start's long path
// and the long names of the directories below it, each as its group gave
// it, or its 8.3 name where none did.
std::u32string LinuxReporter::LongDirectory(const std::string& shortPath) {
  if (shortPath.size() <= 1) return U"";
  if (shortPath == knownShort_) return knownLong_;
  // The last component, found by character: a trail byte 5Ch ends none.
  const std::vector<std::string> parts = ShortPathComponents(shortPath, *s_.codePage);
  if (parts.empty()) return U"";
  const std::string& own = parts.back();
  const std::string parent = shortPath.substr(0, shortPath.size() - own.size() - 1);
  std::string_view slots;
  bool known = walkNames_.Find(shortPath, slots);
  if (!known) {
    const auto kept = longNames_.find(shortPath);
    known = kept != longNames_.end();
    if (known) slots = kept->second;
  }
  return LongDirectory(parent) + U"/" + (known ? LongNameOfSlots(slots) : ShortComponentChars(own, *s_.codePage));
}

std::u32string LinuxReporter::LongPathOf(const GroupAt& group) {
  return LongDirectory(Program().currentPath) + U"/" + LongNameChars(group);
}

std::u32string LinuxReporter::ShortPathOf(const uint8_t* shortEntry) const {
  return ShortDirectory(Program().currentPath) + U"/" + ShortNameChars(shortEntry, *s_.codePage);
}

void LinuxReporter::NoteDirectoryName(const GroupAt& group) {
  const std::string& parent = Program().currentPath;
  std::string shortName = EntryName(group.image, group.shortEntry);
  // Kept as the group's slots and read into characters only when a line
  // names the directory.
  if (!silent_ && WalkEnters()) {
    walkNames_.Note(parent, shortName, SlotsOf(group));
    return;
  }
  std::string key;
  key.reserve(parent.size() + shortName.size() + 1);
  key.append(parent).append(shortName).push_back('\\');
  if (!silent_) {
    longNames_[std::move(key)] = SlotsOf(group);
    return;
  }
  // The pass before a restore or a verify gathers names to find paths by:
  // the walk that follows notes each directory's long path as it meets the
  // directory's group, so the long paths of the whole backup are not kept.
  const bool gatherOnly = s_.verb == Verb::Restore || s_.verb == Verb::Verify;
  if (!gatherOnly) longNames_[std::move(key)] = SlotsOf(group);
  std::u32string longName = LongNameChars(group);
  // The groups of one record come one after another: its list is looked up
  // once.
  if (belowParent_ == nullptr || belowParentPath_ != parent) {
    belowParent_ = &saved_.below[parent];
    belowParentPath_ = parent;
  }
  belowParent_->push_back({std::move(shortName), std::move(longName)});
}

// The walk goes down a directory at a time and back up. Entering a
// directory that does not lie below the one entered last, it is done with
// the branch of that one below their common parent: the long paths there
// are not needed again, and what is held (walkNames_ and the map) stays as
// small as the walk's path and the subdirectories along it.
void LinuxReporter::Entered() {
  if (silent_) return;
  const std::string& path = Program().currentPath;
  walkNames_.Entered(path);
  if (longNames_.empty()) {
    lastEntered_ = path;
    return;
  }
  size_t common = 0;
  for (size_t i = 0; i < path.size() && i < lastEntered_.size() && path[i] == lastEntered_[i]; ++i)
    if (path[i] == '\\') common = i + 1;
  if (common > 0 && common < lastEntered_.size()) {
    const std::string branch = lastEntered_.substr(0, lastEntered_.find('\\', common) + 1);
    auto at = longNames_.lower_bound(branch);
    while (at != longNames_.end() && at->first.compare(0, branch.size(), branch) == 0)
      at = longNames_.erase(at);
  }
  lastEntered_ = path;
}

// --- backup ---------------------------------------------------------------

bool LinuxReporter::ConfirmReplaceBackup(const std::string&) { return true; }

void LinuxReporter::BackupDirectoryEntered() {
  Entered();
  Progress();
}

void LinuxReporter::NameSaved(const GroupAt& group) {
  NoteDirectory(group);
  if (s_.verbose && !silent_) Out("saved " + Shown(LongPathOf(group)));
}

void LinuxReporter::BackupFinished(const std::string&) {
  ClearProgress();
  if (s_.quiet || silent_) return;
  const RunCounters& c = Program().counters;
  summary_ = "backed up " + Plural(c.files, "long name", "long names") + " from " +
             Plural(c.directories, "directory", "directories") + " to " + s_.fileShown;
}

// --- restore and verify ---------------------------------------------------

void LinuxReporter::RestoreDirectoryEntered() {
  Entered();
  sizeChanged_.clear();
  matched_.clear();
  newerKept_.clear();
  saved_.records.MarkVisited(Program().currentPath);
  Progress();
}

void LinuxReporter::NoRecord() {
  Entered();
  if (s_.verbose && !s_.json)
    Out(Shown(RootShown(LongDirectory(Program().currentPath))) + ": no record in the backup file");
}

void LinuxReporter::Verdict(const GroupAt& group, bool putBack, const std::string& reason, const std::string& line) {
  if (s_.verb != Verb::Verify) return;
  if (s_.json) {
    OutJson(group, {{"action", putBack ? "put back" : "none"}, {"reason", reason}});
  } else if (!line.empty() && !s_.quiet) {
    Out(Shown(LongPathOf(group)) + ": " + line);
  }
}

void LinuxReporter::DamagedGroup(const GroupAt& saved) {
  if (IsSlot(saved.shortEntry)) {
    if (s_.verbose && !s_.json)
      Out(Shown(RootShown(LongDirectory(Program().currentPath))) + ": damaged entries in the backup file, not put back");
    return;
  }
  if (s_.verb == Verb::Verify)
    Verdict(saved, false, "its entries in the backup file are damaged", "not put back: its entries in the backup file are damaged");
  if (s_.verb == Verb::Restore && s_.verbose)
    Out("not restored " + Shown(LongPathOf(saved)) + ": its entries in the backup file are damaged");
}

void LinuxReporter::RepeatedLongName(const GroupAt& saved) {
  const std::string why = "another entry of its folder has the long name \"" + Shown(LongNameChars(saved)) + "\"";
  Verdict(saved, false, why, "not put back: " + why);
  if (s_.verb == Verb::Restore && !s_.quiet && !s_.json)
    Out("not restored " + Shown(LongDirectory(Program().currentPath)) + "/" + Shown(ShortNameChars(saved.shortEntry, *s_.codePage)) +
        ": " + why);
}

void LinuxReporter::NameInPlace(const GroupAt& live, const GroupAt& saved, bool differs) {
  NoteDirectory(live);
  // Only verify tells of a name in place: its texts are made for it alone.
  if (s_.verb != Verb::Verify) return;
  if (differs) {
    Verdict(saved, false, "has another long name now, which the restore keeps",
            "not put back: has another long name now (" + Shown(LongNameChars(live)) + "), which the restore keeps");
  } else {
    Verdict(saved, false, "in place", s_.verbose ? "in place" : "");
  }
}

bool LinuxReporter::ConfirmReplaceName(const GroupAt& live, const GroupAt& saved) {
  return Ask(Shown(LongDirectory(Program().currentPath)) + "/" + Shown(ShortNameChars(live.shortEntry, *s_.codePage)) +
                 " has the long name \"" + Shown(LongNameChars(live)) + "\"; replace it with the saved \"" +
                 Shown(LongNameChars(saved)) + "\"?",
             false);
}

bool LinuxReporter::ConfirmSizeChanged(const uint8_t* liveShort, const GroupAt& saved, bool forced) {
  sizeChanged_[saved.shortEntry] = true;
  matched_.insert(saved.shortEntry);
  if (forced) return true;
  return Ask(Shown(LongPathOf(saved)) + " (" + Shown(ShortNameChars(liveShort, *s_.codePage)) + "): the size has changed since the backup, from " +
                 Grouped(ConstDirEntry(saved.shortEntry).fileSize()) + " to " +
                 Grouped(ConstDirEntry(liveShort).fileSize()) + " bytes. Put the long name back all the same?",
             false);
}

void LinuxReporter::NewerWriteTimeKept(const uint8_t*, const GroupAt& saved) { newerKept_.insert(saved.shortEntry); }

bool LinuxReporter::ConfirmPutBack(const uint8_t* liveShort, const GroupAt& saved) {
  matched_.insert(saved.shortEntry);
  return Ask("Put the long name back: " + Shown(ShortPathOf(liveShort)) + " -> " + Shown(LongPathOf(saved)) + "?", true);
}

void LinuxReporter::NotPutBack(const GroupAt& saved) {
  NoteDirectory(saved);
  // Answered no: the file is there.
  if (matched_.count(saved.shortEntry) == 0) ++unmatched_;
  if (s_.verb == Verb::Verify) Verdict(saved, false, "no such file any more", "not put back: no such file any more");
  if (s_.verb == Verb::Restore && s_.verbose) Out("not restored " + Shown(LongPathOf(saved)));
}

void LinuxReporter::NamePutBack(const GroupAt& saved, const uint8_t* liveShort) {
  NoteDirectory(saved);
  ++changes_;
  // Only verify tells why a name goes back: the texts are made for it alone.
  if (s_.verb == Verb::Verify) {
    std::string reason;
    std::string line;
    const ConstDirEntry before(saved.shortEntry);
    const ConstDirEntry now(liveShort);
    reason = "long name missing";
    line = "would put back";
    if (sizeChanged_.count(saved.shortEntry) != 0) {
      reason += "; size changed since the backup";
      line += " though its size changed since the backup";
    } else if (newerKept_.count(saved.shortEntry) != 0) {
      reason += "; its newer write time is kept";
      line += " and keep its newer write time";
    } else if (before.writeDate() != now.writeDate() || before.writeTime() != now.writeTime()) {
      reason += "; time changed since the backup";
      line += " though its time changed since the backup";
    }
    Verdict(saved, true, reason, line);
  }
  if (s_.verb == Verb::Restore && s_.verbose)
    Out("restored " + Shown(LongPathOf(saved)) +
        (newerKept_.count(saved.shortEntry) != 0 ? " (its write time, newer than the saved one, is kept)" : ""));
}

void LinuxReporter::DirectoryFull(bool rootFull, uint16_t groups) {
  const std::string names = Plural(groups, "long name", "long names");
  const std::string undone = s_.verb == Verb::Verify || s_.dryRun ? " would not fit" : " could not be put back";
  if (rootFull) {
    Error("the root directory is full: " + names + undone);
  } else {
    Error("the disk is full: " + names + " in " + Shown(RootShown(LongDirectory(Program().currentPath))) + undone);
  }
}

void LinuxReporter::DirectoryRestored(uint16_t restored) {
  if (restored > 0) ++rewritten_;
}

void LinuxReporter::TellUnmatched() {
  const std::set<std::string>& skipped = Program().skipList;
  RecordPaths& records = saved_.records;
  const auto inScope = [&](size_t i) {
    const std::string_view path = records.PathAt(i);
    if (path.substr(0, scopeStart_.size()) != scopeStart_) return false;
    if (!scopeRecurse_ && path != scopeStart_) return false;
    for (const std::string& skip : skipped)
      if (path.substr(0, skip.size()) == skip) return false;
    return true;
  };
  if (!recordsFile_.empty()) {
    // The line is possible only when a name found no file or a record's
    // directory was never reached: only then are the names counted.
    bool possible = unmatched_ > 0;
    for (size_t i = 0; i < records.size() && !possible; ++i) possible = !records.VisitedAt(i) && inScope(i);
    if (!possible) return;
    CountSavedNames(recordsFile_, records, inScope);
    recordsFile_.clear();
  }
  int32_t total = 0;
  int32_t unmatched = unmatched_;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!inScope(i)) continue;
    total += records.NamesAt(i);
    // A record whose directory the walk never reached: none of its names met a file.
    if (!records.VisitedAt(i)) unmatched += records.NamesAt(i);
  }
  if (unmatched == 0) return;
  Error(Grouped(unmatched) + " of " + Plural(total, "saved long name", "saved long names") + " found no file");
}

void LinuxReporter::RestoreFinished() {
  ClearProgress();
  if (silent_) return;
  if (!s_.quiet) TellUnmatched();
  if (s_.quiet) return;
  const RunCounters& c = Program().counters;
  const std::string names = Plural(c.files, "long name", "long names");
  const std::string directories = Plural(c.directories, "directory", "directories");
  if (s_.verb == Verb::Verify) {
    if (s_.json) return;
    summaryError_ = "namekeep: " +
                    (changes_ == 0 ? std::string("restore -y would change nothing") : "restore -y would put back " + names) +
                    " (" + directories + " checked)";
  } else if (s_.dryRun) {
    summary_ = "would restore " + names + " in " + directories;
    // In the summary's units: directories, not the sectors the host counts.
    summaryError_ = "namekeep: dry run: " + Plural(rewritten_, "directory", "directories") +
                    " would have been written to " + s_.imageShown + "; nothing was written";
  } else {
    summary_ = "restored " + names + " in " + directories;
  }
}

// --- listing --------------------------------------------------------------

void LinuxReporter::ListingStarted(const std::string&) {}

void LinuxReporter::TakeRecord(const std::string& file, std::string_view path, uint64_t offset) {
  if (!recordsTaken_) recordsFile_ = file;
  recordsTaken_ = true;
  saved_.records.Add(path, offset);
  if (firstRecord_.empty()) firstRecord_ = path;
}

void LinuxReporter::ForgetTakenRecords() {
  saved_.records = RecordPaths{};
  firstRecord_.clear();
  recordsFile_.clear();
  recordsTaken_ = false;
}

void LinuxReporter::ListedDirectory() {
  if (!silent_ || recordsTaken_) return;
  const std::string& path = Program().currentPath;
  // A restore reads the first record of a path only: the names of a later
  // one are not counted.
  saved_.records.Add(path);
  if (firstRecord_.empty()) firstRecord_ = path;
}

void LinuxReporter::ListedName(const GroupAt& group) {
  NoteDirectory(group);
  if (silent_ && !recordsTaken_) saved_.records.CountName();
  if (silent_) return;
  const ConstDirEntry entry(group.shortEntry);
  if (s_.json) {
    OutJson(group, {});
    return;
  }
  std::string size = entry.isDirectory() ? "<DIR>" : std::to_string(entry.fileSize());
  if (size.size() < 10) size.insert(0, 10 - size.size(), ' ');
  // The column is 12 columns wide on the terminal, whatever bytes the name
  // takes (a wide character of a double-byte code page takes two).
  std::string shortName = Shown(ShortNameChars(group.shortEntry, *s_.codePage));
  const size_t width = DisplayWidth(shortName, s_.utf8);
  if (width < 12) shortName.append(12 - width, ' ');
  Out(IsoMinute(group.shortEntry) + " " + size + "  " + shortName + "  " + Shown(LongPathOf(group)));
}

void LinuxReporter::ListingFinished() {
  if (silent_ || s_.json) return;
  const RunCounters& c = Program().counters;
  if (c.directories == 0) {
    Error(s_.fileShown + " holds no long names at or below this path");
  } else if (s_.verbose) {
    Out("listed " + Plural(c.files, "long name", "long names") + " in " +
        Plural(c.directories, "directory", "directories"));
  }
}

// --- every walk -----------------------------------------------------------

void LinuxReporter::LowMemory() {
  ++Program().counters.skipped;
  if (silent_) return;  // the pass that counts or gathers meets it again
  Error(Shown(RootShown(LongDirectory(Program().currentPath))) +
        ": skipped: not enough memory for this directory, or it lies too deep (a loop in a damaged tree)");
}

void LinuxReporter::Fault(RunFault fault, const FaultDetail& d) {
  const std::string& file = s_.fileShown;
  const std::string& image = s_.imageShown;
  const std::string where = Shown(RootShown(LongDirectory(Program().currentPath)));
  switch (fault) {
    case RunFault::BackupFileNotCreated:
      Error(file + ": cannot be created (" + FileProblem(d.info) + ")");
      break;
    case RunFault::BackupFileNotOpened:
      Error(file + ": " + FileProblem(d.info));
      break;
    case RunFault::BackupFileNotWritten:
      Error(file + ": write failed; the disk may be full");
      break;
    case RunFault::BackupFileNotClosed:
      Error(file + ": could not be closed; it may be incomplete");
      break;
    case RunFault::DriveNotOpened:
      Error(image + ": the FAT volume cannot be used: " + DiskProblem(d.error));
      break;
    case RunFault::DirectoryNotFound:
      Error(where + ": no such directory in " + image);
      break;
    case RunFault::DirectoryNotRead:
      Error(image + ": cannot read the directory " + where + ": " + DiskProblem(d.error));
      break;
    case RunFault::DirectoryNotWritten:
      if (d.error != kRefusedWrite) Error(image + ": cannot write the directory " + where + ": " + DiskProblem(d.error));
      break;
    case RunFault::VolumeDamaged:
      Error(image + ": the volume is damaged (" + d.name + "); nothing was written. Repair it with fsck.fat first");
      break;
    case RunFault::VolumeNotChecked:
      Error(image + ": the volume cannot be checked before writing: " + DiskProblem(d.error));
      break;
  }
}

}  // namespace nk::linux_front_end
