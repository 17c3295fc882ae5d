// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/image/image_drive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/drive/dos_errors.h"
#include "host/transaction/image_commit.h"
#include "host/transaction/image_identity.h"
#include "host/transaction/journal_recovery.h"
#include "host/transaction/reader_lock.h"
#include "host/image/image_fat.h"
#include "host/image/changed_directories.h"
#include "host/geometry/image_geometry.h"
#include "host/geometry/partition_table.h"
#include "host/geometry/volume_probe.h"
#include "support/fat_layout.h"
#include "support/le.h"

namespace nk::host {
namespace {

constexpr uint32_t kClassicFormSectors = 65536;

// The mount of `spec` fails for `kind`.
HostError MountFailure(const ImageDriveSpec& spec, HostErrorKind kind, int error = 0) {
  HostError e;
  e.kind = kind;
  e.error = error;
  e.image = spec.path;
  e.path = spec.path;
  e.fat32 = spec.fat32;
  return e;
}

// The refusal of a volume that is no FAT volume the drive takes: for a
// drive that takes FAT32, why a FAT32 volume cannot be read, when that is
// the reason. `partition` or the drive's `offset` is the place asked for.
HostError Holds(const ImageDriveSpec& spec, const VolumeProbe& probe, int partition = 0) {
  const bool fat32Unread = spec.fat32 && !probe.detail.empty();
  HostError e = MountFailure(spec, fat32Unread ? HostErrorKind::Fat32Unreadable : HostErrorKind::VolumeHolds);
  e.detail = fat32Unread ? probe.detail : probe.found;
  e.partition = partition;
  e.offset = spec.offset;
  return e;
}

// The classic form names its first sector in 16 bits.
uint32_t FirstSectorOf(const DiskTransfer& transfer) {
  return transfer.form == TransferForm::Classic ? (transfer.firstSector & 0xFFFF) : transfer.firstSector;
}

// An open image before it becomes a drive.
struct OpenImage {
  UniqueFd fd;
  bool readOnly = false;
  std::string readOnlyWhy;  // for the line that says why a write is refused
  bool blockDevice = false;
  uint64_t bytes = 0;
  uint32_t sectorBytes = 512;  // the unit of a partition table's numbers

  bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const {
    bool ended = false;
    return ReadAll(fd.get(), offset, buffer, count, ended);
  }
  VolumeProbe ProbeAt(uint64_t offset) const {
    std::array<uint8_t, 512> sector{};
    if (!ReadAt(offset, sector.data(), sector.size())) return ProbeBootSector(sector.data(), 0);
    return ProbeBootSector(sector.data(), sector.size());
  }
};

// The image is held open for reading only; a commit opens it for writing
// when the time comes. An image the user may only read still serves a
// backup or a listing; writes to it fail as to a write-protected disk.
bool OpenTheImage(const ImageDriveSpec& spec, OpenImage& image, HostError& problem) {
  if (spec.readOnly) {
    image.readOnly = true;
    image.readOnlyWhy = "it is mounted read-only (,ro)";
  } else if (access(spec.path.c_str(), W_OK) != 0) {
    image.readOnly = true;
    image.readOnlyWhy = "it may only be read (" + std::string(std::strerror(errno)) + ")";
  }
  // Opened without waiting: a FIFO or a device that would block the open
  // is refused below, not waited for.
  image.fd.Reset(open(spec.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!image.fd.valid()) {
    problem = MountFailure(spec, HostErrorKind::Unopenable, errno);
    return false;
  }
  struct stat st {};
  if (fstat(image.fd.get(), &st) != 0) {
    problem = MountFailure(spec, HostErrorKind::Unopenable, errno);
    return false;
  }
  fcntl(image.fd.get(), F_SETFL, fcntl(image.fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (S_ISBLK(st.st_mode)) {
    image.blockDevice = true;
    uint64_t bytes = 0;
    int logical = 0;
    if (ioctl(image.fd.get(), BLKGETSIZE64, &bytes) != 0) {
      problem = MountFailure(spec, HostErrorKind::Unopenable, errno);
      return false;
    }
    image.bytes = bytes;
    // A device the kernel marks read-only cannot take a commit.
    int readOnlyDevice = 0;
    if (!image.readOnly && ioctl(image.fd.get(), BLKROGET, &readOnlyDevice) == 0 && readOnlyDevice != 0) {
      image.readOnly = true;
      image.readOnlyWhy = "the kernel has the device read-only";
    }
    if (ioctl(image.fd.get(), BLKSSZGET, &logical) == 0 && logical >= 512) {
      image.sectorBytes = static_cast<uint32_t>(logical);
    }
  } else if (S_ISDIR(st.st_mode)) {
    problem = MountFailure(spec, HostErrorKind::Unopenable, EISDIR);
    return false;
  } else if (S_ISREG(st.st_mode)) {
    image.bytes = static_cast<uint64_t>(st.st_size);
  } else {
    problem = MountFailure(spec, HostErrorKind::NotImageOrDevice);
    problem.number = st.st_mode;
    return false;
  }
  if (image.bytes == 0) {
    problem = MountFailure(spec, HostErrorKind::ImageEmpty);
    return false;
  }
  return true;
}

std::vector<Partition> PartitionsOf(const OpenImage& image) {
  return ReadPartitionTable(image.fd.get(), image.bytes, image.sectorBytes);
}

std::string NumberList(const std::vector<Partition>& partitions) {
  std::string list;
  for (const Partition& p : partitions) {
    if (!list.empty()) list += ", ";
    list += std::to_string(p.number);
  }
  return list;
}

// Where the volume lies: its first byte, the bytes that belong to it, and
// what its boot sector holds.
struct Placement {
  uint64_t start = 0;
  uint64_t limit = 0;
  VolumeProbe probe;
};

bool PlaceAtOffset(const ImageDriveSpec& spec, const OpenImage& image, Placement& place, HostError& problem) {
  const uint64_t offset = *spec.offset;
  if (offset >= image.bytes) {
    problem = MountFailure(spec, HostErrorKind::OffsetBeyondEnd);
    problem.offset = offset;
    problem.limit = image.bytes;
    return false;
  }
  place.start = offset;
  place.limit = image.bytes - offset;
  place.probe = image.ProbeAt(offset);
  if (!IsMountable(place.probe, spec.fat32)) {
    problem = Holds(spec, place.probe);
    return false;
  }
  return true;
}

bool PlaceInPartition(const ImageDriveSpec& spec, const OpenImage& image, Placement& place, HostError& problem) {
  const std::vector<Partition> partitions = PartitionsOf(image);
  if (partitions.empty()) {
    problem = MountFailure(spec, HostErrorKind::NoPartitionTable);
    problem.partition = spec.partition;
    return false;
  }
  for (const Partition& p : partitions) {
    if (p.number != spec.partition) continue;
    if (p.extended) {
      problem = MountFailure(spec, HostErrorKind::ExtendedPartition);
      problem.partition = p.number;
      return false;
    }
    place.start = p.firstByte;
    place.limit = p.byteCount;
    place.probe = image.ProbeAt(p.firstByte);
    if (!IsMountable(place.probe, spec.fat32)) {
      problem = Holds(spec, place.probe, p.number);
      return false;
    }
    return true;
  }
  problem = MountFailure(spec, HostErrorKind::NoSuchPartition);
  problem.partition = spec.partition;
  problem.detail = NumberList(partitions);
  return false;
}

// The whole image when it is one volume; otherwise its first partition that
// holds a FAT12/FAT16 volume.
bool PlaceFirstFound(const ImageDriveSpec& spec, const OpenImage& image, Placement& place, HostError& problem) {
  place.start = 0;
  place.limit = image.bytes;
  place.probe = image.ProbeAt(0);
  if (IsMountable(place.probe, spec.fat32)) return true;
  if (place.probe.kind != VolumeKind::None) {
    problem = Holds(spec, place.probe);
    return false;
  }
  const std::vector<Partition> partitions = PartitionsOf(image);
  if (partitions.empty()) {
    problem = Holds(spec, place.probe);
    return false;
  }
  std::string seen;
  for (const Partition& p : partitions) {
    if (p.extended) continue;
    const VolumeProbe probe = image.ProbeAt(p.firstByte);
    if (IsMountable(probe, spec.fat32)) {
      place.start = p.firstByte;
      place.limit = p.byteCount;
      place.probe = probe;
      return true;
    }
    seen += (seen.empty() ? "" : "; ") + std::string("partition ") + std::to_string(p.number) +
            ": " + probe.found;
  }
  problem = MountFailure(spec, HostErrorKind::NoFatPartition);
  problem.detail = seen;
  return false;
}

// The volume serial number of an extended boot record (signature 29h at
// 26h, the number at 27h); 0 without one.
uint32_t SerialAt(const OpenImage& image, uint64_t start) {
  std::array<uint8_t, 512> sector{};
  if (!image.ReadAt(start, sector.data(), sector.size()) ||
      sector[boot::kExtendedSignature] != boot::kExtendedSignatureMark)
    return 0;
  return loadLe32(sector.data() + boot::kVolumeSerial);
}

}  // namespace

std::unique_ptr<Drive> MountImageDrive(const ImageDriveSpec& spec, HostReport& report, HostError& problem,
                                       const ImageRunSettings& run) {
  if (spec.offset && spec.partition != 0) {
    problem = MountFailure(spec, HostErrorKind::BothPlaces);
    return nullptr;
  }
  OpenImage image;
  if (!OpenTheImage(spec, image, problem)) return nullptr;
  Placement place;
  const bool placed = spec.offset          ? PlaceAtOffset(spec, image, place, problem)
                      : spec.partition != 0 ? PlaceInPartition(spec, image, place, problem)
                                            : PlaceFirstFound(spec, image, place, problem);
  if (!placed) {
    // A virtual disk in another format holds no volume where a raw one would.
    std::array<uint8_t, kVirtualDiskHeadBytes> head{};
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(image.bytes, head.size()));
    if (image.ReadAt(0, head.data(), bytes)) {
      const std::string format = VirtualDiskFormat(head.data(), bytes);
      if (!format.empty()) {
        problem = MountFailure(spec, HostErrorKind::VirtualDisk);
        problem.detail = format;
      }
    }
    return nullptr;
  }
  JournalTarget target;
  target.imagePath = spec.path;
  target.blockDevice = image.blockDevice;
  target.serial = place.probe.layout.fat32 ? place.probe.serial : SerialAt(image, place.start);
  target.imageBytes = image.bytes;
  if (!IdentifyImage(image.fd.get(), target.identity)) {
    problem = MountFailure(spec, HostErrorKind::Unopenable, errno);
    return nullptr;
  }
  HostError why;
  const Recovery recovery = RecoverHotJournal(image.fd.get(), target, !image.readOnly && !run.dryRun, report, why);
  if (recovery == Recovery::Refused || recovery == Recovery::Failed) {
    problem = why;
    return nullptr;
  }
  // Held for the whole run: no commit of another run writes the image while
  // this one may read it.
  if (!TakeReaderLock(image.fd.get(), kCommitWaitMs)) {
    problem = MountFailure(spec, HostErrorKind::OtherRunWriting);
    return nullptr;
  }
  const bool blockDevice = image.blockDevice;
  // A dry run writes only to the cache: an image it may only read serves it.
  const bool readOnly = image.readOnly && !run.dryRun;
  const std::string readOnlyWhy = image.readOnlyWhy;
  const uint64_t bytes = image.bytes;
  auto pager = std::make_shared<Pager>(
      RawImage(image.fd.Release(), place.start, place.limit, bytes, place.probe.layout, readOnly, spec.path),
      blockDevice);
  auto drive = std::make_unique<ImageDrive>(std::move(pager), spec.path);
  drive->SetRunEnd(run.dryRun, target, run.keepJournalAs, report);
  // A dry run already writes only to its cache.
  if (run.writesNothing && !run.dryRun) drive->PromiseNoWrites();
  if (recovery == Recovery::Kept) {
    // Said at once rather than at the first write: an image that changed
    // since its journal was written is often damaged too, and a run may end
    // for that before it writes. The journal in the way is what to deal
    // with first.
    drive->RefuseWrites();
    HostError refused = why;
    refused.kind = HostErrorKind::WritesRefused;
    refused.cause = why.kind;
    report.Tell(refused);
  } else if (readOnly) {
    drive->RefuseWritesToReadOnly(readOnlyWhy);
  }
  return drive;
}

ImageDrive::ImageDrive(std::shared_ptr<Pager> pager, const std::string& path)
    : pager_(std::move(pager)), files_(pager_), path_(path) {}

void ImageDrive::SetRunEnd(bool dryRun, const JournalTarget& target, std::optional<std::string> keepJournalAs,
                           HostReport& report) {
  report_ = &report;
  // Nothing of a dry run reaches the image: it needs no one's leave.
  if (dryRun) pager_->BeginRehearsal();
  target_ = target;
  keepJournalAs_ = std::move(keepJournalAs);
}

EntryKind ImageDrive::Lookup(const Components& path, uint16_t& attributes) {
  return files_.Lookup(path, attributes);
}

Components ImageDrive::CanonicalComponents(const Components& path) {
  return files_.Canonical(path);
}

bool ImageDrive::ShortComponents(const Components& path, Components& shortForm,
                                 uint16_t& error) {
  return files_.ShortForm(path, shortForm, error);
}

std::unique_ptr<HostFile> ImageDrive::Open(const Components& path, OpenMode mode,
                                           uint16_t& error) {
  return files_.Open(path, mode, error);
}

std::unique_ptr<HostFile> ImageDrive::Create(const Components&, uint16_t, uint16_t& error) {
  error = kAccessDenied;
  return nullptr;
}

// While the lock is exclusive no other writer changes the image, and the
// count made once serves until a write reaches the reserved sectors (where
// FAT32 keeps its FSInfo count) or the FAT; otherwise the count follows the
// disk as it is when asked.
uint32_t ImageDrive::FreeClusters() {
  if (!pager_->lock().exclusive()) {
    freeClusters_.reset();
    return FreeClustersToAnswer(*pager_);
  }
  if (!freeClusters_) freeClusters_ = FreeClustersToAnswer(*pager_);
  return *freeClusters_;
}

DiskFreeInfo ImageDrive::DiskFree() { return DiskFreeAnswer(pager_->layout(), FreeClusters()); }

bool ImageDrive::GetDpb(DriveParameterBlock& dpb) {
  dpb = DpbAnswer(pager_->layout(), FreeClusters());
  return true;
}

bool ImageDrive::ClassicFormTooSmall(const DiskTransfer& transfer, uint16_t& error) const {
  if (transfer.form != TransferForm::Classic) return false;
  if (pager_->layout().totalSectors <= kClassicFormSectors) return false;
  error = kErrorBadRequest;
  return true;
}

bool ImageDrive::Read(const DiskTransfer& transfer, uint16_t& error) {
  if (ClassicFormTooSmall(transfer, error)) return false;
  return pager_->ReadSectors(FirstSectorOf(transfer), transfer.sectorCount, transfer.buffer, error);
}

bool ImageDrive::Write(const DiskTransfer& transfer, uint16_t& error) {
  if (ClassicFormTooSmall(transfer, error)) return false;
  const uint64_t first = FirstSectorOf(transfer);
  const FatLayout& layout = pager_->layout();
  const uint64_t fatEnd = layout.reservedSectors + uint64_t{layout.sectorsPerFat} * layout.fatCount;
  if (first < fatEnd && pager_->writable()) freeClusters_.reset();
  return pager_->WriteSectors(first, transfer.sectorCount, transfer.buffer, error);
}

bool ImageDrive::EndsEarly(uint32_t& endsAt, uint32_t& volumeSectors) const {
  const uint64_t start = pager_->volumeStart();
  const uint64_t bytes = pager_->imageBytes() > start ? pager_->imageBytes() - start : 0;
  const uint64_t held = bytes / pager_->layout().bytesPerSector;
  // A volume outside a partition reaches to the image's end, which cuts its
  // sector limit there; inside one, the partition's size cuts it.
  volumeSectors = pager_->sectorLimit() > held ? pager_->sectorLimit() : pager_->layout().totalSectors;
  if (held >= volumeSectors) return false;
  endsAt = static_cast<uint32_t>(held);
  return true;
}

std::string ImageDrive::TakeWriteRefusal() {
  if (refusalTold_) return std::string();
  std::string reason;
  if (!pager_->refusal().empty()) {
    reason = pager_->refusal();
  } else if (!pager_->lock().exclusive()) {
    reason = pager_->lock().lastRefusal();
  }
  if (reason.empty()) return std::string();
  refusalTold_ = true;
  return "namekeep: not writing to " + path_ + ": " + reason;
}

std::string ImageDrive::DryRunSummary() {
  const size_t sectors = pager_->cache().size();
  const uint32_t directories = ChangedDirectories(*pager_);
  return "namekeep: dry run: " + std::to_string(directories) + (directories == 1 ? " directory" : " directories") +
         " (" + std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors") + ") would have been written to " +
         path_ + "; nothing was written";
}

bool ImageDrive::FinishWrites(RunEnd end, bool announceDrop, std::string& line) {
  line.clear();
  bool ok = true;
  if (end == RunEnd::Commit && pager_->rehearsal()) {
    line = DryRunSummary();
  } else if (end == RunEnd::Commit) {
    CommitPlan plan;
    plan.target = target_;
    plan.keepJournalAs = keepJournalAs_;
    const CommitOutcome outcome = pager_->Commit(plan);
    syncCount_ += outcome.imageSyncs;
    if (!outcome.ok && report_ != nullptr) report_->Tell(outcome.error);
    ok = outcome.ok;
  } else if (!pager_->cache().empty() && announceDrop) {
    line = "namekeep: nothing was written to " + path_;
  }
  // Whatever came before, the pager ends here: a commit that failed, a dry
  // run and a drop leave the image as it was.
  pager_->Drop();
  freeClusters_.reset();
  return ok;
}

// The pager follows the lock: while it is exclusive no other writer changes
// the image, and the image's bytes of recent reads may stand in for reading
// them again.
bool ImageDrive::Lock(uint8_t level, uint16_t, uint16_t& error) {
  const bool ok = pager_->Lock(level, error);
  if (!pager_->lock().exclusive()) freeClusters_.reset();
  return ok;
}

bool ImageDrive::Unlock(uint16_t& error) {
  const bool ok = pager_->Unlock(error);
  if (!pager_->lock().exclusive()) freeClusters_.reset();
  return ok;
}

}  // namespace nk::host
