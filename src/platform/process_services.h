// The process-services seam: the current directory, whether a path exists,
// and the path of the library's own file. On Windows these are
// GetCurrentDirectoryA, GetFileAttributesA and GetModuleFileNameA of the
// library's module; elsewhere the POSIX equivalents. Tests substitute them.
#pragma once

#include <cstdint>

namespace tolvane::platform {

class ProcessServices {
 public:
  virtual ~ProcessServices() = default;
  // Writes the current directory and its NUL into buffer (capacity bytes).
  // Returns the length without the NUL; 0 on failure or when it does not fit
  // (the buffer then holds the empty text when capacity > 0).
  virtual uint32_t currentDirectory(char* buffer, uint32_t capacity) = 0;
  // True when the path names an existing file or directory.
  virtual bool pathExists(const char* path) = 0;
  // Writes the full path of the library's own file, as above.
  virtual uint32_t libraryPath(char* buffer, uint32_t capacity) = 0;
  // The separator between a directory and a file name on this platform.
  virtual char pathSeparator() const = 0;
};

ProcessServices& processServices();
ProcessServices* substituteProcessServices(ProcessServices* replacement);

}  // namespace tolvane::platform
