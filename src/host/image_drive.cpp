/*
 * Refuses every image drive: the caller gets null and a problem text.
 */
#include "host/image_drive.h"

namespace nk::host {

std::unique_ptr<Drive> MountImageDrive(const ImageDriveSpec& spec, std::string& problem) {
  problem = spec.path + ": image drives are not supported yet";
  return nullptr;
}

}  // namespace nk::host
