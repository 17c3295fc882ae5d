// SPDX-License-Identifier: GPL-3.0-or-later
// The file system view of an image drive for the path services: directories
// walked from the image as it is at the moment of each call, names matched
// against the 8.3 names (and, for the short-path service, against the long
// names), files opened for reading. Nothing here writes to the image:
// creating or writing a file on an image drive is refused with error 5.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/charset/code_page.h"
#include "host/drive/drive.h"
#include "host/transaction/pager.h"

namespace nk::host {

class ImageFiles {
 public:
  explicit ImageFiles(std::shared_ptr<Pager> pager);
  // The code page whose case rules the names match by (437 until given).
  void UseCodePage(std::shared_ptr<const CodePage> codePage) { codePage_ = std::move(codePage); }

  EntryKind Lookup(const Components& path, uint16_t& attributes);
  Components Canonical(const Components& path);
  // Every component matched against short or long names and given as the
  // entry's 8.3 name; error 2 when the last one is missing, 3 when a folder
  // on the way is.
  bool ShortForm(const Components& path, Components& shortForm, uint16_t& error);
  std::unique_ptr<HostFile> Open(const Components& path, OpenMode mode, uint16_t& error);

 private:
  std::shared_ptr<Pager> pager_;
  std::shared_ptr<const CodePage> codePage_;
};

// --- name forms, kept apart for the tests ---------------------------------

// The 8.3 text of a short entry: "README.TXT", "COMMAND"; a first byte 05h
// stands for E5h.
std::string ShortEntryText(const uint8_t* entry);
// True when a DOS name (in the code page) names the short entry: its name
// and extension, filled with blanks, are the entry's 11 bytes, without
// regard to case as the code page upper-cases.
bool MatchesShortName(const std::string& component, const uint8_t* entry, const CodePage& codePage);
// True when a DOS name (in the code page) is the long name (UCS-2), without
// regard to case.
bool MatchesLongName(const std::string& component, const std::u16string& longName, const CodePage& codePage);

}  // namespace nk::host
