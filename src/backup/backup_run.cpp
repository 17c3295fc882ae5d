#include "backup/backup_run.h"

namespace nk {

// Not built yet.
void RunBackup() {}

}  // namespace nk
