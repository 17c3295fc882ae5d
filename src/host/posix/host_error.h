// SPDX-License-Identifier: GPL-3.0-or-later
// The host's own failures, and the notices a run shows while it works, as
// one value: what happened (a kind), the errno that said so, the file it is
// about and the image of the run, with the few figures a line needs. Every
// room from here up reports its failures this way, for the mount, the
// commit, the roll-back at mount and the undo; the rooms below the edge
// never word them. The edge (host/setup/host_error_text.h) turns one into
// its line, in one place, and decides where the line goes. The DOS error
// words that the emulated DOS answers the program with (drive/dos_errors.h)
// are another matter and stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nk::host {

enum class HostErrorKind : uint8_t {
  None,  // nothing went wrong

  // Notices, shown while the run goes on.
  WaitingForCommit,     // another run's commit is waited for (shown on a terminal only)
  RolledBack,           // the image was put back from the journal of a cut-short commit
  JournalPlaceUnread,   // `path`, which may be a journal of the image, cannot be read (errno)
  JournalFolderUnseen,  // a folder that may hold journals cannot be looked in; `detail` says which and why
  WritesRefused,        // the image is mounted but never written: `cause` (a journal in the way) says why

  // Opening the image or the file named (mount and undo).
  Unopenable,        // `path` cannot be opened or examined (errno)
  NotImageOrDevice,  // `path` is neither an image file nor a block device; `number` its st_mode, 0 untold
  BothPlaces,        // partition= and offset= were both given
  ImageEmpty,        // the image holds no byte
  OffsetBeyondEnd,   // the offset (`offset`) lies at or after the image's end (`limit` bytes)
  VolumeHolds,       // the volume at the place asked for (`offset`, `partition`) holds `detail`, no FAT
  Fat32Unreadable,   // the FAT32 volume there cannot be read: `detail` says why
  NoPartitionTable,  // `partition` was asked for on an image without a partition table
  ExtendedPartition, // `partition` holds other partitions, not a volume
  NoSuchPartition,   // there is no `partition`; `detail` lists those there are
  NoFatPartition,    // no partition holds a FAT volume; `detail` says what each holds
  VirtualDisk,       // the image is a virtual disk of the format `detail`, not a raw one
  OtherRunWriting,   // another run's commit holds the image past the wait

  // The journal of a cut-short commit, found at mount (or before an undo);
  // `path` is the journal.
  ImageUnexaminable,       // the image's descriptor cannot be examined (errno)
  TooFewDescriptors,       // (errno) the journal's places cannot be looked in
  TooLittleMemory,         // (errno)
  JournalUnopenable,       // (errno)
  JournalUnexaminable,     // (errno)
  JournalPlaceTaken,       // a thing of type `number` (st_mode) stands where the journal goes
  JournalNotAFile,         // the journal's place holds no file the journal can be read from
  JournalUnreadable,       // its header cannot be read (errno)
  JournalNewer,            // written by a later program: journal format `number`
  OtherRunCommitting,      // another run holds the lock with its journal there, past the wait
  JournalOfAnotherImage,   // it names the image `detail`
  JournalOwnedByOther,     // owned by user `number`, neither the image's owner nor this user
  JournalWritableByOthers, // group or others may write it
  JournalInTheWay,         // the image changed since the journal was written (at byte `number`): kept
  JournalInTheWaySize,     // the image changed size since the journal was written: kept
  JournalMisfit,           // it names bytes outside the volume (at byte `number`)
  RollBackNeedsWriter,     // a run that may not write found it
  SectorsUnreadable,       // the sectors it names cannot be read (errno)
  RollBackHeld,            // another process holds the image open for writing: `detail` names them
  RollBackFailed,          // putting the old bytes back failed: `cause` when the image could not be
                           // reopened, else (errno)
  JournalNotRemoved,       // the journal cannot be removed after the roll-back (errno)

