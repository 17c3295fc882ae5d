// SPDX-License-Identifier: GPL-3.0-or-later
// The rescue's outcomes in Linux terms: one line per name (or one JSON
// object), and the summary.
#include <nlohmann/json.hpp>

#include "entries/dir_entry.h"
#include "linux/linux_reporter.h"
#include "linux/name_text.h"
#include "support/program_values.h"

namespace nk::cli {

namespace {

// These words are the values of the JSON field "evidence", so programs that read the output depend
// on them; None gives an empty string.
const char* EvidenceWord(RescueEvidenceKind kind) {
  switch (kind) {
    case RescueEvidenceKind::Misplaced: return "misplaced";
    case RescueEvidenceKind::Moved: return "moved";
    case RescueEvidenceKind::StaleTail: return "stale tail";
    case RescueEvidenceKind::OldCopy: return "old copy";
    case RescueEvidenceKind::None: break;
  }
  return "";
}

// Ends the "rescued" line after its colon, so each text must read on from a name and its 8.3 form.
const char* EvidenceText(RescueEvidenceKind kind) {
  switch (kind) {
    case RescueEvidenceKind::Misplaced: return "its slots were misplaced in the same directory";
    case RescueEvidenceKind::Moved: return "its slots stood in front of its deleted old entry";
    case RescueEvidenceKind::StaleTail: return "its slots stood after the directory's end marker";
    case RescueEvidenceKind::OldCopy: return "an old copy of the directory in a free cluster";
    case RescueEvidenceKind::None: break;
  }
  return "";
}

const char* StatusWord(RescueStatus status) {
  switch (status) {
    case RescueStatus::Rescued: return "rescued";
    case RescueStatus::Ambiguous: return "ambiguous";
    case RescueStatus::Renamed: return "renamed";
    case RescueStatus::Lost: return "lost";
  }
  return "";
}

// Joins surrogate pairs into one character and turns a lone half into U+FFFD, so the result never
// holds a surrogate. For example D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in
// hexadecimal.
std::u32string CharsOfUcs2(const std::u16string& text) {
  std::u32string chars;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      chars.push_back(0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      // The low half is used up; read again, it would add a stray U+FFFD.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      chars.push_back(0xFFFD);
    } else {
      chars.push_back(c);
    }
  }
  return chars;
}

// Only a count of exactly 1 takes the singular, so zero reads "0 long names".
std::string Plural(int64_t count, const std::string& one, const std::string& many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// A name still in place gets no line, but a directory's long name is noted for the paths shown
// below it.
void LinuxReporter::LiveLongName(const GroupAt& group) { NoteDirectory(group); }

std::string LinuxReporter::RescueChoiceText(const RescueChoice& choice) {
  if (!choice.longName.empty()) return Utf8Of(CharsOfUcs2(choice.longName));
  const std::u32string directory = LongDirectory(choice.directory);
  return Utf8Of(directory + U"/" + ShortNameChars(choice.entry.data(), *s_.codePage));
}

void LinuxReporter::Rescued(const RescueOutcome& o) {
  const bool lost = o.status == RescueStatus::Lost;
  const bool notWritten = o.notWritten != RescueNotWritten::No;
  // Counted before the quiet return below, because EndWalks picks the run's end code from this
  // counter.
  if (notWritten) ++Program().counters.skipped;
  // Nothing to show: the paths are not even made.
  if (s_.quiet && !s_.json && !notWritten) return;
  // Only a rescued name is settled enough to stand for its directory in later paths; an ambiguous
  // or former one is not noted.
  if (o.status == RescueStatus::Rescued) NoteDirectory(o.group);
  const std::u32string directory = LongDirectory(Program().currentPath);
  const std::u32string shortPath = directory + U"/" + ShortNameChars(o.group.shortEntry, *s_.codePage);
  const std::u32string longName = lost ? U"" : LongNameChars(o.group);
  // A renamed or lost entry goes by its 8.3 name, as the long name is no longer its own or is not
  // known.
  const std::u32string path =
      o.status == RescueStatus::Rescued || o.status == RescueStatus::Ambiguous ? directory + U"/" + longName : shortPath;
  if (s_.json) {
    nlohmann::ordered_json object;
    object["path"] = Utf8Of(path);
    object["short_path"] = Utf8Of(ShortDirectory(Program().currentPath) + U"/" + ShortNameChars(o.group.shortEntry, *s_.codePage));
    object["long_name"] = Utf8Of(longName);
    object["evidence"] = EvidenceWord(o.evidence);
    object["status"] = StatusWord(o.status);
    // The field is left out unless a write was withheld; it never appears as true.
    if (notWritten) object["written"] = false;
    if (o.status == RescueStatus::Ambiguous) {
      nlohmann::ordered_json choices = nlohmann::ordered_json::array();
      for (const RescueChoice& choice : o.choices) choices.push_back(RescueChoiceText(choice));
      object["choices"] = choices;
    }
    // The indent of -1 keeps the object on one line, as JSON Lines needs, and the replace handler
    // puts U+FFFD for invalid UTF-8 where the default would throw.
    Out(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return;
  }
  if (s_.quiet) return;
  switch (o.status) {
    case RescueStatus::Rescued:
      if (notWritten) {
        Error(Shown(path) + " (" + Shown(ShortNameChars(o.group.shortEntry, *s_.codePage)) + "): proved but not written: " +
              (o.notWritten == RescueNotWritten::NoRoom
                   ? "its directory has no room for the slots (the root directory cannot grow)"
                   : "another entry of its directory has this long name"));
        break;
      }
      Out(std::string(s_.dryRun ? "would rescue " : "rescued ") + Shown(path) + " (" + Shown(ShortNameChars(o.group.shortEntry, *s_.codePage)) +
          "): " + EvidenceText(o.evidence));
      break;
    case RescueStatus::Ambiguous: {
      std::string choices;
      // The text goes back from UTF-8 to characters so that Shown can fit it to the locale's
      // character set.
      for (const RescueChoice& choice : o.choices)
        choices += (choices.empty() ? "" : ", ") + Shown(CharsOfUtf8(RescueChoiceText(choice)));
      // The first choice tells the two cases apart: long names compete for one file, or files
      // compete for one long name. An empty list takes the second wording.
      if (!o.choices.empty() && !o.choices.front().longName.empty()) {
        Out("ambiguous " + Shown(shortPath) + ": several long names fit it (" + choices + "); none written");
      } else {
        Out("ambiguous \"" + Shown(longName) + "\": it fits several files (" + choices + "); not written");
      }
      break;
    }
    case RescueStatus::Renamed:
      Out(Shown(shortPath) + ": renamed by an 8.3 tool; its old long name was \"" + Shown(longName) + "\"");
      break;
    case RescueStatus::Lost:
      // Without --verbose a lost name shows only in the summary's count; the JSON output has
      // already returned above and lists it regardless.
      if (s_.verbose) Out(Shown(shortPath) + ": lost: no evidence left on the disk");
      break;
  }
}

void LinuxReporter::RescueFinished(const RescueTotals& t) {
  // Comes before the return, so the progress line goes even when no summary is made.
  ClearProgress();
  if (s_.quiet || s_.json) return;
  // Held back until the writes are committed (PrintSummary).
  summary_ = std::string(s_.dryRun ? "would rescue " : "rescued ") + Plural(t.rescued, "long name", "long names") +
             " by evidence; " + Grouped(t.ambiguous) + " ambiguous, " + Grouped(t.renamed) + " renamed, " +
             Plural(t.lost, "alias", "aliases") + " still without a long name";
  if (s_.dryRun) summaryError_ = "namekeep: dry run: nothing was written to " + s_.imageShown;
}

}  // namespace nk::cli
