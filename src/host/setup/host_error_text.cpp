// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/setup/host_error_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/geometry/volume_probe.h"
#include "host/posix/posix_io.h"

namespace nk::host {
namespace {

using K = HostErrorKind;

const char* const kNotFat = "not a FAT12 or FAT16 volume";
// The longer wording serves errors whose `fat32` flag is set; see VolumeHolds in HostErrorText.
const char* const kNotAnyFat = "not a FAT12, FAT16 or FAT32 volume";

std::string Number(uint64_t n) { return std::to_string(n); }

// "(No space left on device)".
std::string InBrackets(int error) { return "(" + ErrorText(error) + ")"; }

// What stands at a journal's place instead of a file.
std::string FileType(uint64_t number) {
  // The number is a file mode as stat gives it, carried in the error's general `number` field. A
  // type that none of the tests knows gets the last wording.
  const auto mode = static_cast<mode_t>(number);
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

// Where on the image a volume was looked for: "IMAGE", "IMAGE at offset N"
// or "IMAGE partition N".
std::string Place(const HostError& e) {
  // An offset is worded whenever one is set, even offset 0, and goes before a partition. Partition
  // 0 stands for no partition chosen, so the image's name is then enough.
  if (e.offset) return e.image + " at offset " + Number(*e.offset);
  if (e.partition != 0) return e.image + " partition " + Number(static_cast<uint64_t>(e.partition));
  return e.image;
}

// Why a journal of the image stands in the way (the line's part after
// "IMAGE: "), for the kinds of the look for a journal and of reopening the
// image; `kind` is `e`'s own or the cause it frames.
std::string Why(K kind, const HostError& e) {
  const std::string& j = e.path;
  // The switch goes by `kind`, not by e.kind, because a framing error passes its cause here. The
  // other fields are read from the same `e`, so whoever builds a framed error must fill path,
  // error, number and detail as the cause needs them.
  switch (kind) {
    case K::ImageUnexaminable:
    case K::ReopenUnexaminable:
      return "it cannot be examined " + InBrackets(e.error);
    case K::ReopenFailed:
      return "it cannot be opened for writing " + InBrackets(e.error);
    case K::ReopenReplaced:
      return "the name no longer leads to the file that was read (it was renamed or replaced meanwhile)";
    case K::TooFewDescriptors:
      return "too few file descriptors are left to look for its journal " + InBrackets(e.error) +
             "; raise the limit (ulimit -n)";
    case K::TooLittleMemory:
      return "too little memory is left to look for its journal " + InBrackets(e.error);
    case K::JournalUnopenable:
      return "its journal " + j + " cannot be opened " + InBrackets(e.error) + "; it is kept";
    case K::JournalUnexaminable:
      return "its journal " + j + " cannot be examined " + InBrackets(e.error) + "; it is kept";
    // `number` is a file mode here, while in other cases it is a journal format, a user or a byte
    // position: each kind gives the field its own meaning.
    case K::JournalPlaceTaken:
      return "the place of its journal, " + j + ", holds " + FileType(e.number) +
             ", not a journal; nothing is read or written until it is moved away";
    case K::JournalNotAFile:
      return std::string();
    case K::JournalUnreadable:
      return "its journal " + j + " cannot be read " + InBrackets(e.error) +
             "; it is kept, and the image is not used until it can be";
    // `number` is the journal format that was found, shown so that the user can tell which program
    // can roll the journal back.
    case K::JournalNewer:
      return "its journal " + j + " was written by a later namekeep (journal format " + Number(e.number) +
             "); it is kept: roll it back with that namekeep";
    case K::OtherRunCommitting:
      return "another run is writing to it (its journal " + j + " is in use); try again when it ends";
    // `detail` names the image that the journal gives for itself. The advice spells out the whole
    // undo command, with this image and this journal, because a copied or moved image may still
    // belong with it.
    case K::JournalOfAnotherImage:
      return "its journal " + j + " names another image (" + e.detail +
             "); it is kept. If it is this image's, copied or moved here with it, 'namekeep undo " + e.image + " " + j +
             "' applies it";
    case K::JournalOwnedByOther:
      return "its journal " + j + " is not to be trusted: it is owned by user " + Number(e.number) +
             ", neither the image's owner nor you; it is kept and nothing is written";
    case K::JournalWritableByOthers:
      return "its journal " + j + " is not to be trusted: others may write it; it is kept and nothing is written";
    // `number` is the byte position where the image was found to differ. The size case below has
    // no such position and so gets a wording of its own.
    case K::JournalInTheWay:
      return "the journal " + j +
             " of an unfinished restore is in the way: the image has changed since it was written (at byte " +
             Number(e.number) + "); no run rolls it back now: look at the image with fsck.fat -n, then remove the journal";
    case K::JournalInTheWaySize:
      return "the journal " + j + " of an unfinished restore is in the way: the image has changed size since it was written";
    case K::JournalMisfit:
      return "its journal " + j + " does not fit the volume it names (at byte " + Number(e.number) +
             "); it is kept and nothing is written";
    case K::RollBackNeedsWriter:
      return "a restore of it was cut short; its journal " + j +
             " must be rolled back first, by a run that may write (without ,ro and --dry-run)";
    case K::SectorsUnreadable:
      return "the sectors its journal " + j + " names cannot be read " + InBrackets(e.error) + "; the journal is kept";
    case K::RollBackHeld:
      return "its unfinished restore cannot be rolled back: it is " + e.detail;
    case K::RollBackFailed:
      // With a cause, the reason is worded by a second call on the same error; without one, only
      // the system's error is shown. The cause must be another kind: RollBackFailed as its own
      // cause would make the function call itself without end.
      if (e.cause != K::None)
        return "rolling back its unfinished restore failed: " + Why(e.cause, e) + "; the journal " + j + " is kept";
      return "rolling back its unfinished restore failed " + InBrackets(e.error) + "; the journal " + j + " is kept";
    case K::JournalNotRemoved:
      return "the journal " + j + " cannot be removed " + InBrackets(e.error);
    // An empty result means that the kind has no wording here; the callers put the text into their
    // line without looking at it.
    default:
      return std::string();
  }
}

// Why a commit wrote nothing (the line's part after "nothing was written to
// IMAGE: ").
std::string WhyNothingWritten(const HostError& e) {
  const std::string& j = e.path;
  // This goes by the cause, since e.kind is NothingWritten for every error that comes here.
  switch (e.cause) {
    case K::CommitUnexaminable:
      // The error text stands without brackets because it is the whole reason: the line reads
      // "nothing was written to IMAGE: Permission denied".
      return ErrorText(e.error);
    case K::CommitHeld:
      return "it is " + e.detail;
    case K::CommitFatUnreadable:
      return "its FAT could not be read";
    // `number` is the size the commit needs and `limit` the size allowed, both in bytes. Swapping
    // the two would still compile and give a line that contradicts itself.
    case K::CommitOverSizeLimit:
      return "the commit needs files of up to " + Number(e.number) + " bytes, over the file-size limit (ulimit -f) of " +
             Number(e.limit) + " bytes";
    case K::CommitReadersStay:
      return "another run is reading it; try again when it ends";
    case K::JournalFolderUnmade:
      return "the folder of the journal " + j + " cannot be made";
    case K::JournalPlaceOccupied:
      return "the place of the journal, " + j + ", is taken by something that is not a journal";
    case K::JournalOfOtherCommit:
      return "the journal " + j + " of another commit is in the way";
    case K::JournalUncreatable:
      return "the journal " + j + " cannot be created " + InBrackets(e.error);
    case K::JournalUnwritten:
      return "the journal " + j + " could not be written " + InBrackets(e.error);
    // This kind and the two after it are for a commit that failed after it had begun, with the
    // image put back since. That is why they may stand under "nothing was written"; when the
    // putting back fails too, the kind is CommitNotPutBack, which HostErrorText words without that
    // claim.
    case K::ImageWriteUndone:
      return "writing it failed " + InBrackets(e.error) + "; the image is as it was";
    case K::JournalKeepUndone:
      return "keeping the journal as " + j + " failed " + InBrackets(e.error) + "; the image is as it was";
    case K::JournalRemoveUndone:
      return "removing the journal " + j + " failed " + InBrackets(e.error) + "; the image is as it was";
    case K::CommitAfterFailure:
      return "a write of the run could not be held or committed";
    case K::CommitOutOfTurn:
      return "no commit comes in the state " + e.detail + " of its writes";
    // A commit can also be stopped by a journal in the way or by the image failing to reopen.
    // Those causes have their words in Why already, so that they read alike in a commit and in a
    // look for a journal.
    default:
      return Why(e.cause, e);
  }
}

// The lines of an undo that the look for a journal and the commit do not
// word.
std::string UndoText(const HostError& e) {
  const std::string& f = e.path;
  // Returns an empty string for a kind that is not an undo's. HostErrorText takes that as the sign
  // to try Why next, so no case here may yield an empty text.
  switch (e.kind) {
    case K::UndoJournalNewer:
      return f + ": a journal of a later namekeep (format " + Number(e.number) + "); undo it with that namekeep";
    case K::UndoJournalIncomplete:
      return f + ": not a complete journal kept by --undo-file";
    // A `number` of 0 means that the holder is not known. Otherwise `detail` names it and `number`
    // is its process id, as in "IMAGE: it is locked by NAME, pid 4711".
    case K::ImageLocked:
      return e.image + ": it is locked by " +
             (e.number == 0 ? std::string("another process") : e.detail + ", pid " + Number(e.number));
    case K::UndoJournalMisfit:
      return f + ": does not fit the volume of " + e.image + " (at byte " + Number(e.number) + "); nothing was written";
    case K::UndoImageResized:
      return "not undone: " + e.image + " has changed size since the restore that " + f +
             " belongs to; nothing was written";
    case K::UndoImageChanged:
      return "not undone: " + e.image + " has changed since the restore that " + f + " belongs to (at byte " +
             Number(e.number) + "); nothing was written";
    case K::UndoSectorsUnreadable:
      return e.image + ": the sectors that " + f + " names cannot be read";
    case K::UndoBootUnreadable:
      return e.image + ": its boot sector cannot be read";
    case K::UndoVolumeGone:
      return e.image + ": no longer holds the FAT12 or FAT16 volume that " + f + " belongs to";
    case K::UndoSectorsMisfit:
      return e.image + ": the sectors of " + f + " do not fit its volume";
    // Here the reason is in the cause, one of the reopening kinds that Why words, such as
    // ReopenReplaced.
    case K::UndoNotReopened:
      return e.image + ": " + Why(e.cause, e) + "; nothing was written";
    case K::UndoPutBackFailed:
      return e.image + ": putting back its old sectors failed " + InBrackets(e.error) + "; " + f +
             " is kept to do it again";
    case K::UndoJournalNotRemoved:
      return f + ": the image is back as it was, but the journal cannot be removed " + InBrackets(e.error);
    default:
      return std::string();
  }
}

}  // namespace

// The kinds handled here make up their whole line, with or without the image's name in front. The
// others are tried in UndoText and then in Why, which gives only the part after "IMAGE: ".
std::string HostErrorText(const HostError& e) {
  switch (e.kind) {
    case K::None:
      return std::string();
    case K::WaitingForCommit:
      return "waiting for another run to finish writing " + e.image;
    case K::RolledBack:
      return "rolled back an unfinished restore of " + e.image;
    case K::JournalPlaceUnread:
      return "note: " + e.path + " cannot be read to see whether it is a journal of " + e.image + " " +
             InBrackets(e.error);
    case K::JournalFolderUnseen:
      return "note: " + e.detail;
    // The reason comes from the cause, in the same words as it would have as an error of its own.
    case K::WritesRefused:
      return "not writing to " + e.image + ": " + Why(e.cause, e);

    case K::Unopenable:
      return e.path + ": " + ErrorText(e.error);
    case K::NotImageOrDevice: {
      // `number` is the file mode, or 0 for none. Only a FIFO and a socket are named, as in "PATH:
      // a FIFO, not an image file or a block device"; for others the line leaves the type out.
      const auto mode = static_cast<mode_t>(e.number);
      const char* type = e.number == 0 ? "" : S_ISFIFO(mode) ? "a FIFO, " : S_ISSOCK(mode) ? "a socket, " : "";
      return e.path + ": " + type + "not an image file or a block device";
    }
    case K::BothPlaces:
      return e.image + ": give either partition= or offset=, not both";
    case K::ImageEmpty:
      return e.image + ": the image is empty, " + kNotFat;
    case K::OffsetBeyondEnd:
      return Place(e) + ": the offset lies beyond the end of the image (" + Number(e.limit) + " bytes)";
    // `detail` says what was found at the place, and `fat32` picks which list of FAT types the
    // line ends with.
    case K::VolumeHolds:
      return Place(e) + ": holds " + e.detail + ", " + (e.fat32 ? kNotAnyFat : kNotFat);
    case K::Fat32Unreadable:
      return Place(e) + ": holds " + e.detail;
    case K::NoPartitionTable:
      return e.image + ": holds no partition table, so no partition " + Number(static_cast<uint64_t>(e.partition));
    case K::ExtendedPartition:
      return Place(e) + ": an extended partition, which holds other partitions, " + kNotFat;
    case K::NoSuchPartition:
      return e.image + ": no partition " + Number(static_cast<uint64_t>(e.partition)) + " (partitions: " + e.detail +
             ")";
    case K::NoFatPartition:
      return e.image + (e.fat32 ? ": holds no FAT12, FAT16 or FAT32 volume (" : ": holds no FAT12 or FAT16 volume (") +
             e.detail + ")";
    // The advice is the whole line, so no image name is put before it here.
    case K::VirtualDisk:
      return VirtualDiskAdvice(e.image, e.detail);
    case K::OtherRunWriting:
      return e.image + ": another run is writing to it; try again when it ends";

    case K::NothingWritten:
      return "nothing was written to " + e.image + ": " + WhyNothingWritten(e);
    // The image may hold part of the commit at this point. The line must therefore name the
    // journal, which is what the next run needs to put the old sectors back.
    case K::CommitNotPutBack:
      return "writing " + e.image + " failed " + InBrackets(e.error) +
             " and it could not be put back now; the journal " + e.path + " puts it back at the next run";
    default:
      break;
  }
  // UndoText goes first because its empty result can be told from a wording, while Why's result is
  // used as it is. A new kind needs a case in one of the three functions: one that none of them
  // knows gives "IMAGE: " with nothing after it.
  const std::string undo = UndoText(e);
  if (!undo.empty()) return undo;
  return e.image + ": " + Why(e.kind, e);
}

bool ShownOnTerminalOnly(const HostError& error) { return error.kind == HostErrorKind::WaitingForCommit; }

void StandardErrorReport::Tell(const HostError& notice) {
  // isatty gives 1 for a terminal only, so a notice of waiting is dropped when standard error is a
  // file or a pipe.
  if (ShownOnTerminalOnly(notice) && ::isatty(STDERR_FILENO) != 1) return;
  const std::string line = "namekeep: " + HostErrorText(notice) + "\n";
  // The line goes out with its newline in a single write, past any stream buffer. A failed or
  // short write is passed over, since standard error is itself the place where failures are told.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace nk::host
