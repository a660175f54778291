// The lock that makes a unit of the Windows registry exclusive among every
// process of the same user that loads the library: one named mutex, named
// after the user's SID, in the global namespace (all of the user's sessions)
// where Windows allows it, else in the session's own.
//
// Creating a mutex in Global\ needs no privilege (SeCreateGlobalPrivilege is
// asked only for file mappings and symbolic links there); an app container
// has no global namespace. The mutex is made so that only the user and
// SYSTEM may open it, and an object of that name owned by anyone else (a
// squatter) is not used: the session's namespace is taken instead.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/wait_limit.h"

namespace tolvane::platform::win32 {

// How long a unit waits for the lock by default, in milliseconds: the same
// limit as the hive's wait for its write lock.
constexpr uint32_t kUnitWaitLimitMs = kWaitLimitMs;

// Sets the wait limit of every UnitLock of the process (tests shorten it);
// returns the previous one.
uint32_t setUnitWaitLimit(uint32_t ms);

// Opens (or makes) the user's unit mutex. *name receives the full name used
// (may be null). Null when no mutex could be had.
HANDLE openUnitMutex(std::string* name);

// Opens (or makes) the user's shared memory "Tolvane.<kind>" of `bytes`
// bytes (zeros when new), in the same namespace and with the same security
// and owner check as the mutex. Null when none could be had.
HANDLE openUserMapping(const char* kind, uint32_t bytes);

// One process's handle on the mutex, opened at the first acquire and closed
// with the object. Not thread-safe: the call scope serialises the threads of
// the process, and the thread that acquired releases.
class UnitLock {
 public:
  UnitLock() = default;
  ~UnitLock();
  UnitLock(const UnitLock&) = delete;
  UnitLock& operator=(const UnitLock&) = delete;

  // Waits for the lock up to the wait limit. 0 (ERROR_SUCCESS) when held,
  // also when it was abandoned by a thread or process that ended while
  // holding it (the lock is taken over); ERROR_LOCK_VIOLATION on time-out
  // or when no mutex could be had.
  long acquire();
  void release();
  // Locks taken over from an owner that ended without releasing them.
  uint64_t abandonedTakeovers() const { return abandoned_; }
  // True from the first acquire of this lock, and from every acquire that
  // took the lock over from an owner that ended holding it, until
  // recoveryDone: the holder must first put back what such an owner may
  // have left half done. The first acquire counts because an owner that
  // held the mutex's last handle took the mutex with it, and the next
  // process makes a new one that was never abandoned.
  bool recoveryDue() const { return recoveryDue_; }
  void recoveryDone() { recoveryDue_ = false; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
  bool recoveryDue_ = true;
  uint64_t abandoned_ = 0;
};

}  // namespace tolvane::platform::win32
