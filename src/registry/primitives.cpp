// The registry access primitives.
#include "registry/primitives.h"

#include <tolvane/tolvane.h>

#include <cstring>

namespace tolvane::registry {

// Reads, writes and deletes registry values and keys, turning the results of the underlying
// registry calls into library codes. Reads walk a key's values with findValue and compare names by
// namesEqual, while writes check lengths first and then hand raw bytes to regSetValue. The AtPath
// functions open the key, pass it to the handle-based function and close it again. The registry
// calls must run inside registry::runAtomic, whose unit decides whether the writes are kept.
static_assert(kValueNameMax == TV_VALUE_NAME_MAX && kValueDataMax == TV_VALUE_DATA_MAX,
              "the limits the header documents");

namespace {

// True when `text` (null counts as empty) has at most `limit` characters;
// looks at no more than limit + 1 of them.
bool lengthAtMost(const char* text, uint32_t limit) {
  if (!text) return true;
  // The bound is inclusive so that the terminator may sit at index limit: with limit 3, "abc"
  // passes at text[3], and "abcd" fails without text[4] being read.
  for (uint32_t i = 0; i <= limit; ++i) {
    if (text[i] == '\0') return true;
  }
  return false;
}

const char* orEmpty(const char* name) {
  return name ? name : "";
}

// Folds ASCII letters only and ignores the locale; other bytes compare exactly.
char foldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The outcome of a value search: whether the value was found, and if so its
// data (never more than the search delivers) and their size.
struct FoundValue {
  // data is left uninitialised, so it may be read only when found is true, and then only its first
  // size bytes.
  bool found = false;
  uint8_t data[kValueDataMax];
  uint32_t size = 0;
};

// The value search (forEachReadableValue) until a value's name equals `name`.
void findValue(RegKey key, const char* name, FoundValue* out) {
  // Returning true goes on to the next value and false ends the search, so the first matching name
  // wins. The copy has no bound of its own: it relies on the search delivering at most
  // kValueDataMax bytes.
  forEachReadableValue(key, [&](const ReadableValue& value) {
    if (!namesEqual(value.name, name)) return true;
    out->found = true;
    out->size = value.size;
    std::memcpy(out->data, value.data, value.size);
    return false;
  });
}

}  // namespace

int32_t checkValueName(const char* name) {
  return lengthAtMost(name, kValueNameMax) ? 0 : TVERR_WRITE_FAILED;
}

int32_t checkTextValue(const char* name, const char* text) {
  if (const int32_t rc = checkValueName(name); rc != 0) return rc;
  // One byte of the data limit is kept back for the NUL that writeString stores with the text.
  return lengthAtMost(text, kValueDataMax - 1) ? 0 : TVERR_WRITE_FAILED;
}

bool namesEqual(const char* a, const char* b) {
  a = orEmpty(a);
  b = orEmpty(b);
  for (;; ++a, ++b) {
    if (foldAscii(*a) != foldAscii(*b)) return false;
    // Both characters are equal here, so testing one string for its end covers both.
    if (*a == '\0') return true;
  }
}

bool nameStartsWith(const char* name, size_t length, const char* prefix, size_t prefixLength) {
  // Lengths are explicit, so neither string needs a NUL. This test keeps the loop inside name; an
  // empty prefix matches every name.
  if (length < prefixLength) return false;
  for (size_t i = 0; i < prefixLength; ++i)
    if (foldAscii(name[i]) != foldAscii(prefix[i])) return false;
  return true;
}

// On success the caller owns the handle and must close it with regCloseKey; on failure *key is
// left as it was. With create set, any failed open leads to a create attempt, whatever the error
// was.
int32_t openKey(const char* path, RegKey* key, bool create) {
  if (!key) return TVERR_NULL_ARGUMENT;
  if (!path) return TVERR_KEY_OPEN_FAILED;
  RegKey handle = nullptr;
  if (regOpenKey(path, platform::kKeyReadWrite, &handle) == platform::kRegOk) {
    *key = handle;
    return 0;
  }
  if (create && regCreateKey(path, platform::kKeyReadWrite, &handle) == platform::kRegOk) {
    *key = handle;
    return 0;
  }
  return TVERR_KEY_OPEN_FAILED;
}

int32_t openOrCreateKey(const char* path, RegKey* key) {
  return openKey(path, key, true);
}

int32_t deleteSubkey(const char* parent, const char* name) {
  // An empty name is refused here, whereas deleteValue accepts one and treats null as empty.
  if (!parent || !name || name[0] == '\0') return TVERR_DELETE_FAILED;
  RegKey handle = nullptr;
  if (regOpenKey(parent, platform::kKeyWrite, &handle) != platform::kRegOk) {
    return TVERR_DELETE_FAILED;
  }
  const long rc = regDeleteKey(handle, name);
  regCloseKey(handle);
  return rc == platform::kRegOk ? 0 : TVERR_DELETE_FAILED;
}

int32_t deleteValue(const char* path, const char* name) {
  if (!path) return TVERR_DELETE_FAILED;
  RegKey handle = nullptr;
  if (regOpenKey(path, platform::kKeyWrite, &handle) != platform::kRegOk) {
    return TVERR_DELETE_FAILED;
  }
  const long rc = regDeleteValue(handle, orEmpty(name));
  regCloseKey(handle);
  return rc == platform::kRegOk ? 0 : TVERR_DELETE_FAILED;
}

int32_t readDword(RegKey key, const char* name, uint32_t* result, uint32_t defaultValue) {
  if (!result) return TVERR_NULL_ARGUMENT;
  FoundValue value;
  findValue(key, name, &value);
  // A missing value is no error: the caller gets the default and 0.
  if (!value.found) {
    *result = defaultValue;
    return 0;
  }
  uint32_t number = 0;
  // Assembles the number from little-endian bytes on any host. Short data are zero-extended, so
  // bytes 34 12 give 0x1234 and empty data give 0, not the default; bytes after the fourth are
  // ignored.
  for (uint32_t i = 0; i < 4 && i < value.size; ++i) {
    number |= static_cast<uint32_t>(value.data[i]) << (8 * i);
  }
  *result = number;
  return 0;
}

int32_t readString(RegKey key, const char* name, char* buffer, int32_t* size,
                   const char* defaultText) {
  if (!buffer || !size) return TVERR_NULL_ARGUMENT;
  // Only the low 16 bits count as capacity for stored data: 0x10004 is taken as 4.
  const uint32_t capacity = static_cast<uint32_t>(*size) & 0xFFFFu;
  FoundValue value;
  findValue(key, name, &value);
  if (value.found) {
    const void* nul = value.size ? std::memchr(value.data, 0, value.size) : nullptr;
    // Data without a NUL read as if one followed them.
    const uint32_t needed = nul ? value.size : value.size + 1;
    *size = static_cast<int32_t>(needed & 0xFFFFu);
    // *size already holds the needed size, so the caller learns it on this failure too. It covers
    // all stored data even if a NUL comes early: for "ab", NUL, "cd", NUL it is 6, although only 3
    // bytes are copied below.
    if (needed > capacity) return TVERR_BUFFER_TOO_SMALL;
    if (nul) {
      const size_t textBytes = static_cast<const uint8_t*>(nul) - value.data + 1;
      std::memcpy(buffer, value.data, textBytes);
    } else {
      if (value.size) std::memcpy(buffer, value.data, value.size);
      buffer[value.size] = '\0';
    }
    return 0;
  }
  // An empty default counts as none; buffer and *size stay untouched.
  if (!defaultText || defaultText[0] == '\0') return TVERR_VALUE_MISSING;
  const size_t length = std::strlen(defaultText);
  const int32_t old = *size;
  *size = static_cast<int32_t>(length);
  // The old size must exceed the length to leave room for the NUL: the default "abc" needs at
  // least 4.
  if (old < 0 || static_cast<size_t>(old) <= length) return TVERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, defaultText, length + 1);
  return 0;
}

