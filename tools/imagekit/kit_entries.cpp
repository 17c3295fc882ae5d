// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit_entries.h"

#include <algorithm>

namespace nk::kit {

namespace {

// Where the 13 characters of a slot lie, in name order.
constexpr int kCharOffsets[kSlotChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
// The sequence number shares its byte with kLastSlotFlag, and 63 is the most that six bits hold.
// At 13 characters a slot, names are cut after 819.
constexpr size_t kMaxSlots = 63;

}  // namespace

// Splits at the last dot, so "A.B.C" gives base "A.B" and extension "C". Parts that are too long
// are cut, and case and characters are stored as given.
ShortName MakeShortName(std::string_view text) {
  ShortName name;
  name.fill(' ');
  // The dot names must skip the split below, which would take their dots for the separator and
  // lose one.
  if (text == "." || text == "..") {
    std::copy(text.begin(), text.end(), name.begin());
    return name;
  }
  const size_t dot = text.rfind('.');
  const std::string_view base = dot == std::string_view::npos ? text : text.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), name.begin());
  std::copy_n(ext.begin(), std::min<size_t>(ext.size(), 3), name.begin() + 8);
  return name;
}

// Unlike MakeShortName, a dot is no separator here; the bytes fill the field from the left, across
// the border between name and extension.
ShortName RawShortName(std::string_view eleven) {
  ShortName name;
  name.fill(' ');
  std::copy_n(eleven.begin(), std::min<size_t>(eleven.size(), 11), name.begin());
  return name;
}

// Builds a numbered 8.3 alias: "My Document.text" with number 1 becomes "MYDOCU~1.TEX". It does
// not look for aliases already in use, so the caller picks a number that is free in the directory.
std::string ShortAlias(std::u16string_view longName, int number) {
  // Blanks and dots vanish, lower-case ASCII is raised, and any other character outside the
  // allowed set becomes one underscore per UTF-16 unit.
  auto clean = [](std::u16string_view part) {
    std::string out;
    for (char16_t c : part) {
      if (c == u' ' || c == u'.') continue;
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) !=
                               std::u16string_view::npos;
      out.push_back(allowed ? static_cast<char>(c) : '_');
    }
    return out;
  };
  // Leading dots are dropped before the split; otherwise ".bashrc" would be all extension and no
  // base. It becomes "BASHRC~1".
  const size_t lead = longName.find_first_not_of(u'.');
  const std::u16string_view name =
      lead == std::u16string_view::npos ? std::u16string_view() : longName.substr(lead);
  const size_t dot = name.rfind(u'.');
  std::string base = clean(dot == std::u16string_view::npos ? name : name.substr(0, dot));
  std::string ext = dot == std::u16string_view::npos ? "" : clean(name.substr(dot + 1));
  std::string tail(1, '~');
  tail.append(std::to_string(number));
  if (base.empty()) base.push_back('_');
  // The base gives way to the number: "~1" leaves six characters, "~10" five. At least one always
  // stays.
  std::string alias = base.substr(0, 8 - std::min<size_t>(tail.size(), 7));
  alias.append(tail);
  if (!ext.empty()) {
    alias.push_back('.');
    alias.append(ext, 0, 3);
  }
  return alias;
}

uint8_t ShortNameChecksum(const ShortName& name) {
  uint8_t sum = 0;
  for (uint8_t byte : name) {
    // Rotates the sum right by one bit, then adds the byte modulo 256. Two letters "A" give 0x41,
    // then 0x80 + 0x20 + 0x41 = 0xE1.
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
  }
  return sum;
}

