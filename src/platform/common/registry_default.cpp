// The process's registry: made on first use from the platform's default,
// replaceable by tests, released when the library unloads.
#include <memory>
#include <mutex>
#include <new>

#include "platform/platform_defaults.h"
#include "platform/process_locks.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

namespace {
// The library's own unload releases the default, whatever order other
// objects are destroyed in.
std::mutex& guard() {
  return registryGuard();
}
Registry* g_default = nullptr;
Registry* g_substitute = nullptr;
}  // namespace

Registry& registry() {
  std::lock_guard<std::mutex> lock(guard());
  if (g_substitute) return *g_substitute;
  if (!g_default) g_default = makeDefaultRegistry().release();
  return *g_default;
}

Registry* substituteRegistry(Registry* replacement) {
  std::lock_guard<std::mutex> lock(guard());
  Registry* old = g_substitute;
  g_substitute = replacement;
  return old;
}

void releaseDefaultRegistry() {
  std::lock_guard<std::mutex> lock(guard());
  delete g_default;
  g_default = nullptr;
}

}  // namespace tolvane::platform
