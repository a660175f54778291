// The Windows default behind the registry seam: the real registry functions
// under HKEY_CURRENT_USER. An open key's RegKey is its HKEY.
//
// A unit holds the user's unit lock (unit_lock.h) from beginUnit to
// commitUnit or rollbackUnit, so that units of all the user's processes
// that load the library run one at a time; a unit that cannot have the lock
// within its wait limit does not begin (kRegLockViolation). The registry has
// no transactions: inside a unit every change is visible at once, to other
// programs that read without the lock too, and the undo log (undo_log.h)
// records what each change overwrites, so that rollbackUnit puts it back.
// The undo records are also in the journal (journal.h) before each change
// is made, and the journal is deleted when the unit ends: a unit whose
// process is killed midway is put back by the next unit of any of the
// user's processes (beginUnit, when the lock says recovery is due). A change
// whose records cannot be journaled is not made (the call fails and its unit
// is rolled back). Registry functions called outside a unit go straight to
// the registry.
//
// The change stamp (Registry::changeStamp) covers the library's tree
// (change_watch.h: Software\Tarvenco and below). It is given, inside a
// unit, while both change notifications on the tree are armed; it is
// checked at the unit's first request for it (the notifications and the
// user's shared generation counter, both unmoved: the same stamp; else the
// notifications are armed anew, the tree's key opened anew by path, before
// whoever asked walks, and the stamp is a new one). Every change the unit
// makes moves it, and a unit that changed anything raises the shared
// counter before it lets go of the lock. The registry enumerates subkeys
// in the order of their names compared without regard to case, upper-cased
// (the same order as lower-cased for names of letters, digits and the
// characters below 'A'), and values in the order they were made.
#include "platform/win32/win32_registry.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"
#include "platform/win32/change_watch.h"
#include "platform/win32/journal.h"
#include "platform/win32/undo_log.h"
#include "platform/win32/unit_lock.h"

namespace tolvane::platform {

namespace {

HKEY toHkey(RegKey key) {
  return static_cast<HKEY>(key);
}

std::atomic<bool> g_recovery{true};

// Change stamps of every registry of the process: never 0, never repeated.
std::atomic<uint64_t> g_lastStamp{0};
uint64_t freshStamp() {
  return g_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

class Win32Registry : public Registry {
 public:
  ~Win32Registry() override {
    if (inUnit_) rollbackUnit();
  }

  long openKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key) return kRegInvalidParameter;
    HKEY hk = nullptr;
    long rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &hk);
    if (rc == ERROR_SUCCESS) rc = track(hk, path ? path : "", key);
    return rc;
  }

