// The real registry for the tests on Windows: the product's keys under
// HKEY_CURRENT_USER (the whole Software\Tarvenco tree) are deleted first, so
// that every test starts on an empty product. Run the tests in a Wine prefix
// or a test account of their own: the current user's product settings are
// lost.
#include "support/win32_native_registry.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/platform_defaults.h"
#include "platform/win32/undo_log.h"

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

namespace {

void exportKey(HKEY key, const std::string& path, std::string* out) {
  *out += "[" + path + "]\n";
  std::vector<platform::win32::StoredValue> values;
  const long rc = platform::win32::readValues(key, &values);
  if (rc != ERROR_SUCCESS) *out += "  (values unreadable: " + std::to_string(rc) + ")\n";
  for (const auto& v : values) {
    *out += "  \"" + v.name + "\" type " + std::to_string(v.type) + " =";
    for (unsigned char c : v.data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", c);
      *out += hex;
    }
    *out += "\n";
  }
  for (DWORD i = 0;; ++i) {
    char name[MAX_PATH * 2];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    const std::string child(name, length);
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      *out += "[" + path + "\\" + child + "] (unreadable)\n";
      continue;
    }
    exportKey(sub, path.empty() ? child : path + "\\" + child, out);
    RegCloseKey(sub);
  }
}

}  // namespace

std::string nativeExport(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "(missing)";
  std::string out;
  exportKey(key, path, &out);
  RegCloseKey(key);
  return out;
}

}  // namespace tolvane::test