int32_t writeDword(RegKey key, const char* name, uint32_t value) {
  if (const int32_t rc = checkValueName(name); rc != 0) return rc;
  // Fixes the little-endian order that readDword expects: 0x12345678 is stored as 78 56 34 12.
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const long rc = regSetValue(key, orEmpty(name), platform::kRegDword, bytes, sizeof bytes);
  return rc == platform::kRegOk ? 0 : TVERR_WRITE_FAILED;
}

int32_t writeString(RegKey key, const char* name, const char* text) {
  if (const int32_t rc = checkTextValue(name, text); rc != 0) return rc;
  text = orEmpty(text);
  // The NUL is stored too, so null or empty text becomes one zero byte. checkTextValue has already
  // bounded the length.
  const auto bytes = static_cast<uint32_t>(std::strlen(text) + 1);
  const long rc = regSetValue(key, orEmpty(name), platform::kRegSz,
                              reinterpret_cast<const uint8_t*>(text), bytes);
  return rc == platform::kRegOk ? 0 : TVERR_WRITE_FAILED;
}

int32_t readDwordAtPath(const char* path, const char* name, uint32_t* result,
                        uint32_t defaultValue) {
  RegKey key = nullptr;
  const int32_t opened = openKey(path, &key, false);
  // The default stands in for a missing value only; a key that cannot be opened returns its error
  // and leaves *result alone.
  if (opened != 0) return opened;
  const int32_t rc = readDword(key, name, result, defaultValue);
  regCloseKey(key);
  return rc;
}

int32_t readStringAtPath(const char* path, const char* name, char* buffer, int32_t* size,
                         const char* defaultText) {
  RegKey key = nullptr;
  const int32_t opened = openKey(path, &key, false);
  if (opened != 0) return opened;
  const int32_t rc = readString(key, name, buffer, size, defaultText);
  regCloseKey(key);
  return rc;
}

int32_t writeDwordAtPath(const char* path, const char* name, uint32_t value) {
  // Checked before the key is opened, since writeDword's own check would come after
  // openOrCreateKey might have created a key for a write that is then refused.
  if (const int32_t rc = checkValueName(name); rc != 0) return rc;
  RegKey key = nullptr;
  const int32_t opened = openOrCreateKey(path, &key);
  if (opened != 0) return opened;
  const int32_t rc = writeDword(key, name, value);
  regCloseKey(key);
  return rc;
}

int32_t writeStringAtPath(const char* path, const char* name, const char* text) {
  // Unlike writeString, empty text removes the value instead of storing an empty one. This path
  // never creates the key, and returns TVERR_DELETE_FAILED if the key cannot be opened.
  if (!text || text[0] == '\0') return deleteValue(path, name);
  if (const int32_t rc = checkTextValue(name, text); rc != 0) return rc;
  RegKey key = nullptr;
  const int32_t opened = openOrCreateKey(path, &key);
  if (opened != 0) return opened;
  const int32_t rc = writeString(key, name, text);
  regCloseKey(key);
  return rc;
}

}  // namespace tolvane::registry
