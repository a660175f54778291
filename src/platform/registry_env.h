// The registry seam: the eight registry functions the library needs, with
// the Windows semantics and error numbers, plus the atomic unit of work that
// every exported call runs in. Everything above src/platform/ reaches the
// registry only through this interface and never knows which implementation
// (the SQLite hive, the in-memory registry, the real Windows registry, a test
// double) it runs on.
//
// Paths are relative to the current user's root (HKEY_CURRENT_USER), key
// names joined by single backslashes. Key and value names match without
// regard to ASCII letter case and keep the case they were created with.
#pragma once

#include <cstdint>

namespace tolvane::platform {

// An open key. Opaque; valid from a successful openKey/createKey until
// closeKey. Whoever opens a key closes it exactly once.
using RegKey = void*;

// Windows error numbers the implementations return.
enum : long {
  kRegOk = 0,
  kRegFileNotFound = 2,       // no such key or value
  kRegAccessDenied = 5,       // missing access right; key still has subkeys
  kRegInvalidHandle = 6,      // not a handle of this registry
  kRegNotEnoughMemory = 8,    // allocation failed
  kRegWriteFault = 29,        // storage could not be written
  kRegReadFault = 30,         // storage could not be read
  kRegLockViolation = 33,     // storage busy beyond the wait limit
  kRegInvalidParameter = 87,  // bad argument
  kRegMoreData = 234,         // name or data did not fit the caller's buffer
  kRegNoMoreItems = 259,      // enumeration past the last item
  kRegKeyDeleted = 1018,      // the key behind the handle was deleted
  kRegBadDatabase = 1009,     // storage damaged or not a registry at all
};

// Access rights, as the Windows registry defines them.
enum : uint32_t {
  kKeyQueryValue = 0x0001,
  kKeySetValue = 0x0002,
  kKeyCreateSubKey = 0x0004,
  kKeyEnumerateSubKeys = 0x0008,
  kKeyNotify = 0x0010,
  kKeyReadControl = 0x20000,
  kKeyRead = 0x20019,
  kKeyWrite = 0x20006,
  kKeyReadWrite = 0x2001F,
};

// Value types.
enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Longest key or value name a registry accepts, in characters.
constexpr uint32_t kMaxNameLength = 255;

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExA: opens an existing key only.
  virtual long openKey(const char* path, uint32_t access, RegKey* key) = 0;
  // RegCreateKeyExA: opens the key, creating it and every missing key above.
  virtual long createKey(const char* path, uint32_t access, RegKey* key) = 0;
  // RegEnumKeyExA: the name of the subkey at `index`, in an order that stays
  // the same while the key's subkeys do not change. *nameLen: capacity in
  // characters including the NUL on entry, length without the NUL on return.
  // kRegMoreData when it does not fit, kRegNoMoreItems past the last.
  virtual long enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) = 0;
  // RegEnumValueA: name, type and data of the value at `index`. *nameLen as
  // above; *dataLen: capacity in bytes on entry, bytes stored on return. When
  // the name or the data does not fit: kRegMoreData, with *dataLen giving the
  // bytes needed. `type`, `data` and `dataLen` may be null (then not asked).
  virtual long enumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                         uint8_t* data, uint32_t* dataLen) = 0;
  // RegSetValueExA: creates or replaces the value.
  virtual long setValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                        uint32_t dataLen) = 0;
  // RegDeleteKeyA: removes a subkey that has no subkeys of its own.
  virtual long deleteKey(RegKey parent, const char* subkey) = 0;
  // RegDeleteValueA: removes the value; kRegFileNotFound when absent.
  virtual long deleteValue(RegKey key, const char* name) = 0;
  // RegCloseKey.
  virtual long closeKey(RegKey key) = 0;

  // The atomic unit. beginUnit starts one unit (never nested: the call scope
  // joins nested calls itself, and our registries answer a second begin
  // with kRegInvalidParameter, leaving the unit under way alone). Until commitUnit, nothing of the unit is
  // visible to other processes; rollbackUnit undoes every change of the unit.
  // The Windows registry has no transactions: there a unit holds a lock
  // shared by the user's processes, its changes are visible at once to
  // programs that do not take that lock, and rollbackUnit puts back what an
  // undo log recorded. beginUnit fails (kRegLockViolation) when the lock is
  // not had in time. `forWrite` asks for the write lock from the start;
  // without it an implementation may run optimistically and report a
  // conflict later.
  virtual long beginUnit(bool forWrite) = 0;
  virtual long commitUnit() = 0;
  virtual void rollbackUnit() = 0;
  // True when the unit ran on a stale image of a registry shared with other
  // processes and must be run again with beginUnit(true). Every primitive
  // fails once a conflict is detected.
  virtual bool unitConflicted() const { return false; }

  // Inside a unit: a number that stays the same exactly as long as the
  // registry's keys and values do (every change, rollback and reload moves
  // it), never shared by two registries or two images of one process. 0
  // means the registry gives no such number (then nothing derived from its
  // contents may be kept), which is the answer outside a unit, after a
  // conflict, and of every registry that cannot tell. A registry that gives
  // one enumerates a key's subkeys and values in the order of their names
  // with ASCII letters lower-cased; the Windows registry compares names
  // upper-cased (the same order for names of letters, digits and the
  // characters below 'A', as the library's own are) and lists values in
  // the order they were made, and its number covers the library's own tree
  // (Software\Tarvenco) only.
  virtual uint64_t changeStamp() const { return 0; }

  // A human-readable description of where the data lives (a file path, or a
  // name). Never null.
  virtual const char* location() const = 0;
};

// The registry every call uses. Created on first use (never at load time):
// on Linux the persistent hive, on Windows the real registry.
Registry& registry();

// Replaces the registry for this process until the next call; null restores
// the default. The caller keeps ownership and keeps it alive while in use.
// Returns the previous substitute (null when the default was in use).
// Tests, benchmarks and fuzz targets only: defined in a file of their own
// (registry_substitute.cpp) that the shipped library and the tool do not
// contain. A program's own units on another registry use
// registry::runAtomicOn.
Registry* substituteRegistry(Registry* replacement);

}  // namespace tolvane::platform
