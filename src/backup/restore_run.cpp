#include "backup/restore_run.h"

namespace nk {

// Not built yet.
void RunRestore() {}

}  // namespace nk
