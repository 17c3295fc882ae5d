// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/posix/shared_library.h"

#include <dlfcn.h>

namespace nk::host {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  // Bound at once, so that a symbol it lacks shows here and not as a crash
  // in the middle of a run; never unloaded, as the libraries the program
  // names are not.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    problem_ = soname_ + " cannot be loaded" + (why != nullptr ? std::string(": ") + why : std::string());
  }
}

// The library stays mapped (RTLD_NODELETE): the functions found in it stay
// valid.
SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Address(const char* name) {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr && problem_.empty()) problem_ = soname_ + " has no " + name;
  return address;
}

}  // namespace nk::host
