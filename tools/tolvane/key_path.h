// Key paths as users write them on the command line.
#pragma once

#include <string>

namespace tolvane::tool {

// A key path relative to the current user's root, from one as the user may
// write it: relative already, or starting with HKEY_CURRENT_USER or HKCU;
// surrounding backslashes and brackets are dropped.
std::string relativeKeyPath(std::string path);

// "HKEY_CURRENT_USER\<path>" ("HKEY_CURRENT_USER" for the root itself).
std::string fullKeyPath(const std::string& path);

}  // namespace tolvane::tool
