// Reading the product key whole, and the rules that find what the library
// cannot see, name or read back in it.
#include "config_check.h"

#include <tolvane/tolvane.h>

#include "errors.h"
#include "listed_keys.h"
#include "platform/platform_defaults.h"
#include "registry/call_scope.h"
#include "registry/primitives.h"

namespace tolvane::tool {

namespace {

bool hasPrefix(const std::string& name, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= name.size()) return false;
    char a = name[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// The values of the open key, whole, in enumeration order.
std::vector<StoredValue> readValues(registry::RegKey key) {
  std::vector<StoredValue> values;
  std::vector<uint8_t> data(4096);
  std::vector<char> name(16384);
  for (uint32_t i = 0;;) {
    uint32_t nameLen = static_cast<uint32_t>(name.size());
    uint32_t type = 0;
    uint32_t dataLen = static_cast<uint32_t>(data.size());
    const long rc =
        registry::regEnumValue(key, i, name.data(), &nameLen, &type, data.data(), &dataLen);
    if (rc == platform::kRegMoreData && dataLen > data.size()) {
      data.resize(dataLen);
      continue;
    }
    if (rc != platform::kRegOk) break;
    values.push_back({std::string(name.data(), nameLen), type,
                      std::string(reinterpret_cast<const char*>(data.data()), dataLen)});
    ++i;
  }
  return values;
}

bool fits(const StoredValue& v) {
  return v.name.size() <= TV_VALUE_NAME_MAX && v.data.size() <= TV_VALUE_DATA_MAX;
}

// "Arguments" (600 bytes), or the start of a long name with its length.
std::string describe(const StoredValue& v) {
  std::string name = v.name.size() > 40 ? v.name.substr(0, 32) + "..." : v.name;
  std::string text = "\"" + name + "\" (";
  if (v.name.size() > TV_VALUE_NAME_MAX)
    text += "a name of " + std::to_string(v.name.size()) + " characters, ";
  return text + std::to_string(v.data.size()) + " bytes)";
}

uint32_t firstFourBytes(const std::string& data) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return n;
}

std::string shownCreator(uint32_t id) {
  return creatorNameable(id) ? creatorChars(id) : creatorHex(id);
}

std::string removeAdvice(const std::string& key) {
  return "remove the key (tolvane hive import of a file holding [-HKEY_CURRENT_USER\\" +
         productKeyPath() + "\\" + key + "])";
}

const ListedKey* listedWith(const std::vector<ListedKey>& list, uint32_t creator) {
  for (const ListedKey& r : list) {
    if (r.creator == creator) return &r;
  }
  return nullptr;
}

// The findings about one registration or desktop-module key.
void checkRecordKey(const StoredKey& key, size_t firstMisfit, const std::vector<ListedKey>& list,
                    const char* noun, std::vector<Finding>* out) {
  size_t creatorAt = key.values.size();
  for (size_t i = 0; i < key.values.size(); ++i) {
    if (registry::namesEqual(key.values[i].name.c_str(), "Creator")) {
      creatorAt = i;
      break;
    }
  }
  if (creatorAt == key.values.size()) {
    out->push_back(
        {key.name, kNoCreator,
         std::string("named like a ") + noun + " but holds no \"Creator\", so no call sees it",
         "give it a \"Creator\" or " + removeAdvice(key.name)});
    return;
  }
  if (firstMisfit <= creatorAt) {
    const StoredValue& misfit = key.values[firstMisfit];
    out->push_back({key.name, kHiddenCreator,
                    firstMisfit == creatorAt
                        ? "its \"Creator\" " + describe(misfit) +
                              " is too long for the library's reads, so no call sees this " + noun
                        : "its \"Creator\" comes after the value " + describe(misfit) +
                              ", which is too long for the library's reads, so no call sees this " +
                              noun,
                    "shorten or remove \"" + misfit.name.substr(0, 40) + "\""});
    return;
  }
  const uint32_t id = firstFourBytes(key.values[creatorAt].data);
  if (id == 0) {
    out->push_back(
        {key.name, kNoCreator,
         std::string("its \"Creator\" is 0, so it is not a ") + noun + " and no call sees it",
         "give it a creator or " + removeAdvice(key.name)});
    return;
  }
  const ListedKey* listed = listedWith(list, id);
  if (!listed) {
    out->push_back({key.name, kPastTheList,
                    "creator " + shownCreator(id) +
                        " lies past the 100 the library lists, so no call sees this " + noun,
                    std::string("remove a ") + noun + " that is not needed, or this key"});
    return;
  }
  if (listed->key != key.name) {
    out->push_back({key.name, kDuplicateCreator,
                    "a second key of creator " + shownCreator(id) + "; the library uses " +
                        listed->key + " and no call reaches this one",
                    removeAdvice(key.name)});
    return;
  }
  if (!creatorNameable(id)) {
    out->push_back(
        {key.name, creatorHasZeroByte(id) ? kZeroByteCreator : kUnnameableCreator,
         "creator " + creatorHex(id) + " " + unnameableReason(id) +
             (creatorHasZeroByte(id) || creatorIsText(id)
                  ? ", so no call can name it by its creator"
                  : ", so it cannot be shown or typed as four characters"),
         removeAdvice(key.name) + " and install it anew under a four-character creator"});
  }
}

}  // namespace

Snapshot readSnapshot() {
  Snapshot snapshot;
  const int32_t rc = registry::runAtomic([&] {
    const std::string product = productKeyPath();
    registry::RegKey key = nullptr;
    if (registry::regOpenKey(product.c_str(), platform::kKeyRead, &key) != platform::kRegOk)
      return 0;
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
      char name[platform::kMaxNameLength + 2];
      uint32_t nameLen = sizeof name;
      if (registry::regEnumKey(key, i, name, &nameLen) != platform::kRegOk) break;
      names.emplace_back(name, nameLen);
    }
    registry::regCloseKey(key);
    for (const std::string& name : names) {
      StoredKey stored{name, {}};
      registry::RegKey sub = nullptr;
      if (registry::regOpenKey((product + "\\" + name).c_str(), platform::kKeyRead, &sub) ==
          platform::kRegOk) {
        stored.values = readValues(sub);
        registry::regCloseKey(sub);
      }
      snapshot.keys.push_back(std::move(stored));
    }
    snapshot.conduits = listInUnit(false);
    snapshot.modules = listInUnit(true);
    return 0;
  });
  platform::releaseDefaultRegistry();
  check(rc, "configuration check");
  return snapshot;
}

