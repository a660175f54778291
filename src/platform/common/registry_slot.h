// The process's substitute registry, shared by the registry lookup
// (registry_default.cpp, in the library) and the substitution of the tests
// (registry_substitute.cpp, linked into tests, benchmarks and fuzz targets
// only). Null while the default is in use. Written under registryGuard().
#pragma once

#include <atomic>

#include "platform/registry_env.h"

namespace tolvane::platform::detail {

std::atomic<Registry*>& substituteSlot();

}  // namespace tolvane::platform::detail
