// The process's registry: made on first use from the platform's default,
// replaceable by tests, released when the library unloads.
#include <memory>
#include <mutex>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"

namespace tolvane::platform {

namespace {
std::mutex g_mutex;
std::unique_ptr<Registry> g_default;
Registry* g_substitute = nullptr;
}  // namespace

Registry& registry() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_substitute) return *g_substitute;
  if (!g_default) g_default = makeDefaultRegistry();
  return *g_default;
}

Registry* substituteRegistry(Registry* replacement) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry* old = g_substitute;
  g_substitute = replacement;
  return old;
}

void releaseDefaultRegistry() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_default.reset();
}

}  // namespace tolvane::platform
