// Code pages through Windows's own conversion functions, for the DLL build.
// Each character is converted on its own, so that the first one the code
// page cannot carry is known exactly. Windows's own tables give the bytes
// 1252 leaves undefined their C1 control characters, so nothing is added.
#ifdef _WIN32

#include <windows.h>

#include "regfile/codepage.h"

namespace tolvane::regfile {

struct CodePage::System {};

CodePage::CodePage(unsigned number) : number_(number), system_(new System) {}

CodePage::~CodePage() = default;

bool CodePage::ok() const {
  return IsValidCodePage(number_) != 0;
}

namespace {

// Length of the character starting at text[at] in code page `cp`.
size_t charLength(unsigned cp, std::string_view text, size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  size_t n = 1;
  if (cp == CP_UTF8) {
    n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  } else if (IsDBCSLeadByteEx(cp, b)) {
    n = 2;
  }
  return n <= text.size() - at ? n : text.size() - at;
}

}  // namespace

bool CodePage::decode(std::string_view text, std::string* out, size_t* bad) const {
  size_t at = 0;
  while (at < text.size()) {
    const size_t n = charLength(number_, text, at);
    wchar_t wide[4];
    const int units = MultiByteToWideChar(number_, MB_ERR_INVALID_CHARS, text.data() + at,
                                          static_cast<int>(n), wide, 4);
    if (units <= 0) {
      *bad = at;
      return false;
    }
    utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(wide), 2 * units), out);
    at += n;
  }
  return true;
}

bool CodePage::encode(std::string_view text, std::string* out, size_t* bad) const {
  size_t at = 0;
  while (at < text.size()) {
    size_t n = 0;
    const uint32_t cp = codePointAt(text, at, &n);
    // Lone surrogates and malformed sequences have no place in any code page.
    if (n == 0 || (cp >= 0xD800 && cp < 0xE000)) {
      *bad = at;
      return false;
    }
    std::string units;
    const std::string_view one = text.substr(at, n);
    utf8ToUtf16(one, &units);
    char bytes[8];
    BOOL usedDefault = FALSE;
    const bool utf = number_ == CP_UTF8 || number_ == CP_UTF7;
    const int len = WideCharToMultiByte(number_, utf ? 0 : WC_NO_BEST_FIT_CHARS,
                                        reinterpret_cast<const wchar_t*>(units.data()),
                                        static_cast<int>(units.size() / 2), bytes, sizeof bytes,
                                        nullptr, utf ? nullptr : &usedDefault);
    if (len <= 0 || usedDefault) {
      *bad = at;
      return false;
    }
    out->append(bytes, static_cast<size_t>(len));
    at += n;
  }
  return true;
}

}  // namespace tolvane::regfile

#endif  // _WIN32
