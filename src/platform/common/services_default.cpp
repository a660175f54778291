// The global-memory and process-services seams: the platform's default,
// replaceable by tests.
#include <atomic>

#include "platform/global_memory.h"
#include "platform/platform_services.h"
#include "platform/process_services.h"

namespace tolvane::platform {

namespace {
// Null selects the platform's default. The slots don't own what they point to, so a substitute
// must outlive its last use.
std::atomic<GlobalMemory*> g_memory{nullptr};
std::atomic<ProcessServices*> g_process{nullptr};
}  // namespace

GlobalMemory& globalMemory() {
  // Loaded once, so a swap between the test and the dereference cannot yield null.
  GlobalMemory* m = g_memory.load(std::memory_order_acquire);
  return m ? *m : defaultGlobalMemory();
}

GlobalMemory* substituteGlobalMemory(GlobalMemory* replacement) {
  // Null comes back if the default was in use; passing the result in again undoes the swap.
  return g_memory.exchange(replacement, std::memory_order_acq_rel);
}

ProcessServices& processServices() {
  ProcessServices* p = g_process.load(std::memory_order_acquire);
  return p ? *p : defaultProcessServices();
}

ProcessServices* substituteProcessServices(ProcessServices* replacement) {
  // The release half publishes the replacement's construction to the acquire load in
  // processServices().
  return g_process.exchange(replacement, std::memory_order_acq_rel);
}

}  // namespace tolvane::platform
