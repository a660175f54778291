// Fresh registries of every kind for the tests.
#include "support/registry_fixture.h"

#include "platform/common/memory_registry.h"
#if !defined(_WIN32)
#include "platform/posix/sqlite_hive.h"
#endif

namespace tolvane::test {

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
  return std::make_unique<platform::MemoryRegistry>();
}

void RegistryTest::SetUp() {
  registry_ = makeRegistry(GetParam(), dir_);
  previous_ = platform::substituteRegistry(registry_.get());
}

void RegistryTest::TearDown() {
  platform::substituteRegistry(previous_);
  registry_.reset();
}

}  // namespace tolvane::test
