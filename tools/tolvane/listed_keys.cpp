// The library's listings and value reads, through the shared library's
// administration entry points.
#include "listed_keys.h"

#include <tolvane/tolvane.h>

#include <cstdio>

#include "admin/access/hive_access.h"
#include "errors.h"
#include "key_path.h"

namespace tolvane::tool {

namespace {

// Fetches the library's lists and single values through the admin functions, and describes
// creators and types for display. A listed key is a bare subkey name, so it passes through
// keyPathOf before a value is read, while storedType expects a path already relative to the root.
// A creator is one 32-bit number whose top byte is its first character, and the helpers below take
// it apart byte by byte.
std::string keyPathOf(const std::string& key) {
  return productKeyPath() + "\\" + key;
}

std::vector<ListedKey> listed(bool modules, const char* subject) {
  std::vector<ListedKey> out;
  check(admin::listKeys(modules, &out), subject);
  return out;
}

}  // namespace

std::string productKeyPath() {
  return admin::productKeyPath();
}

std::string noSuchKeyLine(const std::string& keyPath, const std::string& where) {
  std::string line = fullKeyPath(keyPath) + ": no such key in " + where;
  // A path typed as Software/X is one name here and not two, which the hint explains.
  if (keyPath.find('/') != std::string::npos)
    line += " (keys are separated by backslashes; a / is part of a key's name)";
  return line;
}

std::vector<ListedKey> listedConduits() {
  return listed(false, "conduit list");
}

std::vector<ListedKey> listedModules() {
  return listed(true, "desktop-module list");
}

// Converts the text to a number and takes the first listed module that carries it. Text that does
// not convert and a number that is not listed both end in failCreator, which must not return, as
// no path follows it.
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
  int32_t value = dflt;
  check(admin::readDword(keyPathOf(key), valueName, dflt, &value), key + " " + valueName);
  return value;
}

std::optional<std::string> textOfKey(const std::string& key, const char* valueName) {
  std::string text;
  // Tells an absent value from a stored empty text, which comes back as an empty string.
  bool found = false;
  check(admin::readText(keyPathOf(key), valueName, &text, &found), key + " " + valueName);
  if (!found) return std::nullopt;
  return text;
}

std::optional<uint32_t> storedType(const std::string& keyPath, const std::string& name) {
  uint32_t type = 0;
  bool found = false;
  check(admin::storedType(keyPath, name, &type, &found), keyPath + " " + name);
  if (!found) return std::nullopt;
  return type;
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
      // A number without a case keeps its value in the text: 9 gives "type 9".
      return "type " + std::to_string(type);
  }
}

// Bytes of 0x80 and above pass this test; 0x61626364 passes as "abcd", and 0x61620064 fails on its
// zero byte.
bool creatorIsText(uint32_t creator) {
  for (int shift = 0; shift < 32; shift += 8) {
    const unsigned byte = (creator >> shift) & 0xFFu;
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool creatorNameable(uint32_t creator) {
  // Must come before the conversion, where c_str() would end the text at a zero byte.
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

// Meant for a creator that failed creatorNameable, since the last phrase is returned without a
// test. The zero byte is looked for first because creatorIsText fails on it too and would give the
// wrong reason.
std::string unnameableReason(uint32_t creator) {
  if (creatorHasZeroByte(creator)) return "has a zero byte";
  if (!creatorIsText(creator)) return "has a control character";
  return "is not the number of its four characters (a byte of 0x80 or above)";
}

std::string creatorHex(uint32_t creator) {
  // The text needs 11 bytes: the prefix, eight digits and the NUL.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", creator);
  return text;
}

// The result has four characters even when one is zero, so 0x00000078 gives three NULs and an "x";
// its size() must be used there, not a C string length.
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

// Call it after the listing has been printed, because it throws when there is anything to report.
// Two records with the noun "registration" read "2 registrations cannot be named by their
// creators", followed by each key with its creator in hex and the reason, parted by commas.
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
