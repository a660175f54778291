// The process's registry: made on first use from the platform's default,
// replaceable by tests (registry_substitute.cpp), released when the library
// unloads.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "platform/common/registry_slot.h"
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
// Set only under the guard; read without it once set, so that a call
// finds its registry without taking a second lock.
std::atomic<Registry*> g_default{nullptr};
std::atomic<Registry*> g_substitute{nullptr};
}  // namespace

std::atomic<Registry*>& detail::substituteSlot() {
  return g_substitute;
}

Registry& registry() {
  if (Registry* s = g_substitute.load(std::memory_order_acquire)) return *s;
  if (Registry* d = g_default.load(std::memory_order_acquire)) return *d;
  std::lock_guard<std::mutex> lock(guard());
  if (Registry* s = g_substitute.load(std::memory_order_acquire)) return *s;
  if (!g_default.load(std::memory_order_relaxed))
    g_default.store(makeDefaultRegistry().release(), std::memory_order_release);
  return *g_default.load(std::memory_order_relaxed);
}

void releaseDefaultRegistry() {
  std::lock_guard<std::mutex> lock(guard());
  delete g_default.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace tolvane::platform
