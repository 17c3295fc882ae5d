// The DOS error codes that the emulated machine's file and path services
// answer with.
#pragma once

#include <cstdint>

namespace nk::host {

constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kSeekError = 0x19;
constexpr uint16_t kWriteFault = 0x1D;
constexpr uint16_t kReadFault = 0x1E;
// INT 25h/26h on a drive that holds no volume DOS can reach: unknown unit.
constexpr uint16_t kUnknownUnit = 0x0201;

}  // namespace nk::host
