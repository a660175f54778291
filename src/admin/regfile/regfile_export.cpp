// Writing registry files: the subtree is walked parents first without
// recursion, in one atomic unit, and written as regedit writes it. The text
// is put together in UTF-8 (names and texts decoded with the code page) and
// encoded at the end: UTF-16LE for version 5.00, the code page for REGEDIT4.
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

// How a text is written: line ends, code page, and what could not be
// written.
struct Writer {
  const CodePage& codePage;
  bool version5;
  const char* eol;
  Problem* problem;

  // The UTF-8 form of registry bytes; false when the code page has no
  // characters for them.
  bool decode(std::string_view bytes, std::string* out) const {
    size_t bad = 0;
    return codePage.decode(bytes, out, &bad);
  }
  int32_t unrepresentable(std::string what) const {
    problem->line = 0;
    problem->message = std::move(what) + " has bytes that code page " +
                       std::to_string(codePage.number()) + " gives no characters";
    return kUnrepresentableText;
  }
};

// Characters of UTF-8 text (for the wrap column).
size_t characters(std::string_view text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// One value line (with its continuations). The string types' hex data of a
// version 5 file are UTF-16LE.
int32_t appendValue(const Writer& w, std::string* out, std::string_view name, uint32_t type,
                    const std::vector<uint8_t>& data) {
  const size_t lineStart = out->size();
  std::string text;
  if (name.empty()) {
    *out += '@';
  } else {
    if (!w.decode(name, &text))
      return w.unrepresentable("value name " + detail::quoteForMessage(name));
    appendQuoted(out, text, true);
  }
  *out += '=';
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  char buf[24];
  text.clear();
  if (isPlainText(type, data) && w.decode(bytes.substr(0, bytes.size() - 1), &text)) {
    appendQuoted(out, text, false);
  } else if (isPlainText(type, data) && w.version5) {
    return w.unrepresentable("the text of value " + detail::quoteForMessage(name));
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
    std::string wide;
    if (w.version5 && detail::isTextType(type)) {
      std::string utf8;
      if (!w.decode(bytes, &utf8))
        return w.unrepresentable("the data of value " + detail::quoteForMessage(name));
      utf8ToUtf16(utf8, &wide);
    }
    const std::string_view hex = w.version5 && detail::isTextType(type) ? wide : bytes;
    static const char kDigits[] = "0123456789abcdef";
    size_t column = characters(std::string_view(*out).substr(lineStart));
    for (size_t i = 0; i < hex.size(); ++i) {
      const auto b = static_cast<uint8_t>(hex[i]);
      *out += kDigits[b >> 4];
      *out += kDigits[b & 15];
      if (i + 1 < hex.size()) {
        *out += ',';
        column += 3;
        if (column >= kHexWrapColumn) {
          *out += "\\";
          *out += w.eol;
          *out += "  ";
          column = 2;
        }
      }
    }
  }
  *out += w.eol;
  return 0;
}

// Every value of an open key, written in enumeration order.
int32_t writeValues(const Writer& w, RegKey key, std::string* out) {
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
    if (const int32_t code =
            appendValue(w, out, std::string_view(name.data(), nameLen), type, data))
      return code;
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

int32_t writeTree(const Writer& w, const std::string& keyPath, std::string* out) {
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
      if (!w.decode(path, out)) return w.unrepresentable("key " + detail::quoteForMessage(path));
    }
    *out += ']';
    *out += w.eol;
    OpenKey key;
    if (key.open(path) != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    if (const int32_t rc = writeValues(w, key.get(), out)) return rc;
    std::vector<std::string> names;
    if (const int32_t rc = subkeyNames(key.get(), &names)) return rc;
    for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(join(path, *it));
    *out += w.eol;
  }
  return 0;
}

}  // namespace

int32_t exportTree(const std::string& keyPath, Format format, const Options& options,
                   std::string* out, Problem* problem) {
  Problem ignored;
  if (!problem) problem = &ignored;
  if (!out) return TVERR_NULL_ARGUMENT;
  if (!wellFormed(keyPath)) return TVERR_KEY_OPEN_FAILED;
  try {
    const CodePage codePage(options.codePage);
    if (!codePage.ok()) return kUnknownCodePage;
    const bool version5 = format == Format::kRegedit5;
    const Writer w{codePage, version5, options.lfLineEnds ? "\n" : "\r\n", problem};
    std::string text(version5 ? detail::kHeader5 : detail::kHeader4);
    text += w.eol;
    text += w.eol;
    const int32_t rc =
        registry::runAtomic([&]() -> int32_t { return writeTree(w, keyPath, &text); });
    if (rc != 0) return rc;
    std::string encoded;
    if (version5) {
      encoded.reserve(2 + 2 * text.size());
      encoded += "\xFF\xFE";
      utf8ToUtf16(text, &encoded);
    } else {
      // Every character came from the code page, so it has its bytes.
      size_t bad = 0;
      if (!codePage.encode(text, &encoded, &bad)) return w.unrepresentable("the text");
    }
    *out = std::move(encoded);
    return 0;
  } catch (const std::bad_alloc&) {
    return TVERR_NO_MEMORY;
  }
}

int32_t exportTree(const std::string& keyPath, Format format, std::string* out) {
  return exportTree(keyPath, format, Options(), out, nullptr);
}

int32_t exportTree(const std::string& keyPath, std::string* out) {
  return exportTree(keyPath, Format::kRegedit4, out);
}

}  // namespace tolvane::regfile