  long createKey(const char* path, uint32_t access, RegKey* key) override {
    if (!key || !path) return kRegInvalidParameter;
    size_t mark = 0;
    if (inUnit_) {
      if (long rc = undo_.beforeCreate(path, &mark)) return rc;
      if (long rc = journal(mark)) return rc;
    }
    HKEY hk = nullptr;
    noteChange();
    long rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &hk, nullptr);
    if (rc != ERROR_SUCCESS) {
      if (inUnit_) undo_.dropSince(mark);
      return rc;
    }
    return track(hk, path, key);
  }

  // The sizes and type are handed back exactly as the registry left them,
  // also on failure (then usually as they came in).
  long enumKey(RegKey key, uint32_t index, char* name, uint32_t* nameLen) override {
    if (!name || !nameLen) return kRegInvalidParameter;
    DWORD len = *nameLen;
    long rc = RegEnumKeyExA(toHkey(key), index, name, &len, nullptr, nullptr, nullptr, nullptr);
    *nameLen = len;
    return rc;
  }

  long enumValue(RegKey key, uint32_t index, char* name, uint32_t* nameLen, uint32_t* type,
                 uint8_t* data, uint32_t* dataLen) override {
    if (!name || !nameLen) return kRegInvalidParameter;
    if (data && !dataLen) return kRegInvalidParameter;
    DWORD len = *nameLen;
    DWORD t = type ? *type : 0;
    DWORD size = dataLen ? *dataLen : 0;
    long rc = RegEnumValueA(toHkey(key), index, name, &len, nullptr, type ? &t : nullptr, data,
                            dataLen ? &size : nullptr);
    *nameLen = len;
    if (type) *type = t;
    if (dataLen) *dataLen = size;
    return rc;
  }

  long setValue(RegKey key, const char* name, uint32_t type, const uint8_t* data,
                uint32_t dataLen) override {
    if (long rc = beforeValueChange(key)) return rc;
    noteChange();
    return RegSetValueExA(toHkey(key), name, 0, type, data, dataLen);
  }

  long deleteKey(RegKey parent, const char* subkey) override {
    if (!subkey) return kRegInvalidParameter;
    size_t mark = 0;
    if (inUnit_) {
      const std::string* parentPath = pathOf(parent);
      if (!parentPath) return kRegInvalidHandle;
      try {
        const std::string path = parentPath->empty() ? subkey : *parentPath + '\\' + subkey;
        if (long rc = undo_.beforeDelete(path, &mark)) return rc;
      } catch (const std::bad_alloc&) {
        return kRegNotEnoughMemory;
      }
    }
    if (inUnit_) {
      if (long rc = journal(mark)) return rc;
    }
    noteChange();
    const long rc = RegDeleteKeyA(toHkey(parent), subkey);
    if (rc != ERROR_SUCCESS && inUnit_) undo_.dropSince(mark);
    return rc;
  }

  long deleteValue(RegKey key, const char* name) override {
    if (long rc = beforeValueChange(key)) return rc;
    noteChange();
    return RegDeleteValueA(toHkey(key), name);
  }

  long closeKey(RegKey key) override {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->first == toHkey(key)) {
        open_.erase(std::next(it).base());
        break;
      }
    }
    return RegCloseKey(toHkey(key));
  }

  long beginUnit(bool /*forWrite*/) override {
    if (inUnit_) return kRegInvalidParameter;  // units never nest
    undo_.clear();
    journaled_ = 0;
    if (lock_.acquire() != ERROR_SUCCESS) return kRegLockViolation;
    if (lock_.recoveryDue() || journalLeft_) {
      if (long rc = recover()) {
        lock_.release();
        return rc;
      }
      lock_.recoveryDone();
    }
    inUnit_ = true;
    wrote_ = false;
    stampChecked_ = false;
    return kRegOk;
  }

  uint64_t changeStamp() const override {
    if (!inUnit_) return 0;
    if (!stampChecked_) {
      stampChecked_ = true;
      checkStamp();
    }
    return armed_ ? stamp_ : 0;
  }

  // The unit's changes are all made; deleting the journal makes them final.
  // When it cannot be deleted the unit is undone instead, so that the
  // journal left (deleted at the next unit) tells the truth.
  long commitUnit() override {
    if (!inUnit_) return kRegOk;
    long rc = kRegOk;
    if (journaled_ > 0 && journal_.erase() != ERROR_SUCCESS) {
      undo_.undo();
      endJournal();
      rc = kRegWriteFault;
    }
    undo_.clear();
    finishUnit();
    return rc;
  }

  void rollbackUnit() override {
    if (!inUnit_) return;
    undo_.undo();
    if (journaled_ > 0) endJournal();
    finishUnit();
  }

  const char* location() const override { return "HKEY_CURRENT_USER"; }

  // Keys open through this registry right now (tests check none are left).
  size_t openHandles() const { return open_.size(); }

 private:
  // The stamp stands when the notifications are armed and have not fired,
  // the shared counter is where it was when they were armed, and this unit
  // has changed nothing; else they are armed anew and the stamp is new.
  void checkStamp() const {
    uint64_t generation = 0;
    if (!generation_.read(&generation)) {
      armed_ = false;
      return;
    }
    if (armed_ && !wrote_ && generation == seenGeneration_ && !watch_.fired()) return;
    armed_ = watch_.arm();
    seenGeneration_ = generation;
    stamp_ = freshStamp();
  }

  // Before a change the unit makes (or tries: it may happen even when the
  // call reports a failure).
  void noteChange() {
    if (!inUnit_) return;
    wrote_ = true;
    if (stampChecked_) stamp_ = freshStamp();
  }

  // Remembers the path of a key just opened, for the undo log.
  long track(HKEY hk, const char* path, RegKey* key) {
    try {
      open_.emplace_back(hk, path);
    } catch (const std::bad_alloc&) {
      RegCloseKey(hk);
      return kRegNotEnoughMemory;
    }
    *key = hk;
    return kRegOk;
  }

  const std::string* pathOf(RegKey key) const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
      if (it->first == toHkey(key)) return &it->second;
    return nullptr;
  }

  long beforeValueChange(RegKey key) {
    if (!inUnit_) return kRegOk;
    const std::string* path = pathOf(key);
    if (!path) return kRegInvalidHandle;  // not opened here: nothing to undo it by
    const size_t mark = undo_.size();
    if (long rc = undo_.beforeValueChange(*path, toHkey(key))) return rc;
    return journal(mark);
  }

  // Writes the journal when entries were recorded since it was last
  // written; when it cannot be written, the entries since `mark` are
  // dropped and the change they precede must not be made.
  long journal(size_t mark) {
    if (undo_.size() == journaled_) return kRegOk;
    long rc = kRegOk;
    try {
      rc = journal_.write(undo_.encode());
    } catch (const std::bad_alloc&) {
      rc = kRegNotEnoughMemory;
    }
    if (rc != kRegOk) {
      undo_.dropSince(mark);
      return rc == kRegNotEnoughMemory ? rc : kRegWriteFault;
    }
    journaled_ = undo_.size();
    return kRegOk;
  }

  // After the unit's changes are undone: the journal is deleted, or, when
  // it cannot be, emptied; when neither works it is deleted before the next
  // unit begins (journalLeft_), which is refused until then.
  void endJournal() {
    journaled_ = 0;
    if (journal_.erase() == ERROR_SUCCESS) return;
    try {
      if (journal_.write(win32::UndoLog().encode()) == ERROR_SUCCESS) return;
    } catch (const std::bad_alloc&) {
    }
    journalLeft_ = true;
  }

  // Puts back what a unit of a process that ended midway left, from its
  // journal, and deletes the journal. A journal that is not whole (not
  // written by the library) cannot be replayed and is deleted. Fails, and
  // the unit is not begun, when the journal cannot be read or deleted.
  long recover() {
    std::string bytes;
    const long rc = journal_.read(&bytes);
    if (rc == ERROR_FILE_NOT_FOUND) {
      // A key without a journal: its unit was killed before its first
      // record was written, and changed nothing.
      if (journal_.keyOpen() && journal_.erase() != ERROR_SUCCESS) return kRegWriteFault;
      journalLeft_ = false;
      return kRegOk;
    }
    // Not binary, or larger than any journal: not the library's.
    if (rc != ERROR_SUCCESS && rc != ERROR_INVALID_DATA) return kRegReadFault;
    if (rc == ERROR_SUCCESS && !journalLeft_ && g_recovery.load()) {
      win32::UndoLog left;
      if (left.decode(bytes)) {
        left.undo();
        generation_.raise();
      }
    }
    if (journal_.erase() != ERROR_SUCCESS) return kRegWriteFault;
    journalLeft_ = false;
    return kRegOk;
  }

  void finishUnit() {
    if (!inUnit_) return;
    inUnit_ = false;
    if (wrote_) generation_.raise();
    lock_.release();
  }

  win32::UnitLock lock_;
  win32::UndoLog undo_;
  win32::Journal journal_;
  size_t journaled_ = 0;      // entries of undo_ in the journal
  bool journalLeft_ = false;  // a journal of this process's own that is void
  // The change stamp, which changeStamp (const) brings up to date.
  mutable win32::ChangeWatch watch_;
  mutable win32::SharedGeneration generation_;
  mutable bool armed_ = false;
  mutable bool stampChecked_ = false;
  mutable uint64_t seenGeneration_ = 0;
  mutable uint64_t stamp_ = 0;
  bool wrote_ = false;  // the unit under way changed something
  bool inUnit_ = false;
  std::vector<std::pair<HKEY, std::string>> open_;
};

}  // namespace

size_t win32OpenKeys(const Registry& r) {
  const auto* w = dynamic_cast<const Win32Registry*>(&r);
  return w ? w->openHandles() : 0;
}

bool setWin32Recovery(bool on) {
  return g_recovery.exchange(on);
}

std::unique_ptr<Registry> makeDefaultRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace tolvane::platform
