// The global-memory functions exported on Linux with their usual names, for
// callers that build or free information blocks.
#include <tolvane/tolvane.h>

#include "platform/global_memory.h"

using tolvane::platform::globalMemory;

extern "C" {

TVEXPORT TvMemHandle TVAPI GlobalAlloc(unsigned int /*flags*/, size_t bytes) {
  return globalMemory().alloc(bytes);
}

TVEXPORT void* TVAPI GlobalLock(TvMemHandle handle) {
  return globalMemory().lock(handle);
}

TVEXPORT int TVAPI GlobalUnlock(TvMemHandle handle) {
  return globalMemory().unlock(handle) ? 1 : 0;
}

TVEXPORT TvMemHandle TVAPI GlobalFree(TvMemHandle handle) {
  return globalMemory().free(handle) ? nullptr : handle;
}

TVEXPORT size_t TVAPI GlobalSize(TvMemHandle handle) {
  return globalMemory().size(handle);
}

}  // extern "C"
