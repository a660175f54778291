// Failure reporting and the result check of the fuzz targets.
#include "fuzz_support.h"

#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstdlib>

namespace tolvane::fuzz {

namespace {
void printAndAbort(const std::string& what) {
  std::fprintf(stderr, "broken promise: %s\n", what.c_str());
  std::abort();
}
// Never null, since setFailureHandler swaps null for the default, so fail calls it unchecked.
FailureHandler g_handler = &printAndAbort;
}  // namespace

// Returns to the failed check when the installed handler returns; the target then runs on.
void fail(const std::string& what) {
  g_handler(what);
}

// Hands back the previous handler so that a caller can restore it afterwards.
FailureHandler setFailureHandler(FailureHandler handler) {
  FailureHandler old = g_handler;
  g_handler = handler ? handler : &printAndAbort;
  return old;
}

bool knownResult(int32_t rc) {
  if (rc >= 0) return true;
  // The codes are listed singly because their numbering has gaps: -1007 and -1014 fall to the
  // default and count as unknown.
  switch (rc) {
    case TVERR_INDEX_RANGE:
    case TVERR_DELETE_FAILED:
    case TVERR_NOT_FOUND:
    case TVERR_NO_MEMORY:
    case TVERR_ALREADY_EXISTS:
    case TVERR_KEY_OPEN_FAILED:
    case TVERR_WRITE_FAILED:
    case TVERR_BAD_HANDLE:
    case TVERR_BUFFER_TOO_SMALL:
    case TVERR_VALUE_MISSING:
    case TVERR_BAD_CREATOR:
    case TVERR_NULL_ARGUMENT:
    case TVERR_BAD_BACKUP_KIND:
    case TVERR_BAD_PORT_KIND:
    case TVERR_UNSUPPORTED:
      return true;
    default:
      return false;
  }
}

}  // namespace tolvane::fuzz
