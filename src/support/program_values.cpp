// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/program_values.h"

namespace nk {

void ResetProgramValues(DosServices* dos) {
  Program() = ProgramValues{};
  Program().dos = dos;
}

}  // namespace nk
