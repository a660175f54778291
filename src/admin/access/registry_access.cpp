// The administration entry points on the registry in use and on scratch
// registries: whole trees read and changes applied, each in one unit.
#include <new>

#include "admin/access/hive_access.h"
#include "admin/access/tree_walk.h"
#include "creator/creator_id.h"
#include "platform/memory/memory_registry.h"
#include "platform/registry_env.h"
#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "store/component_key_store.h"
#include "tolvane/tolvane.h"

namespace tolvane::admin {

using detail::inUnit;

namespace {

// Has to run inside a unit its caller began. The result is 0 in every case: a count of zero or
// less from the store just gives an empty list.
int32_t listInUnit(bool modules, std::vector<ListedKey>* out) {
  store::ComponentKeyStore store;
  std::vector<creator::ConduitRecord> records(creator::kRecordListCapacity);
  const int32_t n = modules ? store.listModules(records.data(), creator::kRecordListCapacity, 0)
                            : store.listRecords(records.data(), creator::kRecordListCapacity, 0);
  // Cleared on every run, so a unit that is run again does not list the records twice.
  out->clear();
  for (int32_t i = 0; i < n; ++i)
    out->push_back({records[i].creator, records[i].kind, records[i].name});
  return 0;
}

}  // namespace

std::string productKeyPath() {
  return store::kProductKeyPath;
}

bool namesEqual(const std::string& a, const std::string& b) {
  // The sizes are compared first because the library's comparison gets bare C strings, which end
  // at the first NUL: "ab" and a four-byte name "ab", NUL, "c" would otherwise pass as equal.
  return a.size() == b.size() && registry::namesEqual(a.c_str(), b.c_str());
}

bool nameStartsWith(const std::string& name, const std::string& prefix) {
  return registry::nameStartsWith(name.data(), name.size(), prefix.data(), prefix.size());
}

int32_t readTree(const std::string& keyPath, RawTree* out) {
  if (!out) return TVERR_NULL_ARGUMENT;
  return inUnit([&] { return detail::readTreeInUnit(keyPath, /*depth=*/-1, out); });
}

int32_t applyChanges(const std::vector<Change>& changes, int* failedLine) {
  // applyInUnit stores each change's line before trying it and 0 after the last one, so
  // *failedLine is 0 once all changes went through.
  return inUnit([&] { return detail::applyInUnit(changes, failedLine); });
}

int32_t inOneUnit(const std::function<int32_t()>& op) {
  return inUnit([&]() -> int32_t {
    const int32_t rc = op();
    // Earlier calls in `op` may have succeeded and written something before it chose to return an
    // error; marking the unit failed is what takes those writes back too.
    if (rc != 0) registry::failUnit(rc);
    return rc;
  });
}

int32_t applyChangesIfUnchanged(const std::vector<KeyGuard>& guards, const RawTree& expected,
                                const std::vector<Change>& changes, bool* applied,
                                int* failedLine) {
  if (!applied) return TVERR_NULL_ARGUMENT;
  *applied = false;
  return inUnit([&]() -> int32_t {
    *applied = false;  // a unit run again starts from the start
    RawTree now, one;
    for (const KeyGuard& g : guards) {
      // Depth 0 reads the key alone, since its level 0 is not below 0; -1 sets no limit. `one` is
      // emptied by each read, and a missing key adds nothing to `now`.
      if (const int32_t rc = detail::readTreeInUnit(g.keyPath, g.withSubkeys ? -1 : 0, &one))
        return rc;
      now.insert(now.end(), one.begin(), one.end());
    }
    // The comparison is exact: order, letter case of paths and names, types and bytes all count.
    // Guards on A with its subkey B and then on C need `expected` to be A, A\B, C in that order. A
    // difference ends the unit with 0 and leaves *failedLine untouched.
    if (now != expected) return 0;
    if (const int32_t rc = detail::applyInUnit(changes, failedLine)) return rc;
    *applied = true;
    return 0;
  });
}

int32_t removeValue(const std::string& keyPath, const std::string& name) {
  return inUnit([&]() -> int32_t {
    registry::RegKey key = nullptr;
    if (registry::regOpenKey(keyPath.c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk)
      return TVERR_DELETE_FAILED;
    // The code is kept so that the key is closed on both outcomes. Unlike a kDeleteValue change,
    // which accepts an absent value, this reports one as a failure.
    const long rc = registry::regDeleteValue(key, name.c_str());
    registry::regCloseKey(key);
    return rc == platform::kRegOk ? 0 : TVERR_DELETE_FAILED;
  });
}

int32_t listKeys(bool modules, std::vector<ListedKey>* out) {
  if (!out) return TVERR_NULL_ARGUMENT;
  return inUnit([&] { return listInUnit(modules, out); });
}

int32_t readConfiguration(RawTree* productKeys, std::vector<ListedKey>* conduits,
                          std::vector<ListedKey>* modules) {
  if (!productKeys || !conduits || !modules) return TVERR_NULL_ARGUMENT;
  return inUnit([&]() -> int32_t {
    // Depth 1 takes the product key at level 0 and its subkeys at level 1, and stops there because
    // 1 is not below 1.
    if (const int32_t rc = detail::readTreeInUnit(store::kProductKeyPath, 1, productKeys))
      return rc;
    // The result can be ignored because listInUnit returns nothing but 0.
    listInUnit(false, conduits);
    return listInUnit(true, modules);
  });
}

int32_t readDword(const std::string& keyPath, const std::string& name, int32_t dflt,
                  int32_t* value) {
  if (!value) return TVERR_NULL_ARGUMENT;
  // Starts as the default so that *value is set sensibly even when the unit fails before the read.
  // The casts keep the bits: -1 travels as 0xFFFFFFFF and comes back as -1.
  uint32_t v = static_cast<uint32_t>(dflt);
  const int32_t rc = inUnit([&] {
    registry::readDwordAtPath(keyPath.c_str(), name.c_str(), &v, static_cast<uint32_t>(dflt));
    return 0;
  });
  *value = static_cast<int32_t>(v);
  return rc;
}

int32_t readText(const std::string& keyPath, const std::string& name, std::string* text,
                 bool* found) {
  if (!text || !found) return TVERR_NULL_ARGUMENT;
  *found = false;
  return inUnit([&] {
    char buffer[TV_VALUE_DATA_MAX + 1];
    // Goes in as the room in the buffer, one byte more than TV_VALUE_DATA_MAX.
    int32_t size = sizeof buffer;
    // Any nonzero result leaves *found false and *text as it was, and the lambda still returns 0,
    // so callers must look at *found before using the text.
    if (registry::readStringAtPath(keyPath.c_str(), name.c_str(), buffer, &size, nullptr) == 0) {
      *text = buffer;
      *found = true;
    }
    return 0;
  });
}

int32_t storedType(const std::string& keyPath, const std::string& name, uint32_t* type,
                   bool* found) {
  if (!type || !found) return TVERR_NULL_ARGUMENT;
  *found = false;
  return inUnit([&] {
    registry::RegKey key = nullptr;
    // A key that cannot be opened is answered like a missing value: 0 with *found false.
    if (registry::openKey(keyPath.c_str(), &key, false) != 0) return 0;
    registry::forEachReadableValue(key, [&](const registry::ReadableValue& value) {
      // Returning true moves on to the next value and false ends the walk, so the first match
      // decides the type.
      if (!registry::namesEqual(value.name, name.c_str())) return true;
      *type = value.type;
      *found = true;
      return false;
    });
    registry::regCloseKey(key);
    return 0;
  });
}

int32_t applyToScratch(const RawTree& base, const std::vector<Change>& changes, RawTree* out,
                       int* failedLine) {
  if (!out) return TVERR_NULL_ARGUMENT;
  try {
    // Declared outside the unit so that it outlives it; its contents vanish when the function
    // returns.
    platform::MemoryRegistry memory;
    return detail::inUnitOn(memory, [&]() -> int32_t {
      // The base must be in place before the changes, which may delete or replace parts of it.
      // *out is first touched by the final read, so a failure in either earlier step leaves it as
      // it was. The empty path there means the root, which brings in every key.
      if (const int32_t rc = detail::writeTreeInUnit(base)) return rc;
      if (const int32_t rc = detail::applyInUnit(changes, failedLine)) return rc;
      return detail::readTreeInUnit("", /*depth=*/-1, out);
    });
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

}  // namespace tolvane::admin
