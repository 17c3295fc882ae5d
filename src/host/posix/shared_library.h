// SPDX-License-Identifier: GPL-3.0-or-later
// A shared library of the system, loaded at its first use instead of at the
// program's start. The dynamic linker maps every library the program names
// and binds its symbols before main runs, whether the run needs it or not:
// for a run over a small image that took a sizeable part of its time. A
// library loaded here is the system's own copy (found by its soname, as the
// dynamic linker finds the ones the program names) and stays loaded until
// the program ends: a later load of it finds the same copy at once.
#pragma once

#include <string>

namespace nk::host {

class SharedLibrary {
 public:
  // Loads `soname` ("libblkid.so.1"); `problem()` says why when it cannot.
  explicit SharedLibrary(const char* soname);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why the library or a symbol of it could not be had; empty when nothing
  // failed.
  const std::string& problem() const { return problem_; }

  // The address of `name` in the library, as a pointer of the caller's
  // type; null (and a problem) when the library is not loaded or lacks it.
  template <class Function>
  bool Find(const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(Address(name));
    return function != nullptr;
  }

 private:
  void* Address(const char* name);

  void* handle_ = nullptr;
  std::string soname_;
  std::string problem_;
};

}  // namespace nk::host
