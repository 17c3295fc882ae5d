// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS error codes that the emulated machine's file, path and absolute
// disk services answer with.
#pragma once

#include <cstdint>

namespace nk::host {

constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kSeekError = 0x19;
constexpr uint16_t kWriteFault = 0x1D;
constexpr uint16_t kReadFault = 0x1E;

// Error words of the absolute disk services (INT 25h/26h). A drive that
// holds no volume DOS can reach answers with unknown unit.
constexpr uint16_t kUnknownUnit = 0x0201;
constexpr uint16_t kErrorBadRequest = 0x0207;  // sector number does not fit the classic form
constexpr uint16_t kErrorSectorNotFound = 0x0408;
constexpr uint16_t kErrorWriteProtect = 0x0300;
constexpr uint16_t kErrorGeneralFailure = 0x200C;

}  // namespace nk::host
