// SPDX-License-Identifier: GPL-3.0-or-later
// The transaction room: a run's writes held and made durable (image_io:
// sector transfers and held writes; sector_cache: the write-back cache;
// rollback_journal, journal_place, journal_apply: the journal; image_commit:
// the commit; journal_recovery: rolling back at mount; undo_run: --undo).
//
// The end of a run for an image drive's cached writes: the commit through a
// rollback journal (journal written and synced, image written and synced,
// journal removed), the summary of a dry run, and the count of what would be
// written.
#pragma once

#include <optional>
#include <string>

#include "host/posix/host_error.h"
#include "host/transaction/image_io.h"
#include "host/transaction/journal_place.h"

namespace nk::host {

struct CommitPlan {
  JournalTarget target;
  std::optional<std::string> keepJournalAs;  // --undo-file: kept here instead of removed
};

struct CommitOutcome {
  // False when the commit failed: the image is as it was before the run
  // (or, when even putting it back failed, its journal is left to roll it
  // back at the next run).
  bool ok = true;
  HostError error;  // why it failed: NothingWritten (with its cause) or CommitNotPutBack
  int imageSyncs = 0;
};

// Commits what the cache holds; a cache that holds nothing writes, syncs
// and says nothing.
CommitOutcome CommitWrites(ImageIo& io, const CommitPlan& plan);

}  // namespace nk::host