std::u16string Utf8ToUcs2(std::string_view utf8) {
  std::u16string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const int extra = lead < 0x80            ? 0
                      : (lead & 0xE0) == 0xC0 ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                                              : -1;
    // A byte that cannot lead, or a sequence cut off by the end of the text, costs one replacement
    // character and one byte, so decoding resumes at the very next byte.
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // The shift leaves just the lead byte's payload bits: five, four or three. For C3 A9 that is
    // 3, and (3 << 6) | 0x29 gives 0xE9.
    uint32_t code = extra == 0 ? lead : lead & (0x3Fu >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) ok = false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // UCS-2 has no room for codes above 0xFFFF, so a four-byte character such as an emoji turns
    // into a single U+FFFD. A bad continuation byte gives the same, and the full sequence is
    // skipped.
    out.push_back(ok && code <= 0xFFFF ? static_cast<char16_t>(code) : u'\uFFFD');
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::u16string BytesToUcs2(std::string_view bytes) {
  std::u16string out;
  // Going through uint8_t prevents sign extension where char is signed: byte 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return out;
}

std::string Ucs2ToUtf8(std::u16string_view text) {
  std::string out;
  // Each unit is encoded by itself, so surrogate pairs are not joined and each half comes out as
  // three bytes.
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Entry MakeShortEntry(const ShortName& name, const ShortEntryFields& fields) {
  // Starts from zeros, so the bytes that no field below covers are 0 on the disk.
  Entry e{};
  std::copy(name.begin(), name.end(), e.begin());
  e[offset::kAttributes] = fields.attributes;
  e[offset::kCaseFlags] = fields.caseFlags;
  e[offset::kCreationTimeFine] = fields.creationTimeFine;
  Put16(&e[offset::kCreationTime], fields.creationTime);
  Put16(&e[offset::kCreationDate], fields.creationDate);
  Put16(&e[offset::kAccessDate], fields.accessDate);
  Put16(&e[offset::kWriteTime], fields.writeTime);
  Put16(&e[offset::kWriteDate], fields.writeDate);
  Put16(&e[offset::kFirstCluster], fields.firstCluster);
  Put32(&e[offset::kFileSize], fields.fileSize);
  return e;
}

Entry MakeSlot(uint8_t sequence, std::u16string_view chars, uint8_t checksum) {
  Entry e{};
  e[0] = sequence;
  e[offset::kAttributes] = attr::kLongName;
  e[offset::kSlotChecksum] = checksum;
  for (int k = 0; k < kSlotChars; ++k) {
    const size_t at = static_cast<size_t>(k);
    // A short part gets one zero terminator and then 0xFFFF filler: five characters are followed
    // by one 0 and seven 0xFFFF. A part of exactly 13 characters has no terminator.
    const char16_t c = at < chars.size() ? chars[at] : at == chars.size() ? u'\0' : u'\uFFFF';
    Put16(&e[kCharOffsets[k]], static_cast<uint16_t>(c));
  }
  return e;
}

std::vector<Entry> MakeLfnSlots(std::u16string_view name, uint8_t checksum) {
  const size_t slots = std::min((name.size() + kSlotChars - 1) / kSlotChars, kMaxSlots);
  std::vector<Entry> out;
  // Slots go out in reverse, as they lie on the disk. A name of 20 characters gives slot 2 with
  // characters 13 to 19 and the last-slot flag, then slot 1 with the first 13. An empty name gives
  // no slots.
  for (size_t n = slots; n >= 1; --n) {
    const size_t from = (n - 1) * kSlotChars;
    const std::u16string_view part = name.substr(from, kSlotChars);
    const auto sequence = static_cast<uint8_t>(n | (n == slots ? kLastSlotFlag : 0));
    out.push_back(MakeSlot(sequence, part, checksum));
  }
  return out;
}

std::vector<Entry> MakeGroup(std::u16string_view longName, const Entry& shortEntry) {
  ShortName name;
  // The checksum comes from the name bytes in the finished entry, so the slots match the short
  // entry that follows them whatever name it holds.
  std::copy_n(shortEntry.begin(), 11, name.begin());
  std::vector<Entry> out = MakeLfnSlots(longName, ShortNameChecksum(name));
  out.push_back(shortEntry);
  return out;
}

Entry MakeVolumeLabel(std::string_view label) {
  ShortEntryFields fields;
  fields.attributes = attr::kVolumeLabel;
  // Clears the creation and access stamps; the write time and date keep the defaults of
  // ShortEntryFields.
  fields.creationTime = fields.creationDate = fields.accessDate = 0;
  return MakeShortEntry(RawShortName(label), fields);
}

}  // namespace nk::kit
