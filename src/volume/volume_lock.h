// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS 7 volume lock on the drive of the starting directory. Level 0 is
// an exclusive lock taken on its own; levels 1, 2 and 3 form a ladder that is
// climbed and left one level at a time. LockLevel (in ProgramValues) is -1
// while no lock is held, otherwise the level last reached.
#pragma once

#include <cstdint>

namespace nk {

// Moves the lock from LockLevel to the requested level (-1 releases it), one
// lock or unlock call per step, each lock call with the given permissions.
// Holding level 0 satisfies every request for levels 1 to 3 without a call.
// True when the requested state is reached; at the first refused call the
// answer is false, LastDosError holds the refusal and LockLevel stays as it
// was (the levels taken before the refusal stay held). A level outside -1
// to 3 ends the program with exit code 0 after "Invalid lock level request!".
//
// Without the DOS 7 kernel no call is made, LockLevel is not touched and the
// answer is false: the run goes on without a lock, and the driver's warning
// that the drive could not be locked is then the truth.
bool SetLockLevel(int16_t level, char driveLetter, uint16_t permissions);

// One lock call (IOCTL 440Dh, 084Ah) and one unlock call (086Ah); drive 1 is
// A:. Both set LastDosError: 0 on success, the service's error word otherwise.
bool LockVolume(uint8_t level, uint8_t drive, uint16_t permissions);
bool UnlockVolume(uint8_t drive);

}  // namespace nk
