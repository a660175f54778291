// Linux defaults behind the seams: the handle-table global memory and the
// POSIX process services.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/common/handle_memory.h"
#include "platform/platform_services.h"

namespace tolvane::platform {

namespace {

uint32_t copyOut(const char* text, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return 0;
  size_t len = text ? std::strlen(text) : 0;
  if (!text || len + 1 > capacity) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text, len + 1);
  return static_cast<uint32_t>(len);
}

// True when the object loaded at `base` is the main program: its program
// headers are the ones the kernel handed the process.
bool inMainProgram(const void* base) {
  if (!base) return false;
  const auto* header = static_cast<const ElfW(Ehdr)*>(base);
  return reinterpret_cast<uintptr_t>(base) + header->e_phoff == getauxval(AT_PHDR);
}

class PosixProcess : public ProcessServices {
 public:
  uint32_t currentDirectory(char* buffer, uint32_t capacity) override {
    if (!buffer || capacity == 0) return 0;
    if (!getcwd(buffer, capacity)) {
      buffer[0] = '\0';
      return 0;
    }
    return static_cast<uint32_t>(std::strlen(buffer));
  }

  bool pathExists(const char* path) override {
    struct stat st;
    return path && *path && stat(path, &st) == 0;
  }

  uint32_t libraryPath(char* buffer, uint32_t capacity) override {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&defaultProcessServices), &info) == 0 || !info.dli_fname)
      return copyOut(nullptr, buffer, capacity);
    // Linked into a program rather than loaded: dli_fname is only the name
    // the program was started by, so the program's own file stands instead.
    if (inMainProgram(info.dli_fbase)) {
      char* self = realpath("/proc/self/exe", nullptr);
      const uint32_t n = copyOut(self, buffer, capacity);
      std::free(self);
      return n;
    }
    // dli_fname is the path the library was loaded by; make it absolute.
    if (info.dli_fname[0] == '/') return copyOut(info.dli_fname, buffer, capacity);
    char* full = realpath(info.dli_fname, nullptr);
    uint32_t n = copyOut(full, buffer, capacity);
    std::free(full);
    return n;
  }

  char pathSeparator() const override { return '/'; }
};

}  // namespace

GlobalMemory& defaultGlobalMemory() {
  return handleTableMemory();
}

// In the library's static storage and never destroyed: usable at any point
// of the unload, and nothing left on the heap by a load.
ProcessServices& defaultProcessServices() {
  alignas(PosixProcess) static unsigned char storage[sizeof(PosixProcess)];
  static PosixProcess* services = new (storage) PosixProcess;
  return *services;
}

}  // namespace tolvane::platform
