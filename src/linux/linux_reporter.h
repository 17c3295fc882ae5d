// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux front end's reporter: what the walks do, in Linux terms. Names
// are shown in true Unicode from the entries' UCS-2 characters, paths in
// long names from the root with "/" between components, dates in ISO 8601.
// Results go to standard output (one line per name, or JSON Lines with
// --json); errors, warnings, questions and the progress line to standard
// error, each error starting with "namekeep: ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/run_reporter.h"
#include "host/charset/code_page.h"
#include "host/charset/utf8_text.h"
#include "entries/dir_entry.h"
#include "linux/command.h"
#include "linux/directory_names.h"
#include "linux/volume_path.h"

namespace nk::linux_front_end {

struct ReporterSettings {
  Verb verb = Verb::Backup;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  bool dryRun = false;
  bool utf8 = true;              // the locale's character set
  // The code page of the 8.3 names, and the locale's character set when it
  // is not UTF-8 (null under UTF-8).
  std::shared_ptr<const host::CodePage> codePage;
  std::shared_ptr<const host::LocaleText> charset;
  bool progress = false;         // standard error is a terminal
  bool inputIsTerminal = false;  // standard input is a terminal
  std::string fileShown;         // the backup file as the user named it
  std::string imageShown;
};

class LinuxReporter : public RunReporter {
 public:
  explicit LinuxReporter(ReporterSettings settings) : s_(std::move(settings)) {}

  // A silent pass reports nothing and only gathers the backup file's
  // directory names (SavedNames) and counts.
  void SetSilent(bool silent) { silent_ = silent; }
  // Whether a silent pass gathers the saved directories' names as well (by
  // default it does); only a path to find needs them.
  void SetGatherDirectories(bool gather) { gatherDirectories_ = gather; }
  const SavedNames& saved() const { return saved_; }
  // A record of the backup file at `file` as its framing check stepped over
  // it, in file order. Once records are taken so, a silent pass gathers
  // directory names alone, and the long names of a record are counted from
  // the file only for a line that shows them.
  void TakeRecord(const std::string& file, std::string_view path, uint64_t offset);
  // Forgets the records taken, for a silent pass to gather them instead.
  void ForgetTakenRecords();
  // The long form of a directory that the walks will meet by its 8.3 path.
  void KnowDirectory(const std::string& shortPath, const std::u32string& longPath);
  // The number of directories a restore will visit, for the progress line.
  void SetDirectoriesExpected(int32_t count) { expected_ = count; }
  // The path of the backup file's first record ("" when it has none), once
  // a silent pass has read it.
  const std::string& firstRecord() const { return firstRecord_; }
  // Where a restore or verify starts and whether it goes below: the saved
  // names it is about, for the count of those that found no file.
  void SetRestoreScope(const std::string& startShortPath, bool recurse) {
    scopeStart_ = startShortPath;
    scopeRecurse_ = recurse;
  }

  // Whether a verify found something that restore -y would change.
  bool WouldChange() const { return changes_ > 0; }
  // Whether writing to standard output failed.
  bool OutputFailed() const { return outputFailed_; }
  // Whether a question was answered no.
  bool Declined() const { return declined_; }

  // A line on standard error beginning "namekeep: ".
  void Error(const std::string& text);
  // A yes/no question on standard error, answered from standard input; an
  // empty answer or the end of the input takes the default.
  bool Ask(const std::string& question, bool defaultYes);
  // Takes the progress line off the terminal and writes out standard output.
  void Finish();
  // The walk's summary line, held back until the run's writes are
  // committed: a run that fails to commit did not do what it would say.
  void PrintSummary();

