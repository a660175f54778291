// The check of a file's name before it is written whole.
#include "file_targets.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace tolvane::tool {

// Judges a name by what stat finds there, following links, and throws unless the name is free or
// holds a regular file that `force` gives up.
void refuseToReplace(const std::string& file, bool force) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    // A link that leads nowhere also ends here.
    if (errno == ENOENT) return;
    throw ToolError("cannot write " + file + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode))
    throw ToolError(file + " is a folder, not a regular file; name a file to write");
  if (!S_ISREG(st.st_mode)) throw ToolError(file + " is not a regular file; name a file to write");
  if (!force) throw ToolError(file + " exists (give --force to replace it)");
}

}  // namespace tolvane::tool
