#include "backup/listing.h"

namespace nk {

// Not built yet.
void RunListing() {}

}  // namespace nk
