// Writing registry files: the subtree, read by the library in one atomic
// unit, is written as regedit writes it. The text
// is put together in UTF-8 (names and texts decoded with the code page) and
// encoded at the end: UTF-16LE for version 5.00, the code page for REGEDIT4.
#include <algorithm>
#include <cstdio>
#include <new>

#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"
#include "tolvane/tolvane.h"

namespace tolvane::regfile {

namespace {

// regedit wraps hex data once a line reaches this column after a comma.
constexpr size_t kHexWrapColumn = 77;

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
  if (type != admin::kTypeText || data.empty() || data.back() != 0) return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    const uint8_t c = data[i];
    if (c == 0 || c == '\r' || c == '\n') return false;
  }
  return true;
}

// How a text is written: line ends, code page, and what could not be
// written.
struct Writer {
  const CodePage& codePage;      // the registry's
  const CodePage& fileCodePage;  // a REGEDIT4 file's
  bool version5;
  const char* eol;
  Problem* problem;

  // True when a REGEDIT4 file's bytes are not the registry's.
  bool converts() const { return !version5 && codePage.number() != fileCodePage.number(); }
  // The UTF-8 form of registry bytes; false when the code page has no
  // characters for them.
  bool decode(std::string_view bytes, std::string* out) const {
    size_t bad = 0;
    return codePage.decode(bytes, out, &bad);
  }
  // True when the file can carry UTF-8 `text`.
  bool fits(std::string_view text) const {
    if (!converts()) return true;
    std::string ignored;
    size_t bad = 0;
    return fileCodePage.encode(text, &ignored, &bad);
  }
  int32_t unrepresentable(std::string what) const {
    problem->line = 0;
    problem->message = std::move(what) + " has bytes that code page " +
                       std::to_string(codePage.number()) + " gives no characters";
    return kUnrepresentableText;
  }
  int32_t unwritable(std::string what) const {
    problem->line = 0;
    problem->message = std::move(what) + " has characters that code page " +
                       std::to_string(fileCodePage.number()) +
                       " cannot carry (a version 5.00 file can)";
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
    if (!w.fits(text)) return w.unwritable("value name " + detail::quoteForMessage(name));
    appendQuoted(out, text, true);
  }
  *out += '=';
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  char buf[24];
  text.clear();
  if (isPlainText(type, data) && w.decode(bytes.substr(0, bytes.size() - 1), &text)) {
    if (!w.fits(text)) return w.unwritable("the text of value " + detail::quoteForMessage(name));
    appendQuoted(out, text, false);
  } else if (isPlainText(type, data) && (w.version5 || w.converts())) {
    return w.unrepresentable("the text of value " + detail::quoteForMessage(name));
  } else if (type == admin::kTypeDword && data.size() == 4) {
    const uint32_t v =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
    *out += buf;
  } else {
    if (type == admin::kTypeBinary) {
      *out += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
      *out += buf;
    }
    std::string wide;
    const bool converted = (w.version5 || w.converts()) && detail::isTextType(type);
    if (converted) {
      std::string utf8;
      if (!w.decode(bytes, &utf8))
        return w.unrepresentable("the data of value " + detail::quoteForMessage(name));
      size_t bad = 0;
      if (w.version5) {
        utf8ToUtf16(utf8, &wide);
      } else if (!w.fileCodePage.encode(utf8, &wide, &bad)) {
        return w.unwritable("the data of value " + detail::quoteForMessage(name));
      }
    }
    const std::string_view hex = converted ? wide : bytes;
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
    if (len == 0 || len > admin::kMaxKeyNameLength) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool representable(std::string_view path) {
  return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The tree as it was read: parents first, subkeys in enumeration order,
// each key with its values in enumeration order.
int32_t writeTree(const Writer& w, const admin::RawTree& tree, std::string* out) {
  for (const admin::RawKey& key : tree) {
    if (!representable(key.path)) return kUnrepresentableKey;
    *out += '[';
    *out += detail::kRootName;
    if (!key.path.empty()) {
      *out += '\\';
      const size_t start = out->size();
      if (!w.decode(key.path, out))
        return w.unrepresentable("key " + detail::quoteForMessage(key.path));
      if (!w.fits(std::string_view(*out).substr(start)))
        return w.unwritable("key " + detail::quoteForMessage(key.path));
    }
    *out += ']';
    *out += w.eol;
    for (const admin::RawValue& v : key.values) {
      if (const int32_t code = appendValue(w, out, v.name, v.type, v.data)) return code;
    }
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
    const CodePage codePage(options.registry());
    const CodePage fileCodePage(options.codePage);
    if (!codePage.ok() || !fileCodePage.ok()) return kUnknownCodePage;
    const bool version5 = format == Format::kRegedit5;
    const Writer w{codePage, fileCodePage, version5, options.lfLineEnds ? "\n" : "\r\n", problem};
    std::string text(version5 ? detail::kHeader5 : detail::kHeader4);
    text += w.eol;
    text += w.eol;
    admin::RawTree tree;
    int32_t rc = admin::readTree(keyPath, &tree);
    if (rc == 0 && tree.empty()) rc = TVERR_KEY_OPEN_FAILED;  // no such key
    if (rc == 0) rc = writeTree(w, tree, &text);
    if (rc != 0) return rc;
    std::string encoded;
    if (version5) {
      encoded.reserve(2 + 2 * text.size());
      encoded += "\xFF\xFE";
      utf8ToUtf16(text, &encoded);
    } else {
      // Every character was found to fit the file's code page.
      size_t bad = 0;
      if (!fileCodePage.encode(text, &encoded, &bad)) return w.unwritable("the text");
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
