// The registry substitution of tests, benchmarks and fuzz targets: a
// registry of the caller's own in place of the process's default. Never
// linked into the shipped library or the tool, whose units name the
// registry they run on instead (registry::runAtomicOn).
#include <mutex>

#include "platform/common/registry_slot.h"
#include "platform/process_locks.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

Registry* substituteRegistry(Registry* replacement) {
  std::lock_guard<std::mutex> lock(registryGuard());
  return detail::substituteSlot().exchange(replacement, std::memory_order_acq_rel);
}

}  // namespace tolvane::platform
