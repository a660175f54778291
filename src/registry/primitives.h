// The registry access primitives every store operation goes through: open a
// key path (creating it on request), delete a subkey or a value, read and
// write 32-bit and text values on an open key, and the same by key path.
// They turn registry answers into the library's result codes and fix the
// rules every exported getter inherits.
//
// Key paths are relative to the current user's root, key names joined by
// single backslashes. Every key is opened with read and write access
// together (also for reads); the two delete primitives open the parent with
// write access alone. A value is never fetched by name: the key's values are
// enumerated and their names compared without regard to ASCII letter case.
// Only openKey and openOrCreateKey leave a key open, for their caller to close
// with regCloseKey; every other primitive closes what it opened before it
// returns. A null value name stands for the empty name.
//
// The value search (forEachReadableValue) fetches each value into fixed
// buffers and ends, with the wanted value absent, at the first value they
// cannot take whole. The
// writes therefore store only what that search can give back: a value name
// of at most kValueNameMax characters and data of at most kValueDataMax
// bytes. Values written by other programs are read by the same search
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registry/registry_calls.h"

namespace tolvane::registry {

// The longest value name and the most data the value search gives back.
constexpr uint32_t kValueNameMax = 255;
constexpr uint32_t kValueDataMax = 512;

// One value as the value search delivers it: its name (NUL-terminated),
// type and data (at most kValueDataMax bytes). Valid during the visit only.
struct ReadableValue {
  const char* name;
  uint32_t type;
  const uint8_t* data;
  uint32_t size;
};

// The value search, the one rule every read of a named value follows:
// enumerates the values of `key` from position 0 into fixed buffers (a name
// of kValueNameMax characters, kValueDataMax bytes of data) and calls
// `visit(const ReadableValue&)` for each, until it returns false. The search
// ends past the last value and at the first value the registry cannot
// deliver whole into those buffers (or any other failure): that value and
// every one after it are never visited. REQUIRES: inside registry::runAtomic.
template <class Visit>
void forEachReadableValue(RegKey key, Visit&& visit) {
  char name[kValueNameMax + 1];
  uint8_t data[kValueDataMax];
  for (uint32_t index = 0;; ++index) {
    uint32_t nameLength = sizeof name;
    uint32_t type = 0;
    uint32_t dataLength = sizeof data;
    if (regEnumValue(key, index, name, &nameLength, &type, data, &dataLength) != platform::kRegOk)
      return;
    name[kValueNameMax] = '\0';
    const ReadableValue value{name, type, data,
                              dataLength < kValueDataMax ? dataLength : kValueDataMax};
    if (!visit(value)) return;
  }
}

// 0 when a value called `name` can be found again by the value search (a
// null name is the empty name); TVERR_WRITE_FAILED for a longer name.
int32_t checkValueName(const char* name);
// 0 when `text`, stored as REG_SZ under `name` with its NUL, can be read
// back whole: the name fits and the text has fewer than kValueDataMax
// characters (a null text is the empty text). Otherwise TVERR_WRITE_FAILED.
// Reads `text` no further than one character past that limit.
int32_t checkTextValue(const char* name, const char* text);

// Opens `path`; when that fails and `create` is set, creates it with every
// missing key above it. On 0 the caller owns *key. Results: 0,
// TVERR_KEY_OPEN_FAILED (also for a null path), TVERR_NULL_ARGUMENT (null
// `key`).
int32_t openKey(const char* path, RegKey* key, bool create);
int32_t openOrCreateKey(const char* path, RegKey* key);

// Deletes the subkey `name` of `parent`; its own subkeys are the registry's
// matter. Results: 0, TVERR_DELETE_FAILED (also for a null or empty name,
// which would otherwise name the parent itself).
int32_t deleteSubkey(const char* parent, const char* name);
// Deletes the value `name` of the key `path`. Results: 0,
// TVERR_DELETE_FAILED (no such key, no such value, or refused).
int32_t deleteValue(const char* path, const char* name);

// Stores the first four bytes of the value's data, least significant first
// (bytes the data lacks count as 0), or `defaultValue` when the value is
// absent. Results: 0, TVERR_NULL_ARGUMENT (null `result`; nothing read).
int32_t readDword(RegKey key, const char* name, uint32_t* result, uint32_t defaultValue);

// Copies the value's text into `buffer`. The capacity is the low 16 bits of
// *size. A stored value needs its data size in bytes (plus one when its data
// hold no NUL, which is then supplied); it is copied up to its first NUL and
// *size becomes that need, also on TVERR_BUFFER_TOO_SMALL. An absent value
// with a non-empty `defaultText` copies the default when the whole *size is
// greater than its length, and *size becomes that length in either case;
// with a null or empty default the result is TVERR_VALUE_MISSING and
// nothing is written. Results: 0, TVERR_BUFFER_TOO_SMALL (buffer
// untouched), TVERR_VALUE_MISSING, TVERR_NULL_ARGUMENT (null `buffer` or
// `size`; nothing read or written).
int32_t readString(RegKey key, const char* name, char* buffer, int32_t* size,
                   const char* defaultText);

// Creates or replaces the value as REG_DWORD. Results: 0, TVERR_WRITE_FAILED
// (also for a name checkValueName refuses; then nothing is written).
int32_t writeDword(RegKey key, const char* name, uint32_t value);
// Creates or replaces the value as REG_SZ with its NUL; a null text is the
// empty text. Results: 0, TVERR_WRITE_FAILED (also for a name or text
// checkTextValue refuses; then nothing is written).
int32_t writeString(RegKey key, const char* name, const char* text);

// openKey without creating, readDword, close. A key that cannot be opened
// gives TVERR_KEY_OPEN_FAILED with *result untouched.
int32_t readDwordAtPath(const char* path, const char* name, uint32_t* result,
                        uint32_t defaultValue);
// openKey without creating, readString, close. The key is opened first, so
// a missing key gives TVERR_KEY_OPEN_FAILED even for null pointers.
int32_t readStringAtPath(const char* path, const char* name, char* buffer, int32_t* size,
                         const char* defaultText);
// openOrCreateKey, writeDword, close. A refused name gives
// TVERR_WRITE_FAILED before any key is opened or created.
int32_t writeDwordAtPath(const char* path, const char* name, uint32_t value);
// A null or empty text removes the value instead (deleteValue; no key is
// created, TVERR_DELETE_FAILED when there is no such key or value);
// otherwise openOrCreateKey, writeString, close. A refused name or text
// gives TVERR_WRITE_FAILED before any key is opened or created.
int32_t writeStringAtPath(const char* path, const char* name, const char* text);

// Compares two value or key names as the registry does: ASCII letters
// without regard to case, every other byte exactly. Null counts as empty.
bool namesEqual(const char* a, const char* b);
// True when the `length` bytes at `name` begin with the `prefixLength`
// bytes at `prefix`, by the same rule.
bool nameStartsWith(const char* name, size_t length, const char* prefix, size_t prefixLength);

}  // namespace tolvane::registry
