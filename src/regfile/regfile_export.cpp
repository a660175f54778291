// Writing registry files: the subtree is walked parents first without
// recursion, in one atomic unit, and written as regedit writes it.
#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/registry_env.h"
#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"
#include "registry/call_scope.h"
#include "registry/registry_calls.h"
#include "tolvane/tolvane.h"

namespace tolvane::regfile {

namespace {

using detail::equalsNoCase;
using registry::RegKey;

constexpr char kEol[] = "\r\n";
// regedit wraps hex data once a line reaches this column after a comma.
constexpr size_t kHexWrapColumn = 77;

// Closes an open key when it goes out of scope.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { close(); }
  long open(const std::string& path) {
    close();
    const long rc = registry::regOpenKey(path.c_str(), platform::kKeyRead, &key_);
    open_ = rc == platform::kRegOk;
    return rc;
  }
  void close() {
    if (open_) registry::regCloseKey(key_);
    open_ = false;
  }
  RegKey get() const { return key_; }

 private:
  RegKey key_ = nullptr;
  bool open_ = false;
};

std::string join(const std::string& parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string out = parent;
  out += '\\';
  out += name;
  return out;
}

// The names of every subkey of an open key, in enumeration order.
int32_t subkeyNames(RegKey key, std::vector<std::string>* names) {
  char name[platform::kMaxNameLength + 1];
  for (uint32_t index = 0;; ++index) {
    uint32_t len = sizeof name;
    const long rc = registry::regEnumKey(key, index, name, &len);
    if (rc == platform::kRegNoMoreItems) return 0;
    if (rc != platform::kRegOk || len >= sizeof name) return TVERR_KEY_OPEN_FAILED;
    names->emplace_back(name, len);
  }
}

// `path` with each name in the case it is stored with.
int32_t storedCase(std::string_view path, std::string* stored) {
  stored->clear();
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view wanted = path.substr(start, end - start);
    OpenKey parent;
    if (parent.open(*stored) != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    std::vector<std::string> names;
    if (const int32_t rc = subkeyNames(parent.get(), &names)) return rc;
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return equalsNoCase(n, wanted); });
    if (it == names.end()) return TVERR_KEY_OPEN_FAILED;
    *stored = join(*stored, *it);
    start = end + 1;
  }
  return 0;
}

void appendQuoted(std::string* out, std::string_view text, bool isName) {
  *out += '"';
  for (const char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '"':
        *out += "\\\"";
        break;
      case '\r':
        *out += isName ? "\\r" : "\r";
        break;
      case '\n':
        *out += isName ? "\\n" : "\n";
        break;
      default:
        *out += c;
    }
  }
  *out += '"';
}

bool isPlainText(uint32_t type, const std::vector<uint8_t>& data) {
  if (type != platform::kRegSz || data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    const uint8_t c = data[i];
    if (c == 0 || c == '\r' || c == '\n') return false;
  }
  return true;
}

// One value line (with its continuations) of the 8-bit text. `version5`: the
// text becomes a version 5 file, whose hex(N): data of the string types are
// UTF-16LE, each byte the code unit of the same value.
void appendValue(std::string* out, std::string_view name, uint32_t type,
                 const std::vector<uint8_t>& data, bool version5) {
  const size_t lineStart = out->size();
  if (name.empty())
    *out += '@';
  else
    appendQuoted(out, name, true);
  *out += '=';
  char buf[24];
  if (isPlainText(type, data)) {
    appendQuoted(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1),
                 false);
  } else if (type == platform::kRegDword && data.size() == 4) {
    const uint32_t v =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
    *out += buf;
  } else {
    if (type == platform::kRegBinary) {
      *out += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
      *out += buf;
    }
    static const char kDigits[] = "0123456789abcdef";
    const bool wide = version5 && detail::utf16InVersion5(type);
    const size_t count = wide ? 2 * data.size() : data.size();
    size_t column = out->size() - lineStart;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = !wide ? data[i] : i % 2 == 0 ? data[i / 2] : 0;
      *out += kDigits[b >> 4];
      *out += kDigits[b & 15];
      if (i + 1 < count) {
        *out += ',';
        column += 3;
        if (column >= kHexWrapColumn) {
          *out += "\\";
          *out += kEol;
          *out += "  ";
          column = 2;
        }
      }
    }
  }
  *out += kEol;
}

