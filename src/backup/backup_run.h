#pragma once

namespace nk {

void RunBackup();

}  // namespace nk
