// Every export that removes keys, on every registry kind, where one of the
// keys it must remove cannot be deleted because it has a subkey of its own:
// the call fails with TVERR_DELETE_FAILED and nothing at all is removed,
// also the matching keys it could delete. Beside it, the count of a removal
// that works is the number of keys gone.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "admin/access/hive_access.h"
#include "support/registry_fixture.h"

namespace tolvane {
namespace {

const std::string kProduct = "Software\\Tarvenco\\Quendel";

struct RemovalCase {
  const char* name;
  // The keys under the product key: subkey name, creator, "Conduit" text.
  std::vector<std::pair<std::string, uint32_t>> keys;
  const char* conduit;  // the "Conduit" text of every key
  const char* blocked;  // the key given a subkey of its own
  std::function<int32_t()> remove;
  int32_t removedWhenFree;  // the call's result without the blocking subkey
};

class Removal : public test::RegistryTest {
 protected:
  void put(const RemovalCase& c, bool block) {
    for (const auto& [subkey, creator] : c.keys) {
      const std::string path = kProduct + "\\" + subkey;
      putDwordAt(path, "Creator", creator);
      putTextAt(path, "Conduit", c.conduit);
      putTextAt(path, "Module", "m.dll");
    }
    if (block) putTextAt(kProduct + "\\" + c.blocked + "\\Imported", "Kept", "yes");
  }
  // The whole tree under the product key, one line per key and value.
  std::string everything() {
    admin::RawTree tree;
    EXPECT_EQ(0, admin::readTree(kProduct, &tree));
    std::string text;
    for (const admin::RawKey& key : tree) {
      text += key.path + "\n";
      for (const admin::RawValue& v : key.values)
        text += "  " + v.name + "=" + std::string(v.data.begin(), v.data.end()) + "\n";
    }
    return text;
  }
};

admin::Change deleteProduct() {
  admin::Change c;
  c.kind = admin::Change::Kind::kDeleteTree;
  c.keyPath = kProduct;
  return c;
}

const uint32_t kCnts = 0x636E7473, kAbcd = 0x61626364;

std::vector<RemovalCase> removalCases() {
  std::vector<RemovalCase> cases;
  // Two keys of one creator: the blocked one is deleted first, and last.
  for (const char* blocked : {"Component0", "Application4"})
    cases.push_back({"by_creator",
                     {{"Component0", kCnts}, {"Application4", kCnts}, {"Component1", kAbcd}},
                     "x.dll",
                     blocked,
                     [] { return TvRemoveConduitByCreatorID("cnts"); },
                     2});
  // Two keys naming one conduit library, of two creators.
  for (const char* blocked : {"Component0", "Component1"})
    cases.push_back({"by_name",
                     {{"Component0", kCnts}, {"Component1", kAbcd}},
                     "x.dll",
                     blocked,
                     [] { return TvRemoveConduitByName("x.dll"); },
                     2});
  cases.push_back({"module",
                   {{"UiModule0", kCnts}, {"UiModule1", kAbcd}},
                   "x.dll",
                   "UiModule0",
                   [] { return UiRemoveByCreatorID("cnts"); },
                   0});
  // The reset removes the default creators' keys before it installs them
  // anew; a key it cannot delete fails the whole restore.
  cases.push_back({"reset",
                   {{"Component0", 0x636C6472 /* cldr */}, {"UiModule0", 0x636C6472}},
                   "calcond.dll",
                   "Component0",
                   [] { return TvRestoreWyncrestSettings(1); },
                   0});
  return cases;
}

TEST_P(Removal, AKeyThatCannotBeDeletedFailsTheCallAndRemovesNothing) {
  for (const RemovalCase& c : removalCases()) {
    SCOPED_TRACE(std::string(c.name) + ", blocked " + c.blocked);
    // Each case on an empty product key.
    ASSERT_EQ(0, admin::applyChanges({deleteProduct()}, nullptr));
    put(c, /*block=*/true);
    const std::string before = everything();
    EXPECT_EQ(TVERR_DELETE_FAILED, c.remove());
    EXPECT_EQ(before, everything());
  }
}

TEST_P(Removal, TheCountIsOfTheKeysRemoved) {
  for (const RemovalCase& c : removalCases()) {
    if (std::strcmp(c.name, "reset") == 0) continue;  // returns 0, checked by the restore's tests
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, admin::applyChanges({deleteProduct()}, nullptr));
    put(c, /*block=*/false);
    const size_t keys = subkeys(kProduct).size();
    const int32_t result = c.remove();
    EXPECT_EQ(c.removedWhenFree, result);
    const size_t gone = c.removedWhenFree > 0 ? static_cast<size_t>(c.removedWhenFree) : 1;
    EXPECT_EQ(keys - gone, subkeys(kProduct).size());
    EXPECT_FALSE(keyExists(kProduct + "\\" + c.blocked));
  }
}

TOLVANE_ON_EVERY_REGISTRY(Removal);

}  // namespace
}  // namespace tolvane
