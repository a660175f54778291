// Private temporary folders for the administration steps.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "admin/hive_admin.h"

namespace tolvane::admin {

// Makes a uniquely named temporary folder and deletes it with its contents on destruction. path_
// is set only after mkdtemp succeeds, so a failed make leaves nothing to delete. The error_code
// form ignores deletion errors instead of throwing from a destructor.
ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Status ScratchFolder::make(const char* prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // mkdtemp replaces the six X in place, so the pattern must be a writable string ending in them.
  std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / prefix).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data()))
    return Status::failed(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  path_ = pattern;
  return {};
}

}  // namespace tolvane::admin
