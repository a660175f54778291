// The current directory and the library's directory for the default
// restore, fetched through the process-services seam.
#include "defaults/process_paths.h"

#include <cstdint>
#include <cstring>

#include "defaults/default_tables.h"

namespace tolvane::defaults {

namespace {

using Fetch = uint32_t (platform::ProcessServices::*)(char*, uint32_t);

// Calls one service into a buffer of its own. Whatever the service leaves
// behind, only a NUL-terminated text whose length it reported is taken.
std::string fetch(platform::ProcessServices& services, Fetch fn) {
  char buffer[kServicePathBuffer] = {};
  const uint32_t length = (services.*fn)(buffer, kServicePathBuffer);
  if (length == 0 || length >= kServicePathBuffer) return {};
  if (strnlen(buffer, kServicePathBuffer) != length) return {};
  return std::string(buffer, length);
}

}  // namespace

std::string fetchCurrentDirectory(platform::ProcessServices& services) {
  return fetch(services, &platform::ProcessServices::currentDirectory);
}

std::string fetchLibraryFile(platform::ProcessServices& services) {
  return fetch(services, &platform::ProcessServices::libraryPath);
}

std::string besideLibrary(std::string_view libraryFile, char separator, std::string_view program) {
  const size_t cut = libraryFile.rfind(separator);
  if (cut == std::string_view::npos) return std::string(program);
  std::string path(libraryFile.substr(0, cut + 1));  // the directory and its separator
  path.append(program);
  return path;
}

}  // namespace tolvane::defaults
