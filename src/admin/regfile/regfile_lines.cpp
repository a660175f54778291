// Splitting a registry file into lines and decoding them to UTF-8: UTF-16LE
// files as they are, 8-bit files line by line with the code page, so that a
// line the code page cannot read spoils only itself.
#include <cstdio>

#include "regfile/regfile_internal.h"

namespace tolvane::regfile::detail {

namespace {

// Calls take(start, end) for each line of `count` units, where unit(i) is
// the i-th unit's value; CR, LF and CRLF end lines.
template <typename Unit, typename Take>
void forEachLine(size_t count, Unit unit, Take take) {
  size_t start = 0;
  size_t i = 0;
  while (i < count) {
    const unsigned u = unit(i);
    if (u == '\r' || u == '\n') {
      take(start, i);
      i += (u == '\r' && i + 1 < count && unit(i + 1) == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < count || count == 0) take(start, count);
}

}  // namespace

void splitLines(std::string_view bytes, const CodePage& codePage, std::vector<TextLine>* lines,
                bool* wide, bool* oddByte) {
  lines->clear();
  *oddByte = false;
  *wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
          static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (*wide) {
    std::string_view units = bytes.substr(2);
    *oddByte = units.size() % 2 != 0;
    const size_t count = units.size() / 2;
    auto unit = [&](size_t i) {
      return static_cast<unsigned>(static_cast<unsigned char>(units[2 * i]) |
                                   (static_cast<unsigned char>(units[2 * i + 1]) << 8));
    };
    forEachLine(count, unit, [&](size_t start, size_t end) {
      TextLine line;
      utf16ToUtf8(units.substr(2 * start, 2 * (end - start)), &line.text);
      lines->push_back(std::move(line));
    });
    return;
  }
  auto unit = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
  forEachLine(bytes.size(), unit, [&](size_t start, size_t end) {
    TextLine line;
    size_t bad = 0;
    const std::string_view raw = bytes.substr(start, end - start);
    if (!codePage.decode(raw, &line.text, &bad)) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "byte 0x%02X at column %zu has no character in code page %u",
                    static_cast<unsigned char>(raw[bad]), bad + 1, codePage.number());
      line.bad = buf;
    }
    lines->push_back(std::move(line));
  });
}

}  // namespace tolvane::regfile::detail
