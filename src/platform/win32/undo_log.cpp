// The Windows registry's undo log: recording key states before a unit's
// changes and putting them back in reverse order.
#include "platform/win32/undo_log.h"

#include <cctype>
#include <cstdint>
#include <new>

namespace tolvane::platform::win32 {

namespace {

// Longest key name the registry stores, and more (a whole path).
constexpr int kMaxKeyNameChars = 2048;

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folded(const std::string& path) {
  std::string f = path;
  for (char& c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return f;
}

std::wstring wide(const char* text, int length) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, length, w.data(), n);
  return w;
}

// The registry's own rule for names: equal without regard to case, by the
// system's uppercase table.
bool sameName(const char* a, DWORD aLength, const std::string& b) {
  const std::wstring wa = wide(a, static_cast<int>(aLength));
  const std::wstring wb = wide(b.data(), static_cast<int>(b.size()));
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// The subkey of `parent` named `leaf` without regard to case, with the case
// it is stored in; ERROR_FILE_NOT_FOUND when there is none.
long exactSubkeyName(const std::string& parent, const std::string& leaf, std::string* out) {
  HKEY key = nullptr;
  long rc = RegOpenKeyExA(HKEY_CURRENT_USER, parent.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  char name[MAX_PATH * 2];
  for (DWORD i = 0;; ++i) {
    DWORD length = sizeof name;
    rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    if (sameName(name, length, leaf)) {
      *out = std::string(name, length);
      break;
    }
  }
  RegCloseKey(key);
  return rc == ERROR_NO_MORE_ITEMS ? ERROR_FILE_NOT_FOUND : rc;
}

// The stored name of the open key (its last path element, in the case it
// was made with), from the key itself: one request instead of a walk of
// its parent's subkeys. False when the system does not tell.
bool storedName(HKEY key, std::string* out) {
  struct BasicInformation {
    LARGE_INTEGER lastWriteTime;
    ULONG titleIndex;
    ULONG nameLength;  // bytes
    WCHAR name[kMaxKeyNameChars + 1];
  };
  using QueryKey = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const QueryKey query = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? reinterpret_cast<QueryKey>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryKey")))
                 : nullptr;
  }();
  if (!query) return false;
  BasicInformation info;
  ULONG size = 0;
  if (query(key, 0 /* KeyBasicInformation */, &info, sizeof info, &size) != 0) return false;
  int chars = static_cast<int>(info.nameLength / sizeof(WCHAR));
  if (chars <= 0 || chars > kMaxKeyNameChars) return false;
  // Some systems give the whole path: the name is its last element.
  int from = chars;
  while (from > 0 && info.name[from - 1] != L'\\') --from;
  const int n =
      WideCharToMultiByte(CP_ACP, 0, info.name + from, chars - from, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, info.name + from, chars - from, out->data(), n, nullptr, nullptr);
  return true;
}

long valuesAt(const std::string& path, std::vector<StoredValue>* out) {
  HKEY key = nullptr;
  long rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = readValues(key, out);
  RegCloseKey(key);
  return rc;
}

// Makes the open key's values exactly `want`, in its order. Windows lists
// values in the order they were made, so everything from the first value
// that differs on is removed and written again; the values before it are
// left alone.
bool setValuesTo(HKEY key, const std::vector<StoredValue>& want) {
  std::vector<StoredValue> now;
  if (readValues(key, &now) != ERROR_SUCCESS) return false;
  size_t same = 0;
  while (same < now.size() && same < want.size() && now[same] == want[same]) ++same;
  if (same == now.size() && same == want.size()) return true;
  bool ok = true;
  for (size_t i = same; i < now.size(); ++i)
    if (RegDeleteValueA(key, now[i].name.c_str()) != ERROR_SUCCESS) ok = false;
  for (size_t i = same; i < want.size(); ++i) {
    const StoredValue& v = want[i];
    if (RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                       static_cast<DWORD>(v.data.size())) != ERROR_SUCCESS)
      ok = false;
  }
  return ok;
}

bool setValuesAt(const std::string& path, const std::vector<StoredValue>& want, bool create) {
  HKEY key = nullptr;
  const REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE;
  const long rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
                         : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
  if (rc != ERROR_SUCCESS) return false;
  const bool ok = setValuesTo(key, want);
  RegCloseKey(key);
  return ok;
}

}  // namespace

