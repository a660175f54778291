// The real registry for the tests on Windows (win32_native_registry.cpp).
#pragma once

#include <memory>

#include "platform/registry_env.h"

namespace tolvane::test {

// The default registry over HKEY_CURRENT_USER, with the whole
// Software\Tarvenco tree deleted first. Throws when it cannot be cleared.
std::unique_ptr<platform::Registry> makeNativeRegistryForTest();

}  // namespace tolvane::test
