// The shared library loaded by its file, as a program loads it (POSIX): a
// copy of its own, separate from the code linked into the test program, and
// unloaded again when the object goes.
#pragma once

#include <dlfcn.h>

namespace tolvane::test {

class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(dlopen(TOLVANE_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() {
    if (handle_) dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  bool ok() const { return handle_ != nullptr; }
  // The export of that name, as a function pointer of type F; null if absent.
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

}  // namespace tolvane::test