  bool ConfirmReplaceBackup(const std::string& fileName) override;
  void BackupDirectoryEntered() override;
  void NameSaved(const GroupAt& group) override;
  void BackupFinished(const std::string& fileName) override;
  void RestoreDirectoryEntered() override;
  void NoRecord() override;
  void DamagedGroup(const GroupAt& saved) override;
  void RepeatedLongName(const GroupAt& saved) override;
  void NameInPlace(const GroupAt& live, const GroupAt& saved, bool differs) override;
  bool ConfirmReplaceName(const GroupAt& live, const GroupAt& saved) override;
  bool ConfirmSizeChanged(const uint8_t* liveShort, const GroupAt& saved, bool forced) override;
  bool ConfirmPutBack(const uint8_t* liveShort, const GroupAt& saved) override;
  void NewerWriteTimeKept(const uint8_t* liveShort, const GroupAt& saved) override;
  void NotPutBack(const GroupAt& saved) override;
  void NamePutBack(const GroupAt& saved, const uint8_t* liveShort) override;
  void DirectoryFull(bool rootFull, uint16_t groups) override;
  void DirectoryRestored(uint16_t restored) override;
  void RestoreFinished() override;
  void ListingStarted(const std::string& fileName) override;
  void ListedDirectory() override;
  void ListedName(const GroupAt& group) override;
  void ListingFinished() override;
  void LowMemory() override;
  void Fault(RunFault fault, const FaultDetail& detail) override;
  // rescue (linux_reporter_rescue.cpp)
  void LiveLongName(const GroupAt& group) override;
  void Rescued(const RescueOutcome& outcome) override;
  void RescueFinished(const RescueTotals& totals) override;

 private:
  // The long path of a directory by its 8.3 path ("" for the root).
  std::u32string LongDirectory(const std::string& shortPath);
  std::u32string ShortDirectory(const std::string& shortPath) const;
  std::u32string LongPathOf(const GroupAt& group);
  std::u32string ShortPathOf(const uint8_t* shortEntry) const;
  // Notes a directory's long name from one of its groups in CurrentPath.
  void NoteDirectory(const GroupAt& group) {
    if ((!silent_ || gatherDirectories_) && ConstDirEntry(group.shortEntry).isDirectory()) NoteDirectoryName(group);
  }
  void NoteDirectoryName(const GroupAt& group);
  // Whether the walk that shows lines tells of every directory it enters
  // (Entered), so that DirectoryNames holds the long names it notes.
  bool WalkEnters() const { return s_.verb == Verb::Backup || s_.verb == Verb::Restore || s_.verb == Verb::Verify; }
  // The walk has entered CurrentPath: the long paths of the directories it
  // has finished with go.
  void Entered();
  // The saved names of the records in the restore's scope, and how many of
  // them found no file; the line that says so.
  void TellUnmatched();
  // One verify result.
  void Verdict(const GroupAt& group, bool putBack, const std::string& reason, const std::string& line);
  std::string Shown(const std::u32string& text) const;
  void Out(const std::string& line);
  // One JSON line for a group: path, short_path, size, modified, directory
  // and the fields of `more`.
  void OutJson(const GroupAt& group, const std::vector<std::pair<std::string, std::string>>& more);
  void Progress();
  void ClearProgress();
  std::string RescueChoiceText(const RescueChoice& choice);

  ReporterSettings s_;
  bool silent_ = false;
  bool gatherDirectories_ = true;
  SavedNames saved_;
  // The list of saved_.below that the last directory group went to.
  std::vector<SavedNames::Directory>* belowParent_ = nullptr;
  std::string belowParentPath_;
  // The long names of the directories a message may name, by 8.3 path:
  // those on the walk's path and their subdirectories, not every directory
  // met; and the long path of the directory the walk starts in.
  // Each is kept as its group's slots (SlotsOf), read only when named.
  // Those that a walk which tells of every directory it enters notes are
  // held in walkNames_; the others (a silent pass's, a listing's, a
  // rescue's) here.
  std::map<std::string, std::string> longNames_;
  DirectoryNames walkNames_;
  std::string knownShort_;
  std::u32string knownLong_;
  std::string lastEntered_;
  // Saved short entries of the directory in hand whose file changed size.
  std::map<const uint8_t*, bool> sizeChanged_;
  int32_t changes_ = 0;
  int32_t expected_ = 0;
  bool outputFailed_ = false;
  bool declined_ = false;
  bool progressShown_ = false;
  int64_t lastProgress_ = 0;
  std::string firstRecord_;
  std::string recordsFile_;  // the backup file whose records' names are not counted yet
  bool recordsTaken_ = false;  // TakeRecord gave the records
  std::set<const uint8_t*> matched_;            // saved short entries that met a file of their 8.3 name
  std::set<const uint8_t*> newerKept_;          // saved short entries that keep the live write time
  int32_t unmatched_ = 0;                       // in the directories visited
  int32_t rewritten_ = 0;                       // directories that got names back
  std::string scopeStart_ = "\\";
  bool scopeRecurse_ = true;
  std::string summary_;        // for standard output
  std::string summaryError_;   // for standard error (verify)
};

}  // namespace nk::linux_front_end
