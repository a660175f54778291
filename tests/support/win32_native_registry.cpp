// The real registry for the tests on Windows: the product's keys under
// HKEY_CURRENT_USER (the whole Software\Tarvenco tree) are deleted first, so
// that every test starts on an empty product. Run the tests in a Wine prefix
// or a test account of their own: the current user's product settings are
// lost.
#include "support/win32_native_registry.h"

#include <windows.h>

#include <stdexcept>

#include "platform/platform_defaults.h"

namespace tolvane::test {

std::unique_ptr<platform::Registry> makeNativeRegistryForTest() {
  long rc = RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
  HKEY left = nullptr;
  if ((rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) ||
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco", 0, KEY_READ, &left) !=
          ERROR_FILE_NOT_FOUND) {
    if (left) RegCloseKey(left);
    throw std::runtime_error("cannot clear HKEY_CURRENT_USER\\Software\\Tarvenco");
  }
  return platform::makeDefaultRegistry();
}

}  // namespace tolvane::test
