// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets over volumes share: mounting any bytes as a drive
// of the fake DOS, the fixed image and backup file they run against, the
// backup and restore runs, and the guard that says whether a run changed a
// byte it had no right to change.
//
// The guard reads the image before the run with its own small walker (the
// layout as the program derives it, FAT copy 1, the tree from the root) and
// allows changes only in the FAT area, the root area and the clusters that
// were directory clusters or free before and belong to no file; and in the
// FAT, no entry of a cluster that was in use by anything but a directory may
// change in any copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_dos.h"

namespace nk::fuzz {

// A fake DOS ready for one run, made anew now and then: its open handles
// from runs that ended fatally are dropped with it. Valid until the next call.
nk::test::FakeDos& FreshDos();

// Readies a fake DOS for one run: an empty arena, drive C: holding `image` (with the
// disk-free answer and DPB that DOS would build, none when the boot sector
// gives no layout), the host drive H: current, the program values reset.
void PrepareRun(nk::test::FakeDos& dos, const std::vector<uint8_t>& image);

// Runs a backup of C:\ into H:\BACKUP.LFN, or a restore of C:\ from it;
// the exit code, or -1 when the run returned.
int RunBackupOnce(nk::test::FakeDos& dos);
int RunRestoreOnce(nk::test::FakeDos& dos, const std::vector<uint8_t>& backupFile);
// Runs a rescue of C:\ (the whole volume's evidence, the names put back),
// with the whole-volume check first or, as a dry run goes, without it.
int RunRescueOnce(nk::test::FakeDos& dos, bool checkVolume = true);

// The sound image with 8.3 names only that the backup-file target restores
// onto, and the backup of the same tree with its long names.
const std::vector<uint8_t>& FixedImage();
const std::vector<uint8_t>& FixedBackupFile();

// Empty when `after` differs from `before` only where a restore may write;
// otherwise what changed where it must not.
std::string GuardViolation(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

// Empty when every long-name slot in the directories of `image` belongs to
// a sound group: sequence N..1 with the last-slot bit on the first, type 0,
// cluster field 0, the checksum of the short entry after it.
std::string UnsoundSlots(const std::vector<uint8_t>& image);

}  // namespace nk::fuzz
