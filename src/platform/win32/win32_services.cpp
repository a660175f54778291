// The Windows defaults behind the global-memory and process-services seams:
// the GlobalAlloc family, and the current directory, file attributes and
// module file name of the process.
#include <windows.h>

#include "platform/platform_services.h"

namespace tolvane::platform {

namespace {

// A handle that the GlobalAlloc family knows as a live block: a movable
// handle (also one whose block has no bytes) or the address of a fixed
// block. GlobalLock alone would hand back any address inside the process
// heap as if it were a fixed block; a live block of either kind has a size
// or is marked discarded.
bool liveBlock(HGLOBAL handle) {
  if (!handle) return false;
  UINT flags = GlobalFlags(handle);
  if (flags & GMEM_INVALID_HANDLE) return false;
  return GlobalSize(handle) != 0 || (flags & GMEM_DISCARDED) != 0;
}

class Win32GlobalMemory : public GlobalMemory {
 public:
  MemHandle alloc(size_t bytes) override {
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  }
  void* lock(MemHandle handle) override { return liveBlock(handle) ? GlobalLock(handle) : nullptr; }
  bool unlock(MemHandle handle) override { return liveBlock(handle) && GlobalUnlock(handle) != 0; }
  bool free(MemHandle handle) override {
    return liveBlock(handle) && GlobalFree(handle) == nullptr;
  }
  size_t size(MemHandle handle) override { return liveBlock(handle) ? GlobalSize(handle) : 0; }
};

// The result convention of the seam: the length without the NUL, or 0 with
// the empty text when the call failed or the text did not fit. `n` is what
// the Windows function returned.
uint32_t settle(DWORD n, char* buffer, uint32_t capacity) {
  if (n == 0 || n >= capacity) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

class Win32Process : public ProcessServices {
 public:
  uint32_t currentDirectory(char* buffer, uint32_t capacity) override {
    if (!buffer || capacity == 0) return 0;
    return settle(GetCurrentDirectoryA(capacity, buffer), buffer, capacity);
  }

  bool pathExists(const char* path) override {
    return path && *path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  }

  // The file of the module that holds this code: tolvane.dll, or the program
  // the library's code is linked into.
  uint32_t libraryPath(char* buffer, uint32_t capacity) override {
    if (!buffer || capacity == 0) return 0;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&defaultProcessServices), &module)) {
      buffer[0] = '\0';
      return 0;
    }
    // A path that fills the buffer was cut short.
    return settle(GetModuleFileNameA(module, buffer, capacity), buffer, capacity);
  }

  char pathSeparator() const override { return '\\'; }
};

}  // namespace

GlobalMemory& defaultGlobalMemory() {
  static Win32GlobalMemory* memory = new Win32GlobalMemory;
  return *memory;
}

ProcessServices& defaultProcessServices() {
  static Win32Process* services = new Win32Process;
  return *services;
}

}  // namespace tolvane::platform
