// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds every input to the listing as the backup file. The first byte picks
// the options (/nr, /v, a starting directory below the root, a skipped
// directory); the rest is the file. Whatever the bytes, the listing must
// end normally, without reading or writing outside any buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/dos_reporter.h"
#include "backup/listing.h"
#include "fake_dos.h"
#include "support/program_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One fake for the whole run: its arena is large enough for the largest
  // record (65535 entries) and every listing gives back all it took.
  static nk::test::FakeDos* dos = new nk::test::FakeDos(4u << 20);
  nk::ResetProgramValues(dos);
  nk::UseDosTexts();
  const uint8_t flags = size > 0 ? data[0] : 0;
  nk::ProgramValues& program = nk::Program();
  program.options.recurse = (flags & 1) == 0;
  program.options.verbose = (flags & 2) != 0;
  program.currentPath = (flags & 4) != 0 ? "C:\\A\\" : "C:\\";
  if ((flags & 8) != 0) program.skipList.insert("\\A\\");

  dos->files.clear();
  dos->AddFile("BACKUP.LFN", std::vector<uint8_t>(data + (size > 0 ? 1 : 0), data + size));
  try {
    nk::RunListing();
  } catch (const nk::test::RunEnded&) {
    __builtin_trap();  // the file exists: the listing has no reason to end the run
  }
  if (nk::Dos().Memory().Top() != nk::Dos().Memory().Start() + 4096) __builtin_trap();  // memory leaked
  dos->out.clear();
  dos->err.clear();
  dos->console.clear();
  dos->calls.clear();
  return 0;
}
