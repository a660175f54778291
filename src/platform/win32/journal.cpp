// The journal's key and value: the volatile key made at a unit's first
// journal write and deleted with the journal, the whole journal written
// with one request, read back bounded.
#include "platform/win32/journal.h"

#include <new>
#include <vector>

namespace tolvane::platform::win32 {

namespace {

constexpr REGSAM kJournalAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | DELETE;

bool keyGone(long rc) {
  return rc == ERROR_KEY_DELETED || rc == ERROR_INVALID_HANDLE;
}

}  // namespace

Journal::~Journal() {
  close();
}

void Journal::close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

// The parent ("Software") is in every user's registry, so the volatile key
// is made alone, below a lasting one.
long Journal::open(bool create) {
  close();
  const long rc =
      create ? RegCreateKeyExA(HKEY_CURRENT_USER, kJournalKeyPath, 0, nullptr, REG_OPTION_VOLATILE,
                               kJournalAccess, nullptr, &key_, nullptr)
             : RegOpenKeyExA(HKEY_CURRENT_USER, kJournalKeyPath, 0, kJournalAccess, &key_);
  if (rc != ERROR_SUCCESS) key_ = nullptr;
  return rc;
}

long Journal::write(const std::string& bytes) {
  if (bytes.size() > kJournalMaxBytes) return ERROR_NOT_ENOUGH_QUOTA;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!key_ || attempt > 0) {
      if (long rc = open(true)) return rc;
    }
    const long rc = RegSetValueExA(key_, kJournalValue, 0, REG_BINARY,
                                   reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<DWORD>(bytes.size()));
    if (rc == ERROR_SUCCESS || !keyGone(rc)) return rc;
  }
  return ERROR_KEY_DELETED;
}

// The key goes with the journal, so that a registry the library changed
// shows nothing of it between units.
long Journal::erase() {
  if (!key_) {
    const long rc = open(false);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
  }
  const long rc = RegDeleteKeyA(key_, "");
  close();
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || keyGone(rc) ? ERROR_SUCCESS : rc;
}

long Journal::read(std::string* bytes) {
  bytes->clear();
  if (!key_) {
    if (long rc = open(false)) return rc;
  }
  try {
    std::vector<BYTE> data(64 * 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      long rc = RegQueryValueExA(key_, kJournalValue, nullptr, &type, data.data(), &size);
      if (rc == ERROR_FILE_NOT_FOUND) return rc;
      if (keyGone(rc)) {
        close();
        return ERROR_FILE_NOT_FOUND;
      }
      if (rc == ERROR_MORE_DATA) {
        if (size > kJournalMaxBytes) return ERROR_INVALID_DATA;
        data.resize(size);
        continue;
      }
      if (rc != ERROR_SUCCESS) return rc;
      if (type != REG_BINARY) return ERROR_INVALID_DATA;
      bytes->assign(reinterpret_cast<const char*>(data.data()), size);
      return ERROR_SUCCESS;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_MORE_DATA;
}

}  // namespace tolvane::platform::win32
