// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the image drive tests: mounting, raw bytes of an image file,
// hand-written partition tables, transfers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "host/image/image_drive.h"
#include "recorded_report.h"

namespace nk::test {

// What the drives that the helpers mount tell while a test runs.
inline RecordedReport& MountReport() {
  static RecordedReport report;
  return report;
}

// The mounted drive, or null with the problem reported as a test failure.
inline std::unique_ptr<host::ImageDrive> MountImage(const host::ImageDriveSpec& spec) {
  host::HostError problem;
  std::unique_ptr<host::Drive> drive = host::MountImageDrive(spec, MountReport(), problem);
  EXPECT_TRUE(drive) << host::HostErrorText(problem);
  if (!drive) return nullptr;
  EXPECT_TRUE(drive->IsImage());
  return std::unique_ptr<host::ImageDrive>(dynamic_cast<host::ImageDrive*>(drive.release()));
}

inline std::unique_ptr<host::ImageDrive> MountImage(const std::string& path) {
  host::ImageDriveSpec spec;
  spec.path = path;
  return MountImage(spec);
}

// The problem of a mount that must fail (empty when it mounted).
inline std::string MountProblem(const host::ImageDriveSpec& spec) {
  host::HostError problem;
  std::unique_ptr<host::Drive> drive = host::MountImageDrive(spec, MountReport(), problem);
  return drive ? std::string() : host::HostErrorText(problem);
}

inline std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t at, size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::vector<uint8_t> bytes(count, 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Overwrites bytes of an existing file (or makes it longer).
inline void WriteImageBytes(const std::string& path, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) {
    std::ofstream create(path, std::ios::binary);
    create.close();
    out.open(path, std::ios::binary | std::ios::in | std::ios::out);
  }
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// One slot of a partition table; type 0 leaves the slot empty.
struct TableEntry {
  uint8_t type = 0;
  uint32_t first = 0;  // in 512-byte sectors, from the record's base
  uint32_t count = 0;
  uint8_t status = 0x00;
};

// A master or extended boot record: four slots and the signature.
inline std::vector<uint8_t> TableSector(const std::vector<TableEntry>& entries) {
  std::vector<uint8_t> sector(512, 0);
  for (size_t slot = 0; slot < entries.size() && slot < 4; ++slot) {
    uint8_t* e = sector.data() + 446 + slot * 16;
    const TableEntry& t = entries[slot];
    e[0] = t.status;
    e[4] = t.type;
    for (int i = 0; i < 4; ++i) {
      e[8 + i] = static_cast<uint8_t>(t.first >> (8 * i));
      e[12 + i] = static_cast<uint8_t>(t.count >> (8 * i));
    }
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// A sparse file of `sectors` 512-byte sectors, all zero.
inline void MakeZeroFile(const std::string& path, uint64_t sectors) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (sectors > 0) {
    out.seekp(static_cast<std::streamoff>(sectors * 512 - 1));
    out.put('\0');
  }
  ASSERT_TRUE(out.good()) << path;
}

// mkfs.fat of a volume of `kilobytes` at sector `start` of an existing file,
// with `sectorsPerCluster` (0: mkfs.fat's choice).
inline void FormatAt(const std::string& path, uint32_t start, int fatBits, uint32_t kilobytes,
                     int sectorsPerCluster = 0) {
  std::vector<std::string> args = {"-F", std::to_string(fatBits), "--offset",
                                   std::to_string(start)};
  if (sectorsPerCluster > 0) {
    args.push_back("-s");
    args.push_back(std::to_string(sectorsPerCluster));
  }
  args.push_back(path);
  args.push_back(std::to_string(kilobytes));
  const CommandResult run = MkfsFat(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
}

inline DiskTransfer Transfer(uint32_t first, uint16_t count, uint8_t* buffer,
                             TransferForm form = TransferForm::Packet) {
  DiskTransfer t;
  t.drive = 2;
  t.form = form;
  t.firstSector = first;
  t.sectorCount = count;
  t.buffer = buffer;
  return t;
}

}  // namespace nk::test
