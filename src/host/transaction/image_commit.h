// SPDX-License-Identifier: GPL-3.0-or-later
// The transaction room: a run's writes held and made durable (pager: the
// transaction's states, the sector transfers and the held writes over the
// raw I/O of raw_image; sector_cache: the write-back cache; fat_sums: the
// FAT's sums noted as read; rollback_journal, journal_place, journal_apply:
// the journal; image_commit: the commit; journal_recovery: rolling back at
// mount; undo_run: --undo).
//
// The commit of a pager's held writes through a rollback journal: journal
// written and synced, image written and synced, journal removed. The pager
// runs it in its Committing state (Pager::Commit).
#pragma once

#include <optional>
#include <string>

#include "host/posix/host_error.h"
#include "host/transaction/journal_place.h"

namespace nk::host {

class Pager;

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

// Commits what the pager's cache holds; a cache that holds nothing writes,
// syncs and says nothing. Only Pager::Commit calls it.
CommitOutcome CommitWrites(Pager& pager, const CommitPlan& plan);

}  // namespace nk::host
