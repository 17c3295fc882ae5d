#pragma once

namespace nk {

void RunRestore();

}  // namespace nk
