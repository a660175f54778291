// The two change notifications on the library's tree and the user's shared
// generation counter.
#include "platform/win32/change_watch.h"

#include <atomic>

#include "platform/win32/unit_lock.h"

namespace tolvane::platform::win32 {

namespace {

std::atomic<bool> g_heedTree{true};
std::atomic<bool> g_heedParent{true};

// Windows 8 on: the notification stays armed when the thread that armed it
// ends (before, or where the flag is refused, the thread's end fires it,
// which only makes the next unit list anew).
constexpr DWORD kThreadAgnostic = 0x10000000;

long notify(HKEY key, BOOL subtree, DWORD filter, HANDLE event) {
  long rc = RegNotifyChangeKeyValue(key, subtree, filter | kThreadAgnostic, event, TRUE);
  if (rc == ERROR_INVALID_PARAMETER)
    rc = RegNotifyChangeKeyValue(key, subtree, filter, event, TRUE);
  return rc;
}

}  // namespace

void setWatchesHeeded(bool tree, bool parent) {
  g_heedTree = tree;
  g_heedParent = parent;
}

ChangeWatch::~ChangeWatch() {
  disarm();
  for (HANDLE& e : events_) {
    if (e) CloseHandle(e);
    e = nullptr;
  }
}

void ChangeWatch::disarm() {
  // Closing a key ends its notification.
  if (tree_) RegCloseKey(tree_);
  if (parent_) RegCloseKey(parent_);
  tree_ = parent_ = nullptr;
}

bool ChangeWatch::arm() {
  disarm();
  for (HANDLE& e : events_) {
    if (!e) e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!e || !ResetEvent(e)) return false;
  }
  // Reset before the notifications are armed: a change from here on sets
  // the event again.
  const bool ok =
      RegOpenKeyExA(HKEY_CURRENT_USER, treePath_, 0, KEY_NOTIFY, &tree_) == ERROR_SUCCESS &&
      RegOpenKeyExA(HKEY_CURRENT_USER, parentPath_, 0, KEY_NOTIFY, &parent_) == ERROR_SUCCESS &&
      notify(tree_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, events_[0]) ==
          ERROR_SUCCESS &&
      notify(parent_, FALSE, REG_NOTIFY_CHANGE_NAME, events_[1]) == ERROR_SUCCESS;
  if (!ok) disarm();
  return ok;
}

bool ChangeWatch::fired() const {
  if (!tree_ || !parent_) return true;
  HANDLE heeded[2];
  DWORD n = 0;
  if (g_heedTree) heeded[n++] = events_[0];
  if (g_heedParent) heeded[n++] = events_[1];
  if (n == 0) return false;
  return WaitForMultipleObjects(n, heeded, FALSE, 0) != WAIT_TIMEOUT;
}

SharedGeneration::~SharedGeneration() {
  if (counter_) UnmapViewOfFile(const_cast<LONG64*>(counter_));
  if (mapping_) CloseHandle(mapping_);
}

bool SharedGeneration::open() {
  if (counter_) return true;
  if (!mapping_) mapping_ = openUserMapping("Generation", sizeof(LONG64));
  if (!mapping_) return false;
  counter_ = static_cast<volatile LONG64*>(
      MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG64)));
  return counter_ != nullptr;
}

bool SharedGeneration::read(uint64_t* value) {
  if (!open()) return false;
  *value = static_cast<uint64_t>(InterlockedCompareExchange64(counter_, 0, 0));
  return true;
}

void SharedGeneration::raise() {
  if (open()) InterlockedIncrement64(counter_);
}

}  // namespace tolvane::platform::win32
