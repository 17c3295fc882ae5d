// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/dos/memory_region.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace nk::host {

namespace {

// Reserves address space with anonymous private mappings, either at an exact size or by halving
// until one is granted. Map turns a refusal into null, and each region the two factories return
// owns its mapping until it is destroyed.
uint8_t* Map(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

// Both factories construct a region only after a successful mapping, so there is no null base to
// test for.
MemoryRegion::~MemoryRegion() { ::munmap(base_, size_); }

std::unique_ptr<MemoryRegion> MemoryRegion::Reserve(size_t bytes, std::string& problem) {
  uint8_t* base = Map(bytes);
  if (base == nullptr) {
    problem = "cannot reserve " + std::to_string(bytes / 1024) + " KB of memory: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<MemoryRegion>(new MemoryRegion(base, bytes));
}

std::unique_ptr<MemoryRegion> MemoryRegion::ReserveLargest(std::string& problem) {
  constexpr size_t kFloor = 1024 * 1024;
  // The first tries are 2147482624 and 1073741312 bytes; the first success ends the search.
  for (size_t bytes = static_cast<size_t>(kMaxMemoryKb) * 1024; bytes >= kFloor; bytes /= 2) {
    if (uint8_t* base = Map(bytes)) return std::unique_ptr<MemoryRegion>(new MemoryRegion(base, bytes));
  }
  problem = std::string("cannot reserve memory for the program: ") + std::strerror(errno);
  return nullptr;
}

}  // namespace nk::host