long readValues(HKEY key, std::vector<StoredValue>* out) {
  out->clear();
  try {
    DWORD maxName = 0, maxData = 0;
    long rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &maxName, &maxData, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // An 8-bit name may take two bytes a character.
    std::vector<char> name(2 * (maxName + 1) < 512 ? 512 : 2 * (maxName + 1));
    std::vector<BYTE> data(maxData + 1);
    for (DWORD i = 0, grown = 0;;) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataLength = static_cast<DWORD>(data.size());
      DWORD type = 0;
      rc =
          RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
      if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (rc == ERROR_MORE_DATA && grown < 8) {
        // A value changed meanwhile, or the sizes were short: try again.
        ++grown;
        name.resize(name.size() * 2);
        data.resize(dataLength > data.size() ? dataLength : data.size() * 2);
        continue;
      }
      if (rc != ERROR_SUCCESS) return rc;
      out->push_back({std::string(name.data(), nameLength), type,
                      std::string(reinterpret_cast<const char*>(data.data()), dataLength)});
      ++i;
      grown = 0;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

long UndoLog::beforeCreate(const std::string& path, size_t* mark) {
  *mark = entries_.size();
  try {
    std::vector<std::string> missing;
    for (std::string p = path; !p.empty(); p = parentOf(p)) {
      HKEY key = nullptr;
      const long rc = RegOpenKeyExA(HKEY_CURRENT_USER, p.c_str(), 0, KEY_QUERY_VALUE, &key);
      if (rc == ERROR_SUCCESS) RegCloseKey(key);
      if (rc != ERROR_FILE_NOT_FOUND) break;  // there (perhaps not readable): not ours to remove
      missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      Entry e;
      e.kind = Entry::kCreated;
      e.path = *it;
      entries_.push_back(std::move(e));
    }
  } catch (const std::bad_alloc&) {
    dropSince(*mark);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

long UndoLog::beforeValueChange(const std::string& path, HKEY open) {
  try {
    const std::string f = folded(path);
    if (valuesRecorded_.count(f)) return ERROR_SUCCESS;
    Entry e;
    e.kind = Entry::kValues;
    e.path = path;
    // Read through the key being changed where it lets its values be read.
    long rc = open ? readValues(open, &e.values) : ERROR_INVALID_HANDLE;
    if (rc != ERROR_SUCCESS) rc = valuesAt(path, &e.values);
    if (rc != ERROR_SUCCESS) return rc;
    entries_.push_back(std::move(e));
    valuesRecorded_.insert(f);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

long UndoLog::beforeDelete(const std::string& path, size_t* mark) {
  *mark = entries_.size();
  try {
    Entry e;
    e.kind = Entry::kDeleted;
    e.path = parentOf(path);
    HKEY key = nullptr;
    long rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    // No such key: the deletion fails by itself and changes nothing.
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    const bool named = storedName(key, &e.name);
    rc = readValues(key, &e.values);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    if (!named) {
      rc = exactSubkeyName(e.path, leafOf(path), &e.name);
      if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
    }
    entries_.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

void UndoLog::dropSince(size_t mark) {
  for (size_t i = mark; i < entries_.size(); ++i)
    if (entries_[i].kind == Entry::kValues) valuesRecorded_.erase(folded(entries_[i].path));
  if (mark < entries_.size()) entries_.resize(mark);
}

bool UndoLog::undoOne(const Entry& e) {
  switch (e.kind) {
    case Entry::kCreated: {
      const long rc = RegDeleteKeyA(HKEY_CURRENT_USER, e.path.c_str());
      return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    case Entry::kValues:
      return setValuesAt(e.path, e.values, false);
    case Entry::kDeleted:
      return setValuesAt(e.path.empty() ? e.name : e.path + '\\' + e.name, e.values, true);
  }
  return false;
}

bool UndoLog::undo() {
  bool ok = true;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    try {
      if (!undoOne(*it)) ok = false;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  clear();
  return ok;
}

// The journal's layout: "TvJ1", the entry count, then each entry as its
// kind (one byte), path, name and value count, each value as its name, type
// and data; texts and data as a 32-bit length and the bytes; numbers
// little-endian.
namespace {

constexpr char kMagic[4] = {'T', 'v', 'J', '1'};

void putNumber(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

void putText(std::string& out, const std::string& text) {
  putNumber(out, static_cast<uint32_t>(text.size()));
  out += text;
}

class Reader {
 public:
  Reader(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
  bool byte(uint32_t* n) {
    if (at_ >= bytes_.size()) return false;
    *n = static_cast<unsigned char>(bytes_[at_++]);
    return true;
  }
  bool number(uint32_t* n) {
    if (bytes_.size() - at_ < 4) return false;
    *n = 0;
    for (int i = 0; i < 4; ++i)
      *n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool text(std::string* out) {
    uint32_t n = 0;
    if (!number(&n) || bytes_.size() - at_ < n) return false;
    out->assign(bytes_, at_, n);
    at_ += n;
    return true;
  }
  bool atEnd() const { return at_ == bytes_.size(); }
  size_t left() const { return bytes_.size() - at_; }

 private:
  const std::string& bytes_;
  size_t at_;
};

}  // namespace

std::string UndoLog::encode() const {
  std::string out(kMagic, sizeof kMagic);
  putNumber(out, static_cast<uint32_t>(entries_.size()));
  for (const Entry& e : entries_) {
    out += static_cast<char>(e.kind);
    putText(out, e.path);
    putText(out, e.name);
    putNumber(out, static_cast<uint32_t>(e.values.size()));
    for (const StoredValue& v : e.values) {
      putText(out, v.name);
      putNumber(out, v.type);
      putText(out, v.data);
    }
  }
  return out;
}

bool UndoLog::decode(const std::string& bytes) {
  clear();
  try {
    if (bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return false;
    Reader in(bytes, sizeof kMagic);
    uint32_t count = 0;
    if (!in.number(&count)) return false;
    // Every entry takes at least 13 bytes and every value 12: counts beyond
    // what is left are damage, not a reason to allocate.
    if (count > in.left() / 13) return false;
    bool whole = true;
    for (uint32_t i = 0; whole && i < count; ++i) {
      Entry e;
      uint32_t kind = 0, values = 0;
      whole = in.byte(&kind) && kind <= Entry::kDeleted && in.text(&e.path) && in.text(&e.name) &&
              in.number(&values) && values <= in.left() / 12;
      e.kind = static_cast<Entry::Kind>(kind);
      for (uint32_t j = 0; whole && j < values; ++j) {
        StoredValue v;
        uint32_t type = 0;
        whole = in.text(&v.name) && in.number(&type) && in.text(&v.data);
        v.type = type;
        e.values.push_back(std::move(v));
      }
      entries_.push_back(std::move(e));
    }
    if (whole && in.atEnd()) return true;
  } catch (const std::bad_alloc&) {
  }
  clear();
  return false;
}

void UndoLog::clear() {
  entries_.clear();
  valuesRecorded_.clear();
}

}  // namespace tolvane::platform::win32
