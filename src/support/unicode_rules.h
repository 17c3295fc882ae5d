// SPDX-License-Identifier: GPL-3.0-or-later
// The C library's character functions (towupper, wcwidth) by the rules of
// Unicode, whatever the user's locale: a Turkish one would give i a dotted
// capital, the C locale none to a character beyond ASCII. The locale that
// holds those rules (C.UTF-8) is loaded when the first character beyond
// ASCII is asked about; for ASCII every locale gives the same answers, so a
// run whose names are all ASCII loads none.
#pragma once

namespace nk {

// Makes LC_CTYPE the C.UTF-8 locale (the user's own where the system lacks
// it); call before asking towupper or wcwidth of a character from 80h up,
// once for a name rather than for each character: once set, the call costs
// a look at the locale's name, but where neither can be had (the user's is C)
// each call tries again.
void FollowUnicodeRules();

}  // namespace nk
