// SPDX-License-Identifier: GPL-3.0-or-later
#include "linux/volume_path.h"

#include "entries/dir_entry.h"
#include "entries/entry_names.h"
#include "entries/lfn_walks.h"
#include "linux/name_text.h"
#include "volume/dir_image.h"
#include "volume/volume.h"
#include "volume/dir_read.h"

namespace nk::linux_front_end {

namespace {

// The components of a path; "." and empty ones dropped, ".." goes up.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < parts.size(); ++i) text += "/" + parts[i];
  return text.empty() ? "/" : text;
}

bool SameName(const std::u32string& folded, const std::u32string& name) { return FoldedName(name) == folded; }

// The 8.3 bytes a typed component stands for, in upper case as DOS keeps
// them; empty when the code page cannot hold it.
std::string TypedShortName(const std::string& typed, const host::CodePage& codePage) {
  bool lossless = true;
  const std::string bytes = codePage.Upper(codePage.FromUtf8(typed, &lossless));
  if (!lossless || bytes.empty()) return std::string();
  // A first byte E5h is carried as 05h, as the entry keeps it.
  std::string carried = bytes;
  if (static_cast<uint8_t>(carried[0]) == kDeletedMark) carried[0] = static_cast<char>(kDeletedStandIn);
  return carried;
}

// A component names an 8.3 name when its characters fold to the same as the
// name's, or when its bytes in the code page are the name's in upper case.
bool NamesShort(const std::u32string& folded, const std::string& typedBytes, const std::string& shortName,
                const host::CodePage& codePage) {
  return SameName(folded, ShortComponentChars(shortName, codePage)) ||
         (!typedBytes.empty() && codePage.Upper(shortName) == typedBytes);
}

// A live entry of a directory that a component may name.
struct Candidate {
  std::string shortName;  // as CurrentPath would carry it
  std::u32string longName;
  bool directory = false;
  uint32_t cluster = 0;
};

std::vector<Candidate> CandidatesOf(const DirImage& image) {
  std::vector<Candidate> list;
  std::map<const uint8_t*, const uint8_t*> groupOf;
  ForEachGroup(image, [&](uint8_t* start, uint8_t* shortEntry) { groupOf[shortEntry] = start; });
  ForEachShortEntry(image, [&](uint8_t* entry) {
    if (!IsLiveShortEntry(entry) || entry[0] == kDotMark) return;
    Candidate c;
    c.shortName = EntryName(image, entry);
    c.directory = IsSubdirectoryEntry(entry);
    c.cluster = image.volume != nullptr ? EntryFirstCluster(*image.volume, entry) : ConstDirEntry(entry).firstCluster();
    const auto group = groupOf.find(entry);
    if (group != groupOf.end()) c.longName = LongNameChars({image, group->second, entry});
    list.push_back(std::move(c));
  });
  return list;
}

const SavedNames::Directory* SavedMatch(const SavedNames* saved, const std::string& parent,
                                        const std::u32string& folded, const std::string& typedBytes,
                                        const host::CodePage& codePage) {
  if (saved == nullptr) return nullptr;
  const auto found = saved->below.find(parent);
  if (found == saved->below.end()) return nullptr;
  for (const SavedNames::Directory& d : found->second)
    if (SameName(folded, d.longName) || NamesShort(folded, typedBytes, d.shortName, codePage)) return &d;
  return nullptr;
}

}  // namespace

PathLookup ResolveOnVolume(Volume& volume, const std::string& path, const SavedNames* saved,
                           const host::CodePage& codePage, ResolvedPath& resolved, std::string& failed) {
  const std::vector<std::string> parts = Components(path);
  resolved = ResolvedPath{};
  uint32_t cluster = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    failed = Joined(parts, i + 1);
    DirImage* image = ReadDirectory(volume, cluster);
    if (image == nullptr) return PathLookup::Unreadable;
    TrimImage(*image);
    const std::vector<Candidate> candidates = CandidatesOf(*image);
    ReleaseImage(image);
    const std::u32string folded = FoldedName(CharsOfUtf8(parts[i]));
    const std::string typedBytes = TypedShortName(parts[i], codePage);
    const Candidate* match = nullptr;
    for (const Candidate& c : candidates)
      if (SameName(folded, c.longName) || NamesShort(folded, typedBytes, c.shortName, codePage))
        match = match ? match : &c;
    const SavedNames::Directory* savedDir = SavedMatch(saved, resolved.shortPath, folded, typedBytes, codePage);
    if (match == nullptr && savedDir != nullptr) {
      for (const Candidate& c : candidates)
        if (c.shortName == savedDir->shortName) match = match ? match : &c;
    }
    if (match == nullptr) return PathLookup::NotFound;
    // The long name from the volume or, where the volume has lost it, from
    // the backup file.
    std::u32string longName = match->longName;
    if (longName.empty() && savedDir != nullptr && savedDir->shortName == match->shortName) longName = savedDir->longName;
    if (longName.empty()) longName = ShortComponentChars(match->shortName, codePage);
    if (!match->directory) return PathLookup::NotDirectory;
    resolved.shortPath += match->shortName + "\\";
    resolved.longPath += U"/" + longName;
    cluster = match->cluster;
  }
  return PathLookup::Found;
}

PathLookup ResolveInBackup(const SavedNames& saved, const std::string& path, const host::CodePage& codePage,
                           ResolvedPath& resolved, std::string& failed) {
  const std::vector<std::string> parts = Components(path);
  resolved = ResolvedPath{};
  for (size_t i = 0; i < parts.size(); ++i) {
    failed = Joined(parts, i + 1);
    const std::u32string folded = FoldedName(CharsOfUtf8(parts[i]));
    const std::string typedBytes = TypedShortName(parts[i], codePage);
    if (const SavedNames::Directory* d = SavedMatch(&saved, resolved.shortPath, folded, typedBytes, codePage)) {
      resolved.shortPath += d->shortName + "\\";
      resolved.longPath += U"/" + d->longName;
      continue;
    }
    // A directory whose long name the file does not hold (the start of a
    // backup of a subtree) is known by the 8.3 name in its records' paths.
    if (typedBytes.empty()) return PathLookup::NotFound;
    const std::string candidate = resolved.shortPath + typedBytes + "\\";
    if (!saved.records.AnyStartsWith(candidate)) return PathLookup::NotFound;
    resolved.shortPath = candidate;
    resolved.longPath += U"/" + ShortComponentChars(typedBytes, codePage);
  }
  return PathLookup::Found;
}

}  // namespace nk::linux_front_end
