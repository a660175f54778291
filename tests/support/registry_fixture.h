// A test fixture that runs each test on a fresh registry of every kind the
// platform has: the in-memory registry and, on Linux, the SQLite hive in a
// temporary folder (on Windows, the real registry with the product's keys
// cleared). The registry is substituted behind the seam for the test's
// length, so the library's own code runs on it unchanged.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "support/temp_dir.h"

namespace tolvane::test {

enum class RegistryKind { kMemory, kHive, kNative };

std::vector<RegistryKind> registryKinds();
std::string registryKindName(const testing::TestParamInfo<RegistryKind>& info);

// Makes a fresh, empty registry of a kind; `dir` holds the hive file.
std::unique_ptr<platform::Registry> makeRegistry(RegistryKind kind, const TempDir& dir);

class RegistryTest : public testing::TestWithParam<RegistryKind> {
 protected:
  void SetUp() override;
  void TearDown() override;
  platform::Registry& reg() { return *registry_; }
  const TempDir& dir() const { return dir_; }

  // Straight through the seam, as another program would write and look:
  // full key paths below the current user's root.
  // Makes the key and every missing key above it.
  void makeKey(const std::string& path);
  // Creates the key if needed and stores the value with any type and data.
  void putBytesAt(const std::string& path, const char* name, uint32_t type, const void* data,
                  uint32_t size);
  void putTextAt(const std::string& path, const char* name, const char* text);
  void putDwordAt(const std::string& path, const char* name, uint32_t value);
  bool keyExists(const std::string& path);
  // The key's subkeys in enumeration order; empty when the key is missing.
  std::vector<std::string> subkeys(const std::string& path);

 private:
  TempDir dir_;
  std::unique_ptr<platform::Registry> registry_;
  platform::Registry* previous_ = nullptr;
};

// Instantiates a RegistryTest-derived suite for every registry kind.
#define TOLVANE_ON_EVERY_REGISTRY(Suite)                                        \
  INSTANTIATE_TEST_SUITE_P(AllRegistries, Suite,                                \
                           testing::ValuesIn(::tolvane::test::registryKinds()), \
                           ::tolvane::test::registryKindName)

}  // namespace tolvane::test
