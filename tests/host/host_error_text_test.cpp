// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of the host's failures and notices, each written out whole: the
// words users read (and scripts may match) for the mount, the roll-back at
// mount, the commit and the undo, kind by kind and through each frame that
// wraps another kind's words.
#include "host/setup/host_error_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace nk::test {
namespace {

using host::HostError;
using host::HostErrorKind;
using K = host::HostErrorKind;

// Builds HostError values by hand and compares the whole string HostErrorText makes of each with a
// literal, so the wording is tested with no image, journal or failing system call behind it. E
// fills in the shared paths, the kind, the errno and the number; With, Mount, Commit and the undo
// lambda start from such a value and change the fields their family of lines reads. Four tests run
// tables of these, one for each stage at which the host can fail, and a fifth asks
// ShownOnTerminalOnly which notice stays out of a log. They share only constants, so their order
// does not matter.
const std::string kImage = "/d/disk.img";
// The expected lines spell both paths out instead of joining them from these constants, so a
// change to either one has to be made in the literals of the tables too.
const std::string kJournal = "/d/disk.img-journal";

// The line is compared for equality, not searched for a part, so a moved comma or a changed
// bracket fails the case. The words in brackets are the system's own for the errno, such as
// "Permission denied" for EACCES, and the literals hold where the C library and the locale spell
// them that way.
struct Case {
  HostError error;
  std::string line;
};

// What `number` means depends on the kind: a file mode for JournalPlaceTaken, a journal format for
// JournalNewer, a user id for JournalOwnedByOther, a byte position for JournalInTheWay. It is the
// third parameter, so a kind without an errno passes 0 to reach it, as in E(K::JournalNewer, 0,
// 3).
HostError E(K kind, int error = 0, uint64_t number = 0) {
  HostError e;
  e.kind = kind;
  e.error = error;
  e.image = kImage;
  e.path = kJournal;
  e.number = number;
  return e;
}

// Sets the fields E has no parameter for, such as `detail`, `cause` and `limit`, within one
// expression of a table. The error comes in by value, so the change touches a copy. The parameter
// is a plain function pointer: a lambda that captures something does not convert to it.
HostError With(HostError e, void (*change)(HostError&)) {
  change(e);
  return e;
}

// The notices stand without the image's name in front, while the failures of the mount begin with
// it. WritesRefused is a frame: with cause JournalInTheWay and number 5120 it gives "not writing
// to " and then, word for word, the line JournalInTheWay has by itself, because frame and cause
// read the same fields of one error. RollBackFailed has its own errno in brackets when no cause is
// set; with cause ReopenFailed the errno moves into the cause's words, "it cannot be opened for
// writing (Read-only file system)".
TEST(HostErrorText, TheRollBackAtMountAndItsJournalInTheWay) {
  // JournalPlaceTaken comes twice because the file type is read out of the mode: S_IFIFO gives "a
  // FIFO" and S_IFDIR "a folder", while the permission bits beside them leave no trace in the
  // line.
  const std::vector<Case> cases = {
      {E(K::WaitingForCommit), "waiting for another run to finish writing /d/disk.img"},
      {E(K::RolledBack), "rolled back an unfinished restore of /d/disk.img"},
      {E(K::JournalPlaceUnread, EACCES),
       "note: /d/disk.img-journal cannot be read to see whether it is a journal of /d/disk.img (Permission denied)"},
      {With(E(K::JournalFolderUnseen), [](HostError& e) { e.detail = "/s cannot be looked in for a journal (x)"; }),
       "note: /s cannot be looked in for a journal (x)"},
      {E(K::ImageUnexaminable, EIO), "/d/disk.img: it cannot be examined (Input/output error)"},
      {E(K::TooFewDescriptors, EMFILE),
       "/d/disk.img: too few file descriptors are left to look for its journal (Too many open files); raise the "
       "limit (ulimit -n)"},
      {E(K::TooLittleMemory, ENOMEM),
       "/d/disk.img: too little memory is left to look for its journal (Cannot allocate memory)"},
      {E(K::JournalUnopenable, EIO),
       "/d/disk.img: its journal /d/disk.img-journal cannot be opened (Input/output error); it is kept"},
      {E(K::JournalUnexaminable, EIO),
       "/d/disk.img: its journal /d/disk.img-journal cannot be examined (Input/output error); it is kept"},
      {E(K::JournalPlaceTaken, 0, S_IFIFO | 0644),
       "/d/disk.img: the place of its journal, /d/disk.img-journal, holds a FIFO, not a journal; nothing is read or "
       "written until it is moved away"},
      {E(K::JournalPlaceTaken, 0, S_IFDIR | 0755),
       "/d/disk.img: the place of its journal, /d/disk.img-journal, holds a folder, not a journal; nothing is read "
       "or written until it is moved away"},
      {E(K::JournalUnreadable, EIO),
       "/d/disk.img: its journal /d/disk.img-journal cannot be read (Input/output error); it is kept, and the image "
       "is not used until it can be"},
      {E(K::JournalNewer, 0, 3),
       "/d/disk.img: its journal /d/disk.img-journal was written by a later namekeep (journal format 3); it is "
       "kept: roll it back with that namekeep"},
      {E(K::OtherRunCommitting),
       "/d/disk.img: another run is writing to it (its journal /d/disk.img-journal is in use); try again when it "
       "ends"},
      {With(E(K::JournalOfAnotherImage), [](HostError& e) { e.detail = "file 8:1 inode 12"; }),
       "/d/disk.img: its journal /d/disk.img-journal names another image (file 8:1 inode 12); it is kept. If it is "
       "this image's, copied or moved here with it, 'namekeep undo /d/disk.img /d/disk.img-journal' applies it"},
      {E(K::JournalOwnedByOther, 0, 1001),
       "/d/disk.img: its journal /d/disk.img-journal is not to be trusted: it is owned by user 1001, neither the "
       "image's owner nor you; it is kept and nothing is written"},
      {E(K::JournalWritableByOthers),
       "/d/disk.img: its journal /d/disk.img-journal is not to be trusted: others may write it; it is kept and "
       "nothing is written"},
      {E(K::JournalInTheWay, 0, 5120),
       "/d/disk.img: the journal /d/disk.img-journal of an unfinished restore is in the way: the image has changed "
       "since it was written (at byte 5120); no run rolls it back now: look at the image with fsck.fat -n, then "
       "remove the journal"},
      {With(E(K::WritesRefused, 0, 5120), [](HostError& e) { e.cause = K::JournalInTheWay; }),
       "not writing to /d/disk.img: the journal /d/disk.img-journal of an unfinished restore is in the way: the "
       "image has changed since it was written (at byte 5120); no run rolls it back now: look at the image with "
       "fsck.fat -n, then remove the journal"},
      {With(E(K::WritesRefused), [](HostError& e) { e.cause = K::JournalInTheWaySize; }),
       "not writing to /d/disk.img: the journal /d/disk.img-journal of an unfinished restore is in the way: the "
       "image has changed size since it was written"},
      {E(K::JournalMisfit, 0, 99),
       "/d/disk.img: its journal /d/disk.img-journal does not fit the volume it names (at byte 99); it is kept and "
       "nothing is written"},
      {E(K::RollBackNeedsWriter),
       "/d/disk.img: a restore of it was cut short; its journal /d/disk.img-journal must be rolled back first, by a "
       "run that may write (without ,ro and --dry-run)"},
      {E(K::SectorsUnreadable, EIO),
       "/d/disk.img: the sectors its journal /d/disk.img-journal names cannot be read (Input/output error); the "
       "journal is kept"},
      {With(E(K::RollBackHeld), [](HostError& e) { e.detail = "open for writing by qemu (pid 7)"; }),
       "/d/disk.img: its unfinished restore cannot be rolled back: it is open for writing by qemu (pid 7)"},
      {E(K::RollBackFailed, ENOSPC),
       "/d/disk.img: rolling back its unfinished restore failed (No space left on device); the journal "
       "/d/disk.img-journal is kept"},
      {With(E(K::RollBackFailed, EROFS), [](HostError& e) { e.cause = K::ReopenFailed; }),
       "/d/disk.img: rolling back its unfinished restore failed: it cannot be opened for writing (Read-only file "
       "system); the journal /d/disk.img-journal is kept"},
      {With(E(K::RollBackFailed), [](HostError& e) { e.cause = K::ReopenReplaced; }),
       "/d/disk.img: rolling back its unfinished restore failed: the name no longer leads to the file that was read "
       "(it was renamed or replaced meanwhile); the journal /d/disk.img-journal is kept"},
      {E(K::JournalNotRemoved, EBUSY),
       "/d/disk.img: the journal /d/disk.img-journal cannot be removed (Device or resource busy)"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every line that a change of
  // wording has touched.
  for (const Case& c : cases) EXPECT_EQ(host::HostErrorText(c.error), c.line);
}

// A mount's failure names the image, and the place on it where a volume
// was looked for.
HostError Mount(K kind, void (*change)(HostError&) = nullptr) {
  // Only the kind goes to E, so error and number stay 0 until `change` sets them.
  HostError e = E(kind);
  // Unopenable names `path` and not `image`: here that is the image, and in TheUndo the same kind
  // with another path names the journal.
  e.path = kImage;
  // Kinds that need no more than the image, such as BothPlaces and ImageEmpty, are built without a
  // change, and calling through the null pointer would be undefined.
  if (change != nullptr) change(e);
  return e;
}

// The place follows the image's name when one is set: offset 512 gives "/d/disk.img at offset
// 512:", partition 2 gives "/d/disk.img partition 2:", neither gives the bare name.
// NoPartitionTable and NoSuchPartition name the partition in their own words instead, since there
// is no such place to point at. `fat32` widens the list of accepted volumes from "FAT12 or FAT16"
// to "FAT12, FAT16 or FAT32".
TEST(HostErrorText, TheMount) {
  // A FIFO and a socket are named in the line, but a character device is not: S_IFCHR gets the
  // general words alone.
  const std::vector<Case> cases = {
      {Mount(K::Unopenable, [](HostError& e) { e.error = ENOENT; }), "/d/disk.img: No such file or directory"},
      {Mount(K::NotImageOrDevice, [](HostError& e) { e.number = S_IFIFO | 0600; }),
       "/d/disk.img: a FIFO, not an image file or a block device"},
      {Mount(K::NotImageOrDevice, [](HostError& e) { e.number = S_IFSOCK | 0600; }),
       "/d/disk.img: a socket, not an image file or a block device"},
      {Mount(K::NotImageOrDevice, [](HostError& e) { e.number = S_IFCHR | 0600; }),
       "/d/disk.img: not an image file or a block device"},
      {Mount(K::BothPlaces), "/d/disk.img: give either partition= or offset=, not both"},
      {Mount(K::ImageEmpty), "/d/disk.img: the image is empty, not a FAT12 or FAT16 volume"},
      {Mount(K::OffsetBeyondEnd,
             [](HostError& e) {
               // Both numbers reach the line: the offset as the place, 4096, and the limit as the
               // size of the image, 1024 bytes, which the offset exceeds.
               e.offset = 4096;
               e.limit = 1024;
             }),
       "/d/disk.img at offset 4096: the offset lies beyond the end of the image (1024 bytes)"},
      {Mount(K::VolumeHolds, [](HostError& e) { e.detail = "exFAT"; }),
       "/d/disk.img: holds exFAT, not a FAT12 or FAT16 volume"},
      {Mount(K::VolumeHolds,
             [](HostError& e) {
               // `detail` is put in after "holds" as it stands, so the one kind serves for a file
               // system's name and for "no boot sector" alike.
               e.detail = "NTFS";
               e.fat32 = true;
               e.offset = 512;
             }),
       "/d/disk.img at offset 512: holds NTFS, not a FAT12, FAT16 or FAT32 volume"},
      {Mount(K::VolumeHolds,
             [](HostError& e) {
               e.detail = "no boot sector";
               e.partition = 2;
             }),
       "/d/disk.img partition 2: holds no boot sector, not a FAT12 or FAT16 volume"},
      {Mount(K::Fat32Unreadable, [](HostError& e) { e.detail = "a FAT32 volume of 4096-byte sectors"; }),
       "/d/disk.img: holds a FAT32 volume of 4096-byte sectors"},
      {Mount(K::NoPartitionTable, [](HostError& e) { e.partition = 3; }),
       "/d/disk.img: holds no partition table, so no partition 3"},
      {Mount(K::ExtendedPartition, [](HostError& e) { e.partition = 2; }),
       "/d/disk.img partition 2: an extended partition, which holds other partitions, not a FAT12 or FAT16 volume"},
      {Mount(K::NoSuchPartition,
             [](HostError& e) {
               // Here `detail` is a ready list of the partitions that do exist; the formatter only
               // sets it in brackets.
               e.partition = 9;
               e.detail = "1, 2, 5";
             }),
       "/d/disk.img: no partition 9 (partitions: 1, 2, 5)"},
      {Mount(K::NoFatPartition, [](HostError& e) { e.detail = "partition 1: NTFS"; }),
       "/d/disk.img: holds no FAT12 or FAT16 volume (partition 1: NTFS)"},
      {Mount(K::NoFatPartition,
             [](HostError& e) {
               // The findings for the partitions arrive already joined with semicolons, one for
               // each partition looked at.
               e.detail = "partition 1: NTFS; partition 2: exFAT";
               e.fat32 = true;
             }),
       "/d/disk.img: holds no FAT12, FAT16 or FAT32 volume (partition 1: NTFS; partition 2: exFAT)"},
      {Mount(K::VirtualDisk, [](HostError& e) { e.detail = "qcow2"; }),
       "/d/disk.img is a qcow2 image, not a raw disk image; make a raw copy with: qemu-img convert -O raw "
       "/d/disk.img /d/disk.img.raw"},
      {Mount(K::OtherRunWriting), "/d/disk.img: another run is writing to it; try again when it ends"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::HostErrorText(c.error), c.line);
}

// A commit that fails says that nothing was written and why.
HostError Commit(K cause, int error = 0, const std::string& path = kJournal) {
  // The kind is the same for all these errors and gives the opening "nothing was written to
  // /d/disk.img: "; what follows the colon comes from the cause.
  HostError e = E(K::NothingWritten, error);
  e.cause = cause;
  // The journal's path suits most causes. JournalFolderUnmade and JournalKeepUndone pass another,
  // which shows that their words take the path from the error and do not derive it from the
  // image's name.
  e.path = path;
  return e;
}

// The Reopen causes appear here with the words they had under RollBackFailed, so a change to one
// of them shows in both tests, and ReopenFailed in TheUndo as well. The last case is built with E
// and not Commit: after CommitNotPutBack the image may hold part of the write, so its line must
// not open with "nothing was written".
TEST(HostErrorText, TheCommit) {
  const std::vector<Case> cases = {
      {Commit(K::CommitUnexaminable, EIO), "nothing was written to /d/disk.img: Input/output error"},
      {With(Commit(K::CommitHeld), [](HostError& e) { e.detail = "open for writing by dd (pid 9)"; }),
       "nothing was written to /d/disk.img: it is open for writing by dd (pid 9)"},
      {Commit(K::CommitFatUnreadable), "nothing was written to /d/disk.img: its FAT could not be read"},
      {With(Commit(K::CommitOverSizeLimit),
            [](HostError& e) {
              // `number` is the size the commit needs and `limit` what the process may write:
              // 1474560 bytes against 10240. Swapped, they would give a line that contradicts
              // itself.
              e.number = 1474560;
              e.limit = 10240;
            }),
       "nothing was written to /d/disk.img: the commit needs files of up to 1474560 bytes, over the file-size limit "
       "(ulimit -f) of 10240 bytes"},
      {Commit(K::ReopenUnexaminable, EIO), "nothing was written to /d/disk.img: it cannot be examined (Input/output error)"},
      {Commit(K::ReopenFailed, EACCES),
       "nothing was written to /d/disk.img: it cannot be opened for writing (Permission denied)"},
      {Commit(K::ReopenReplaced),
       "nothing was written to /d/disk.img: the name no longer leads to the file that was read (it was renamed or "
       "replaced meanwhile)"},
      {Commit(K::CommitReadersStay), "nothing was written to /d/disk.img: another run is reading it; try again when it ends"},
      {Commit(K::CommitAfterFailure), "nothing was written to /d/disk.img: a write of the run could not be held or committed"},
      {With(Commit(K::CommitOutOfTurn), [](HostError& e) { e.detail = "Rehearsing"; }),
       "nothing was written to /d/disk.img: no commit comes in the state Rehearsing of its writes"},
      {Commit(K::JournalFolderUnmade, 0, "/s/j"), "nothing was written to /d/disk.img: the folder of the journal /s/j cannot be made"},
      {Commit(K::JournalPlaceOccupied),
       "nothing was written to /d/disk.img: the place of the journal, /d/disk.img-journal, is taken by something "
       "that is not a journal"},
      {Commit(K::JournalOfOtherCommit),
       "nothing was written to /d/disk.img: the journal /d/disk.img-journal of another commit is in the way"},
      {Commit(K::JournalUncreatable, EROFS),
       "nothing was written to /d/disk.img: the journal /d/disk.img-journal cannot be created (Read-only file system)"},
      {Commit(K::JournalUnwritten, ENOSPC),
       "nothing was written to /d/disk.img: the journal /d/disk.img-journal could not be written (No space left on "
       "device)"},
      {Commit(K::ImageWriteUndone, EIO),
       "nothing was written to /d/disk.img: writing it failed (Input/output error); the image is as it was"},
      {Commit(K::JournalKeepUndone, ENOSPC, "/k/undo.jnl"),
       "nothing was written to /d/disk.img: keeping the journal as /k/undo.jnl failed (No space left on device); the "
       "image is as it was"},
      {Commit(K::JournalRemoveUndone, EIO),
       "nothing was written to /d/disk.img: removing the journal /d/disk.img-journal failed (Input/output error); the "
       "image is as it was"},
      {E(K::CommitNotPutBack, EIO),
       "writing /d/disk.img failed (Input/output error) and it could not be put back now; the journal "
       "/d/disk.img-journal puts it back at the next run"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::HostErrorText(c.error), c.line);
}

// An undo's own failures; its `path` is the journal it was given.
TEST(HostErrorText, TheUndo) {
  // This path differs from kJournal on purpose of the comparison: a line that fell back on the
  // journal beside the image would not match.
  const std::string u = "/k/undo.jnl";
  // Replaces the path E has set and leaves `image` alone, so lines that name both, such as
  // UndoJournalMisfit, can be checked for having each in its place.
  auto undo = [&](K kind, int error = 0, uint64_t number = 0) {
    HostError e = E(kind, error, number);
    e.path = u;
    return e;
  };
  // For ImageLocked the number is the process id of the holder. The name in `detail` decides the
  // form: with "namekeep" the line ends "locked by namekeep, pid 4242", and with no detail it says
  // "another process" and gives no id.
  HostError locked = undo(K::ImageLocked, 0, 4242);
  locked.detail = "namekeep";
  HostError notReopened = undo(K::UndoNotReopened, EACCES);
  // The cause supplies "it cannot be opened for writing (Permission denied)" with the errno of the
  // outer error, and UndoNotReopened adds "; nothing was written" after it.
  notReopened.cause = K::ReopenFailed;
  HostError journalUnopened = undo(K::Unopenable, ENOENT);
  HostError imageKind = undo(K::NotImageOrDevice);
  // This kind speaks of `path`, so the image has to be put back there. The number stays 0, which
  // is no file type, and the line therefore names none.
  imageKind.path = kImage;
  // UndoImageResized gives no position, while UndoImageChanged names the first number it is
  // handed, byte 1536. UndoPutBackFailed and UndoJournalNotRemoved must not claim that nothing was
  // written, since both come once the putting back has begun.
  const std::vector<Case> cases = {
      {journalUnopened, "/k/undo.jnl: No such file or directory"},
      {imageKind, "/d/disk.img: not an image file or a block device"},
      {undo(K::UndoJournalNewer, 0, 4), "/k/undo.jnl: a journal of a later namekeep (format 4); undo it with that namekeep"},
      {undo(K::UndoJournalIncomplete), "/k/undo.jnl: not a complete journal kept by --undo-file"},
      {undo(K::ImageLocked), "/d/disk.img: it is locked by another process"},
      {locked, "/d/disk.img: it is locked by namekeep, pid 4242"},
      {undo(K::UndoJournalMisfit, 0, 77),
       "/k/undo.jnl: does not fit the volume of /d/disk.img (at byte 77); nothing was written"},
      {undo(K::UndoImageResized),
       "not undone: /d/disk.img has changed size since the restore that /k/undo.jnl belongs to; nothing was written"},
      {undo(K::UndoImageChanged, 0, 1536),
       "not undone: /d/disk.img has changed since the restore that /k/undo.jnl belongs to (at byte 1536); nothing was "
       "written"},
      {undo(K::UndoSectorsUnreadable), "/d/disk.img: the sectors that /k/undo.jnl names cannot be read"},
      {undo(K::UndoBootUnreadable), "/d/disk.img: its boot sector cannot be read"},
      {undo(K::UndoVolumeGone), "/d/disk.img: no longer holds the FAT12 or FAT16 volume that /k/undo.jnl belongs to"},
      {undo(K::UndoSectorsMisfit), "/d/disk.img: the sectors of /k/undo.jnl do not fit its volume"},
      {notReopened, "/d/disk.img: it cannot be opened for writing (Permission denied); nothing was written"},
      {undo(K::UndoPutBackFailed, EIO),
       "/d/disk.img: putting back its old sectors failed (Input/output error); /k/undo.jnl is kept to do it again"},
      {undo(K::UndoJournalNotRemoved, EBUSY),
       "/k/undo.jnl: the image is back as it was, but the journal cannot be removed (Device or resource busy)"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::HostErrorText(c.error), c.line);
}

// Only the wait is kept from a log; every failure and the other notices are
// shown wherever standard error goes.
TEST(HostErrorText, OnlyTheWaitIsForATerminalAlone) {
  // The kind alone is set apart here; paths, errno and number are the same as for the kinds below.
  EXPECT_TRUE(host::ShownOnTerminalOnly(E(K::WaitingForCommit)));
  // A sample, not the whole enumeration: three notices and the two frames for refused writes. A
  // new notice has to be added by hand to be covered. The cast prints the kind as a number when a
  // check fails.
  for (K kind : {K::RolledBack, K::JournalPlaceUnread, K::JournalFolderUnseen, K::WritesRefused, K::NothingWritten})
    EXPECT_FALSE(host::ShownOnTerminalOnly(E(kind))) << static_cast<int>(kind);
}

}  // namespace
}  // namespace nk::test
