// What the parts of the registry-file module share: the format's fixed texts,
// the types written differently in the two formats, and the rules for key
// paths and value names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "regfile/codepage.h"

namespace tolvane::regfile::detail {

inline constexpr std::string_view kHeader4 = "REGEDIT4";
inline constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kRootName = "HKEY_CURRENT_USER";
inline constexpr std::string_view kRootShort = "HKCU";

// Longest value name, in characters (the registry's limit).
inline constexpr size_t kMaxValueNameLength = 16383;

// The types whose hex(N): data are text: a UTF-16 file holds them as
// UTF-16LE, converted with the code page (REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ). 8-bit files, and every other type in either encoding, hold
// the registry's bytes as they are.
inline bool isTextType(uint32_t type) {
  return type == 1 || type == 2 || type == 7;
}

// The types whose data Windows ends with a NUL on import when the file's
// data do not: REG_EXPAND_SZ and REG_MULTI_SZ.
inline bool getsFinalNul(uint32_t type) {
  return type == 2 || type == 7;
}

// Checks a key path relative to HKCU: "" (HKCU itself), or components of
// 1..255 characters joined by single backslashes, with no NUL, CR or LF.
// On failure *why says what is wrong.
bool checkKeyPath(std::string_view path, std::string* why);

// Checks a value name: at most 16383 characters, no NUL.
bool checkValueName(std::string_view name, std::string* why);

// A short, printable rendering of outside text for a message: at most
// `limit` characters, bytes outside 0x20..0x7E as \xNN.
std::string quoteForMessage(std::string_view text, size_t limit = 40);

// ASCII letters compared without regard to case, every other byte exactly,
// as the registry compares names.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// One line of a file, as UTF-8 text.
struct TextLine {
  std::string text;  // the line (up to where it could not be decoded)
  std::string bad;   // why the line could not be decoded; empty when it could
};

// The lines of a whole file, decoded: a UTF-16LE file (byte-order mark FF FE,
// which is dropped) as it is, any other file with the code page. CR, LF and
// CRLF end lines; no empty line follows a final line end. *wide tells which
// encoding it was; *oddByte is set when a UTF-16 file has an odd number of
// bytes (the last one is then not read).
void splitLines(std::string_view bytes, const CodePage& codePage, std::vector<TextLine>* lines,
                bool* wide, bool* oddByte);

}  // namespace tolvane::regfile::detail
