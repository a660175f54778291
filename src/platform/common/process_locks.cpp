// The process-wide locks, made in static storage and never destroyed, so
// that they outlive every object that may still take them at unload.
#include "platform/process_locks.h"

#include <new>

namespace tolvane::platform {

std::mutex& callGate() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* m = new (storage) std::mutex;
  return *m;
}

std::mutex& registryGuard() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* m = new (storage) std::mutex;
  return *m;
}

}  // namespace tolvane::platform
