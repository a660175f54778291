// The real registry for the tests on Windows (win32_native_registry.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/registry_env.h"

namespace tolvane::test {

// The default registry over HKEY_CURRENT_USER, with the whole
// Software\Tarvenco tree deleted first. Throws when it cannot be cleared.
std::unique_ptr<platform::Registry> makeNativeRegistryForTest();

// A full export of the key at `path` below HKEY_CURRENT_USER ("" for the
// whole of it) read straight from the registry, not through the seam: every
// key with its exact name, every value with its exact name, type and bytes,
// both in the registry's own order. Two exports are equal exactly when the
// trees are. "(missing)" when the key does not exist.
std::string nativeExport(const std::string& path);

}  // namespace tolvane::test
