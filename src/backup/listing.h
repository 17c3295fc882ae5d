#pragma once

namespace nk {

void RunListing();

}  // namespace nk
