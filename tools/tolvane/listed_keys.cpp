// The library's listings and value reads, run in the tool's own process on
// the library's internal code.
#include "listed_keys.h"

#include <tolvane/tolvane.h>

#include <cstdio>

#include "creator/creator_id.h"
#include "errors.h"
#include "platform/platform_defaults.h"
#include "registry/call_scope.h"
#include "registry/primitives.h"
#include "store/component_key_store.h"

namespace tolvane::tool {

namespace {

// Runs `op` in one unit and closes the hive afterwards, so that the file is
// left as the shared library expects to find it. A storage failure is thrown
// naming `subject`.
template <class Op>
void inOneUnit(const std::string& subject, Op&& op) {
  const int32_t rc = registry::runAtomic([&] {
    op();
    return 0;
  });
  platform::releaseDefaultRegistry();
  check(rc, subject);
}

std::string keyPathOf(const std::string& key) {
  return productKeyPath() + "\\" + key;
}

}  // namespace

std::string productKeyPath() {
  return store::kProductKeyPath;
}

std::vector<ListedKey> listInUnit(bool modules) {
  store::ComponentKeyStore store;
  std::vector<creator::ConduitRecord> records(creator::kRecordListCapacity);
  const int32_t n = modules ? store.listModules(records.data(), creator::kRecordListCapacity, 0)
                            : store.listRecords(records.data(), creator::kRecordListCapacity, 0);
  std::vector<ListedKey> out;
  for (int32_t i = 0; i < n; ++i) {
    out.push_back({records[i].creator, records[i].kind, records[i].name});
  }
  return out;
}

std::vector<ListedKey> listedConduits() {
  std::vector<ListedKey> out;
  inOneUnit("conduit list", [&] { out = listInUnit(false); });
  return out;
}

std::vector<ListedKey> listedModules() {
  std::vector<ListedKey> out;
  inOneUnit("desktop-module list", [&] { out = listInUnit(true); });
  return out;
}

std::string moduleKeyPath(const std::string& creator) {
  uint32_t id = 0;
  if (TvConvertStringToCreatorID(creator.c_str(), &id) == 0) {
    for (const ListedKey& k : listedModules()) {
      if (k.creator == id) return keyPathOf(k.key);
    }
  }
  failCreator(creator, TVERR_BAD_CREATOR, kNotAModule);
}

int32_t dwordOfKey(const std::string& key, const char* valueName, int32_t dflt) {
  uint32_t value = static_cast<uint32_t>(dflt);
  inOneUnit(key + " " + valueName, [&] {
    registry::readDwordAtPath(keyPathOf(key).c_str(), valueName, &value,
                              static_cast<uint32_t>(dflt));
  });
  return static_cast<int32_t>(value);
}

std::optional<std::string> textOfKey(const std::string& key, const char* valueName) {
  std::optional<std::string> text;
  inOneUnit(key + " " + valueName, [&] {
    char buffer[TV_VALUE_DATA_MAX + 1];
    int32_t size = sizeof buffer;
    if (registry::readStringAtPath(keyPathOf(key).c_str(), valueName, buffer, &size, nullptr) ==
        0) {
      text = buffer;
    }
  });
  return text;
}

std::optional<uint32_t> storedType(const std::string& keyPath, const std::string& name) {
  std::optional<uint32_t> found;
  inOneUnit(keyPath + " " + name, [&] {
    registry::RegKey key = nullptr;
    if (registry::openKey(keyPath.c_str(), &key, false) != 0) return;
    // The library's value search: fixed buffers, ending at the first value
    // they cannot take whole.
    for (uint32_t i = 0;; ++i) {
      char fetched[TV_VALUE_NAME_MAX + 1];
      uint8_t data[TV_VALUE_DATA_MAX];
      uint32_t nameLen = sizeof fetched, type = 0, dataLen = sizeof data;
      if (registry::regEnumValue(key, i, fetched, &nameLen, &type, data, &dataLen) != 0) break;
      if (registry::namesEqual(fetched, name.c_str())) {
        found = type;
        break;
      }
    }
    registry::regCloseKey(key);
  });
  return found;
}

std::string typeName(uint32_t type) {
  switch (type) {
    case 0:
      return "REG_NONE";
    case 1:
      return "REG_SZ";
    case 2:
      return "REG_EXPAND_SZ";
    case 3:
      return "REG_BINARY";
    case 4:
      return "REG_DWORD";
    case 5:
      return "REG_DWORD_BIG_ENDIAN";
    case 6:
      return "REG_LINK";
    case 7:
      return "REG_MULTI_SZ";
    case 11:
      return "REG_QWORD";
    default:
      return "type " + std::to_string(type);
  }
}

bool creatorIsText(uint32_t creator) {
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned byte = (creator >> shift) & 0xFFu;
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool creatorNameable(uint32_t creator) {
  if (!creatorIsText(creator)) return false;
  uint32_t back = 0;
  return TvConvertStringToCreatorID(creatorChars(creator).c_str(), &back) == 0 && back == creator;
}

bool creatorHasZeroByte(uint32_t creator) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (((creator >> shift) & 0xFFu) == 0) return true;
  }
  return false;
}

std::string unnameableReason(uint32_t creator) {
  if (creatorHasZeroByte(creator)) return "has a zero byte";
  if (!creatorIsText(creator)) return "has a control character";
  return "is not the number of its four characters (a byte of 0x80 or above)";
}

std::string creatorHex(uint32_t creator) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", creator);
  return text;
}

std::string creatorChars(uint32_t creator) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text.push_back(static_cast<char>((creator >> shift) & 0xFFu));
  }
  return text;
}

Json creatorJson(uint32_t creator) {
  const std::string chars = creatorChars(creator);
  if (chars.find('\0') != std::string::npos) return nullptr;
  return chars;
}

void failIfUnnamed(const std::string& command, const std::string& noun,
                   const std::vector<ListedKey>& unnamed) {
  if (unnamed.empty()) return;
  std::string line = command + ": " + std::to_string(unnamed.size()) + " " + noun +
                     (unnamed.size() == 1 ? " cannot be named by its creator: "
                                          : "s cannot be named by their creators: ");
  for (size_t i = 0; i < unnamed.size(); ++i) {
    if (i > 0) line += ", ";
    line += unnamed[i].key + " (creator " + creatorHex(unnamed[i].creator) + " " +
            unnameableReason(unnamed[i].creator) + ")";
  }
  throw ToolError(line + "; see tolvane check");
}

}  // namespace tolvane::tool