// Every value of an open key, written in enumeration order.
int32_t writeValues(RegKey key, bool version5, std::string* out) {
  std::vector<char> name(detail::kMaxValueNameLength + 1);
  std::vector<uint8_t> data;
  for (uint32_t index = 0;; ++index) {
    uint32_t nameLen = static_cast<uint32_t>(name.size());
    uint32_t type = 0;
    uint32_t size = 0;
    long rc = registry::regEnumValue(key, index, name.data(), &nameLen, &type, nullptr, &size);
    if (rc == platform::kRegNoMoreItems) return 0;
    if (rc != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    // The data's size is known now; a registry without units may still
    // change it under us, so a few more tries.
    bool got = false;
    for (int attempt = 0; attempt < 4 && !got; ++attempt) {
      data.resize(std::max<uint32_t>(size, 1));
      nameLen = static_cast<uint32_t>(name.size());
      uint32_t capacity = static_cast<uint32_t>(data.size());
      rc = registry::regEnumValue(key, index, name.data(), &nameLen, &type, data.data(), &capacity);
      if (rc == platform::kRegOk) {
        data.resize(capacity);
        got = true;
      } else if (rc == platform::kRegMoreData && capacity > size) {
        size = capacity;
      } else {
        return TVERR_KEY_OPEN_FAILED;
      }
    }
    if (!got || nameLen >= name.size()) return TVERR_KEY_OPEN_FAILED;
    appendValue(out, std::string_view(name.data(), nameLen), type, data, version5);
  }
}

// A path the registry could hold: "" or names of 1..255 characters without
// NUL joined by single backslashes. (Names with CR or LF exist, but cannot
// be written: writeTree tells those apart.)
bool wellFormed(std::string_view path) {
  if (path.empty()) return true;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const size_t len = (end == std::string_view::npos ? path.size() : end) - start;
    if (len == 0 || len > platform::kMaxNameLength) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool representable(std::string_view path) {
  return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

int32_t writeTree(const std::string& keyPath, bool version5, std::string* out) {
  std::string top;
  if (const int32_t rc = storedCase(keyPath, &top)) return rc;
  // Parents first, subkeys in enumeration order: a stack holding the
  // subkeys of each key in reverse.
  std::vector<std::string> pending{std::move(top)};
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    if (!representable(path)) return kUnrepresentableKey;
    *out += '[';
    *out += detail::kRootName;
    if (!path.empty()) {
      *out += '\\';
      *out += path;
    }
    *out += ']';
    *out += kEol;
    OpenKey key;
    if (key.open(path) != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    if (const int32_t rc = writeValues(key.get(), version5, out)) return rc;
    std::vector<std::string> names;
    if (const int32_t rc = subkeyNames(key.get(), &names)) return rc;
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(join(path, *it));
    *out += kEol;
  }
  return 0;
}

}  // namespace

int32_t exportTree(const std::string& keyPath, Format format, std::string* out) {
  if (!out) return TVERR_NULL_ARGUMENT;
  if (!wellFormed(keyPath)) return TVERR_KEY_OPEN_FAILED;
  try {
    std::string text(format == Format::kRegedit5 ? detail::kHeader5 : detail::kHeader4);
    text += kEol;
    text += kEol;
    const bool version5 = format == Format::kRegedit5;
    const int32_t rc =
        registry::runAtomic([&]() -> int32_t { return writeTree(keyPath, version5, &text); });
    if (rc != 0) return rc;
    if (format == Format::kRegedit4) {
      *out = std::move(text);
      return 0;
    }
    // UTF-16LE with a byte-order mark, each byte of the text its own code
    // point (the hex digits of the string types already spell UTF-16 bytes).
    std::string wide;
    wide.reserve(2 + 2 * text.size());
    wide += '\xFF';
    wide += '\xFE';
    for (const char c : text) {
      wide += c;
      wide += '\0';
    }
    *out = std::move(wide);
    return 0;
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

int32_t exportTree(const std::string& keyPath, std::string* out) {
  return exportTree(keyPath, Format::kRegedit4, out);
}

}  // namespace tolvane::regfile
