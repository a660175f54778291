// Fresh registries of every kind for the tests.
#include "support/registry_fixture.h"

#include <cstring>

#include "platform/memory/memory_registry.h"
#if !defined(_WIN32)
#include "platform/hive/sqlite_hive.h"
#endif

namespace tolvane::test {

// Builds a registry of the requested kind and drives it for the fixture. The kinds listed here
// become test parameters, and SetUp turns the current one into a registry and substitutes it for
// the platform's. The helpers then work directly on that registry, each closing the key it opened,
// with text and number writes both going through putBytesAt. TearDown puts the earlier registry
// back.
std::vector<RegistryKind> registryKinds() {
#if defined(_WIN32)
  return {RegistryKind::kMemory, RegistryKind::kNative};
#else
  return {RegistryKind::kMemory, RegistryKind::kHive};
#endif
}

std::string registryKindName(const testing::TestParamInfo<RegistryKind>& info) {
  switch (info.param) {
    case RegistryKind::kMemory:
      return "Memory";
    case RegistryKind::kHive:
      return "Hive";
    case RegistryKind::kNative:
      return "Native";
  }
  return "Unknown";
}

std::unique_ptr<platform::Registry> makeNativeRegistryForTest();

std::unique_ptr<platform::Registry> makeRegistry(RegistryKind kind, const TempDir& dir) {
  switch (kind) {
    case RegistryKind::kMemory:
      return std::make_unique<platform::MemoryRegistry>();
    case RegistryKind::kHive:
#if !defined(_WIN32)
      return platform::makeSqliteHive(dir.file("hkcu.sqlite"));
#else
      break;
#endif
    case RegistryKind::kNative:
#if defined(_WIN32)
      return makeNativeRegistryForTest();
#else
      break;
#endif
  }
  (void)dir;
  // Reached for a kind this platform lacks, such as kHive on Windows; a memory registry keeps
  // reg() from dereferencing null.
  return std::make_unique<platform::MemoryRegistry>();
}

void RegistryTest::SetUp() {
  registry_ = makeRegistry(GetParam(), dir_);
  previous_ = platform::substituteRegistry(registry_.get());
}

void RegistryTest::makeKey(const std::string& path) {
  platform::RegKey key = nullptr;
  // A failed ASSERT leaves only this helper, not the calling test, which carries on.
  ASSERT_EQ(platform::kRegOk, reg().createKey(path.c_str(), platform::kKeyReadWrite, &key)) << path;
  reg().closeKey(key);
}

void RegistryTest::putBytesAt(const std::string& path, const char* name, uint32_t type,
                              const void* data, uint32_t size) {
  platform::RegKey key = nullptr;
  ASSERT_EQ(platform::kRegOk, reg().createKey(path.c_str(), platform::kKeyReadWrite, &key)) << path;
  // EXPECT rather than ASSERT, so a failed write still reaches closeKey.
  EXPECT_EQ(platform::kRegOk,
            reg().setValue(key, name, type, static_cast<const uint8_t*>(data), size))
      << path;
  reg().closeKey(key);
}

void RegistryTest::putTextAt(const std::string& path, const char* name, const char* text) {
  // The terminating zero is stored too: "abc" takes 4 bytes.
  putBytesAt(path, name, platform::kRegSz, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void RegistryTest::putDwordAt(const std::string& path, const char* name, uint32_t value) {
  putBytesAt(path, name, platform::kRegDword, &value, 4);
}

bool RegistryTest::keyExists(const std::string& path) {
  platform::RegKey key = nullptr;
  // Any open error reads as a missing key, not just "not found".
  if (reg().openKey(path.c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk) return false;
  reg().closeKey(key);
  return true;
}

std::vector<std::string> RegistryTest::subkeys(const std::string& path) {
  std::vector<std::string> out;
  platform::RegKey key = nullptr;
  if (reg().openKey(path.c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk) return out;
  for (uint32_t i = 0;; ++i) {
    char name[260];
    // Passed by pointer, so it is set back to the full buffer size before each call.
    uint32_t length = sizeof name;
    // Any error ends the list, so a failing enumeration looks like a shorter one.
    if (reg().enumKey(key, i, name, &length) != platform::kRegOk) break;
    out.emplace_back(name);
  }
  reg().closeKey(key);
  return out;
}

void RegistryTest::TearDown() {
  // The earlier registry must return before this one is destroyed, or the platform would be left
  // with a dangling pointer.
  platform::substituteRegistry(previous_);
  registry_.reset();
}

}  // namespace tolvane::test
