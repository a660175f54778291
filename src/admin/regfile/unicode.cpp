// UTF-16LE and UTF-8, the two fixed Unicode encodings registry files meet,
// and the naming of a character for messages.
#include <cstdio>

#include "regfile/codepage.h"

namespace tolvane::regfile {

namespace {

// Converts registry file text between UTF-16LE bytes and UTF-8, and names one character for a
// message. codePointAt is the only UTF-8 decoder here: utf8ToUtf16 walks a text with it, and
// describeCharacter uses it for a single position. Both judge failure by the length it reports,
// because a returned 0 is also the code point U+0000. The converters append to their output and do
// not clear it first.
void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The caller must pass an index below text.size(), since the first byte is read before any check.
// On malformed input the length stays 0.
uint32_t codePointAt(std::string_view text, size_t at, size_t* length) {
  *length = 0;
  const auto b0 = static_cast<unsigned char>(text[at]);
  size_t n;
  uint32_t cp;
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  } else if (b0 >= 0xC2 && b0 < 0xE0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Comparing the bytes that remain, rather than at + n with the size, cannot overflow.
  if (text.size() - at < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by sequence length, this rejects overlong forms: E0 80 80 decodes to 0, below the
  // 0x800 that three bytes must reach. Surrogates are let through, so ED A0 80 gives 0xD800.
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF) return 0;
  *length = n;
  return cp;
}

void utf16ToUtf8(std::string_view units, std::string* out) {
  // The division drops an odd last byte.
  const size_t count = units.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(units[2 * i]) |
                                 (static_cast<unsigned char>(units[2 * i + 1]) << 8));
  };
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
      const uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
        // its partner skips this step and is encoded alone as three bytes.
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    appendUtf8(u, out);
  }
}

void utf8ToUtf16(std::string_view text, std::string* out) {
  size_t i = 0;
  while (i < text.size()) {
    size_t n = 0;
    uint32_t cp = codePointAt(text, i, &n);
    if (n == 0) {  // not expected of well-formed text: one replacement character
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    auto put = [&](uint32_t u) {
      out->push_back(static_cast<char>(u & 0xFF));
      out->push_back(static_cast<char>(u >> 8));
    };
    if (cp >= 0x10000) {
      // The reverse of the pairing in utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, whose top bits
      // 0x3D give D83D and whose low ten bits 0x200 give DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
}

std::string describeCharacter(std::string_view text, size_t at) {
  char buf[24];
  if (at >= text.size()) return "the end of the text";
  size_t n = 0;
  const uint32_t cp = codePointAt(text, at, &n);
  if (n == 0) {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned char>(text[at]));
  } else {
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  }
  return buf;
}

}  // namespace tolvane::regfile
