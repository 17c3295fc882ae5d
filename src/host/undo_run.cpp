#include "host/undo_run.h"

namespace nk::host {

int RunUndo(const HostOptions& options, std::string& problem) {
  (void)options;
  problem = "undo is not available";
  return 99;
}

}  // namespace nk::host
