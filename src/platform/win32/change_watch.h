// What tells the Windows registry that the keys a kept listing came from
// may have changed since it was made:
// - ChangeWatch: two change notifications (RegNotifyChangeKeyValue), one on
//   the library's tree (Software\Tarvenco and everything below it: names
//   and values), one on that key's parent (names only), because the
//   deletion of the tree's own key is not reported on its own handle. They
//   report programs that write without the library.
// - SharedGeneration: a counter in memory shared by the user's processes,
//   raised by every unit of the library that wrote, before it lets go of
//   the unit lock: the library's own writers are seen whatever the timing
//   of the notifications.
// Both are read only while the unit lock is held. Not thread-safe: used
// under the unit lock only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tolvane::platform::win32 {

// The watched tree and its parent, below HKEY_CURRENT_USER.
inline constexpr char kWatchedTreePath[] = "Software\\Tarvenco";
inline constexpr char kWatchedParentPath[] = "Software";

class ChangeWatch {
 public:
  // Watches the tree at `treePath` and its parent at `parentPath` (both
  // below HKEY_CURRENT_USER; the library's own by default). The strings
  // must outlive the watch.
  explicit ChangeWatch(const char* treePath = kWatchedTreePath,
                       const char* parentPath = kWatchedParentPath)
      : treePath_(treePath), parentPath_(parentPath) {}
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Opens both keys anew by path and arms both notifications, so that a
  // change from now on is reported. False when either cannot be armed (the
  // tree's key does not exist, say): then nothing is armed.
  bool arm();
  // True when a change was reported since arm, or nothing is armed. One
  // wait on both events.
  bool fired() const;
  void disarm();

 private:
  const char* treePath_;
  const char* parentPath_;
  HKEY tree_ = nullptr;
  HKEY parent_ = nullptr;
  HANDLE events_[2] = {nullptr, nullptr};  // tree, parent; manual reset
};

// Whether ChangeWatch::fired looks at the tree's and the parent's
// notification (both by default; tests turn one off to show what it
// catches). Process-wide.
void setWatchesHeeded(bool tree, bool parent);

class SharedGeneration {
 public:
  SharedGeneration() = default;
  ~SharedGeneration();
  SharedGeneration(const SharedGeneration&) = delete;
  SharedGeneration& operator=(const SharedGeneration&) = delete;

  // The counter now; false when the shared memory cannot be had.
  bool read(uint64_t* value);
  // Raises the counter (nothing when the shared memory cannot be had).
  void raise();

 private:
  bool open();

  HANDLE mapping_ = nullptr;
  volatile LONG64* counter_ = nullptr;
};

}  // namespace tolvane::platform::win32
