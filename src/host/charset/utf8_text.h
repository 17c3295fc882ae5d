// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8, the host's text, to and from characters, through the C library's
// iconv; and characters to the character set of a locale that is not UTF-8,
// transliterated where the set lacks a character. ASCII stands for itself:
// the converters are opened the first time a character beyond it comes.
#pragma once

#include <iconv.h>
#include <locale.h>

#include <string>
#include <string_view>

namespace nk::host {

class Utf8Text {
 public:
  Utf8Text();
  ~Utf8Text();
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  // Characters as UTF-8; a surrogate or a value past U+10FFFF is U+FFFD.
  std::string Encode(const std::u32string& chars) const;
  // UTF-8 as characters; each byte that is no part of a well-formed
  // sequence is U+FFFD. `wellFormed` (when given) tells whether there was
  // none.
  std::u32string Decode(std::string_view utf8, bool* wellFormed = nullptr) const;

 private:
  iconv_t ToUtf8() const;
  iconv_t FromUtf8() const;

  // Opened on first need; the run is one thread.
  mutable bool toOpened_ = false;
  mutable bool fromOpened_ = false;
  mutable iconv_t toUtf8_;
  mutable iconv_t fromUtf8_;
};

// Text for a terminal whose locale's character set is `charset` (as
// nl_langinfo(CODESET) names it): characters the set lacks are
// transliterated (é as e, £ as GBP, ½ as 1/2) by the rules of the C.UTF-8
// locale, whatever the user's, or, failing that, are '?'.
class LocaleText {
 public:
  explicit LocaleText(const std::string& charset);
  ~LocaleText();
  LocaleText(const LocaleText&) = delete;
  LocaleText& operator=(const LocaleText&) = delete;

  std::string Encode(const std::u32string& chars) const;

 private:
  std::string charset_;
  // Opened on first need; the run is one thread.
  mutable bool opened_ = false;
  mutable iconv_t converter_;
  mutable locale_t rules_ = nullptr;  // null where the system lacks C.UTF-8
};

}  // namespace nk::host
