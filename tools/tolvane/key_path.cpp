// Key paths from the command line.
#include "key_path.h"

#include <strings.h>

#include <cstring>

namespace tolvane::tool {

// Strips a typed key path down to the form relative to the root, and puts the root back in front.
// Brackets must go first, or the root would not be at the start: [hkcu\Software\X] becomes
// Software\X.
std::string relativeKeyPath(std::string path) {
  if (path.size() >= 2 && path.front() == '[' && path.back() == ']') {
    path = path.substr(1, path.size() - 2);
  }
  for (const char* root : {"HKEY_CURRENT_USER", "HKCU"}) {
    const size_t n = std::strlen(root);
    // The root must be a whole name, so HKCUX\A stays as it is.
    if (path.size() >= n && strncasecmp(path.c_str(), root, n) == 0 &&
        (path.size() == n || path[n] == '\\')) {
      path.erase(0, n);
      break;
    }
  }
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::string fullKeyPath(const std::string& path) {
  return "HKEY_CURRENT_USER" + (path.empty() ? "" : "\\" + path);
}

}  // namespace tolvane::tool