std::vector<Finding> findProblems(const Snapshot& snapshot) {
  std::vector<Finding> out;
  for (const StoredKey& key : snapshot.keys) {
    size_t firstMisfit = key.values.size();
    for (size_t i = 0; i < key.values.size(); ++i) {
      if (!fits(key.values[i])) {
        firstMisfit = i;
        break;
      }
    }
    const bool conduit = hasPrefix(key.name, "Component") || hasPrefix(key.name, "Application");
    const bool module = hasPrefix(key.name, "UiModule");
    const size_t before = out.size();
    if (conduit) checkRecordKey(key, firstMisfit, snapshot.conduits, "registration", &out);
    if (module) checkRecordKey(key, firstMisfit, snapshot.modules, "desktop module", &out);
    const bool creatorHidden = out.size() > before && out.back().kind == kHiddenCreator;
    if (firstMisfit < key.values.size() && !creatorHidden) {
      const size_t after = key.values.size() - firstMisfit - 1;
      out.push_back({key.name, kUnreadableValue,
                     "the value " + describe(key.values[firstMisfit]) +
                         " is too long for the library's reads (names of up to 255 characters, "
                         "data of up to 512 bytes), so it" +
                         (after ? " and the " + std::to_string(after) + " value" +
                                      (after == 1 ? "" : "s") + " after it read"
                                : " reads") +
                         " as absent",
                     "shorten or remove \"" + key.values[firstMisfit].name.substr(0, 40) + "\""});
    }
  }
  return out;
}

}  // namespace tolvane::tool
