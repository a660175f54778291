// The user's unit mutex: its name from the process token's user SID, its
// security (the user and SYSTEM only), the owner check against squatters,
// and the wait with its limit.
#include "platform/win32/unit_lock.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>

namespace tolvane::platform::win32 {

namespace {

std::atomic<uint32_t> g_waitLimitMs{kUnitWaitLimitMs};

constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;

// The process token's user SID, in a buffer of the caller's; null when the
// token cannot be read.
PSID processUserSid(BYTE* buffer, DWORD size) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD needed = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer, size, &needed);
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid : nullptr;
}

std::string sidText(PSID sid) {
  char* text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return {};
  std::string out = text;
  LocalFree(text);
  return out;
}

// True when the mutex's owner is `sid`. A mutex whose owner cannot be read
// is not trusted.
bool ownedBy(HANDLE mutex, PSID sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) != ERROR_SUCCESS)
    return false;
  const bool same = owner && EqualSid(owner, sid);
  LocalFree(sd);
  return same;
}

}  // namespace

uint32_t setUnitWaitLimit(uint32_t ms) {
  return g_waitLimitMs.exchange(ms);
}

namespace {

// Opens or makes the user's object "<namespace>Tolvane.<kind>.<SID>" with
// `make` (given the name and the security: the user owns it, the user and
// SYSTEM have full access, nothing inherited), in the global namespace
// where that works, else in the session's. An object of that name owned by
// someone else is not used. Null when none could be had.
template <class Make>
HANDLE openUserObject(const char* kind, std::string* name, Make&& make) {
  alignas(TOKEN_USER) BYTE buffer[256];
  PSID sid = processUserSid(buffer, sizeof buffer);
  if (!sid) return nullptr;
  const std::string user = sidText(sid);
  if (user.empty()) return nullptr;
  const std::string sddl = "O:" + user + "D:P(A;;GA;;;" + user + ")(A;;GA;;;SY)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE h = nullptr;
  std::string used;
  for (const char* space : {"Global\\", "Local\\"}) {
    used = std::string(space) + "Tolvane." + kind + "." + user;
    h = make(used, &sa);
    if (h && GetLastError() == ERROR_ALREADY_EXISTS && !ownedBy(h, sid)) {
      CloseHandle(h);
      h = nullptr;
    }
    if (h) break;
  }
  LocalFree(sd);
  if (h && name) *name = used;
  return h;
}

}  // namespace

HANDLE openUnitMutex(std::string* name) {
  return openUserObject("Registry", name, [](const std::string& n, SECURITY_ATTRIBUTES* sa) {
    return CreateMutexExA(sa, n.c_str(), 0, kMutexAccess);
  });
}

HANDLE openUserMapping(const char* kind, uint32_t bytes) {
  return openUserObject(kind, nullptr, [bytes](const std::string& n, SECURITY_ATTRIBUTES* sa) {
    return CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, bytes, n.c_str());
  });
}

UnitLock::~UnitLock() {
  release();
  if (mutex_) CloseHandle(mutex_);
}

long UnitLock::acquire() {
  if (held_) return ERROR_SUCCESS;
  if (!mutex_) mutex_ = openUnitMutex(nullptr);
  if (!mutex_) return ERROR_LOCK_VIOLATION;
  switch (WaitForSingleObject(mutex_, g_waitLimitMs.load())) {
    case WAIT_ABANDONED:
      ++abandoned_;
      recoveryDue_ = true;
      [[fallthrough]];
    case WAIT_OBJECT_0:
      held_ = true;
      return ERROR_SUCCESS;
    default:
      return ERROR_LOCK_VIOLATION;
  }
}

void UnitLock::release() {
  if (!held_) return;
  held_ = false;
  ReleaseMutex(mutex_);
}

}  // namespace tolvane::platform::win32