  // Reopening the image for writing (a commit, a roll-back, an undo).
  ReopenUnexaminable,  // the held descriptor cannot be examined (errno)
  ReopenFailed,        // the image cannot be opened for writing (errno)
  ReopenReplaced,      // the name leads to another file than the one read

  // The commit. NothingWritten frames its `cause`: the image is as it was.
  NothingWritten,
  CommitUnexaminable,    // the image cannot be examined (errno)
  CommitHeld,            // other processes hold the image open for writing: `detail` names them
  CommitFatUnreadable,   // its FAT sectors could not be summed
  CommitOverSizeLimit,   // files of `number` bytes are needed, over the limit of `limit` (ulimit -f)
  CommitReadersStay,     // another run reads the image past the wait
  JournalFolderUnmade,   // the journal's folder cannot be made
  JournalPlaceOccupied,  // something that is not a journal stands at `path`
  JournalOfOtherCommit,  // the journal `path` of another commit is in the way
  JournalUncreatable,    // (errno)
  JournalUnwritten,      // (errno)
  ImageWriteUndone,      // writing the image failed (errno); put back at once
  JournalKeepUndone,     // keeping the journal as `path` failed (errno); put back at once
  JournalRemoveUndone,   // removing the journal `path` failed (errno); put back at once
  CommitNotPutBack,      // writing failed (errno) and the image could not be put back: the journal
                         // `path` does it at the next run
  CommitAfterFailure,    // a write of the run could not be held, or its commit failed already
  CommitOutOfTurn,       // the pager's state (`detail`) takes no commit: a dry run, an ended run

  // The undo of a restore; `path` is the journal the undo was given.
  UndoJournalNewer,       // a later program's journal: format `number`
  UndoJournalIncomplete,  // not a complete journal
  ImageLocked,            // another process holds the image's lock: `detail` and `number` (pid) name it
  UndoJournalMisfit,      // it names bytes outside the image's volume (at byte `number`)
  UndoImageResized,       // the image changed size since the restore
  UndoImageChanged,       // the image changed since the restore (at byte `number`)
  UndoSectorsUnreadable,  // the image's sectors that the journal names cannot be read
  UndoBootUnreadable,     // the image's boot sector cannot be read
  UndoVolumeGone,         // the image no longer holds the journal's volume
  UndoSectorsMisfit,      // the journal's sectors do not fit the volume
  UndoNotReopened,        // the image could not be reopened (`cause`): nothing was written
  UndoPutBackFailed,      // putting the old sectors back failed (errno); the journal is kept
  UndoJournalNotRemoved,  // the image is back, but the journal cannot be removed (errno)
};

struct HostError {
  HostErrorKind kind = HostErrorKind::None;
  // For a kind that frames another (NothingWritten, WritesRefused,
  // RollBackFailed, UndoNotReopened): what went wrong beneath; the other
  // fields serve both.
  HostErrorKind cause = HostErrorKind::None;
  int error = 0;       // the errno value, 0 when none
  std::string image;   // the image of the run
  std::string path;    // the file it is about: the journal, the undo's journal, the file opened
  uint64_t number = 0;  // the kind's figure: a byte offset, a format, a user, a size, a file type
  uint64_t limit = 0;   // the kind's second figure: a size limit, the image's bytes
  int partition = 0;                // the partition asked for, 0 for none
  std::optional<uint64_t> offset;  // the offset asked for
  bool fat32 = false;              // FAT32 volumes were asked for too
  std::string detail;  // what another room found, in its words: the holders of the image, what a
                       // volume holds, a journal's image

  explicit operator bool() const { return kind != HostErrorKind::None; }
};

// Where a room below the edge shows a notice (or a failure) at once, while
// the run goes on: the edge hands one down and decides how the line looks
// and where it goes.
class HostReport {
 public:
  virtual void Tell(const HostError& notice) = 0;

 protected:
  ~HostReport() = default;
};

}  // namespace nk::host
