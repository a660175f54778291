// Conversion between the registry's 8-bit texts, which are in a Windows code
// page (the "ANSI" code page of the 8-bit registry functions), and Unicode,
// which registry files of version 5.00 hold as UTF-16LE. The system's own
// converter does the work (iconv on Linux, the code-page functions on
// Windows); no code-page table lives here.
//
// Unicode text is passed as UTF-8. Lone UTF-16 surrogates, which a UTF-16
// file may hold but no code page can carry, travel in UTF-8 as the three
// bytes of their code point (as WTF-8 does) and are refused by encode().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane::regfile {

// Windows's ANSI code page on a Western system.
inline constexpr unsigned kDefaultCodePage = 1252;

class CodePage {
 public:
  // Opens Windows code page `number` (1252, 1251, 932, 65001, ...). ok() is
  // false when the system has no converter for it.
  explicit CodePage(unsigned number);
  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  bool ok() const;
  unsigned number() const { return number_; }

  // Appends the UTF-8 form of the code page's bytes `text` to *out. false at
  // the first byte sequence the code page gives no character, with *bad its
  // offset in `text` (*out then holds the text before it).
  bool decode(std::string_view text, std::string* out, size_t* bad) const;
  // Appends the code page's bytes for UTF-8 `text` to *out. false at the
  // first character the code page has no bytes for (or a malformed UTF-8
  // sequence), with *bad its offset in `text`.
  bool encode(std::string_view text, std::string* out, size_t* bad) const;

 private:
  struct System;  // the platform's converter state
  unsigned number_;
  std::unique_ptr<System> system_;
};

// Plain UTF-16 and UTF-8, written out here since they are fixed encodings
// and not code pages.
// Appends UTF-16LE `units` (2 bytes each) as UTF-8 to *out; a lone surrogate
// becomes the three bytes of its code point.
void utf16ToUtf8(std::string_view units, std::string* out);
// Appends UTF-8 `text` as UTF-16LE bytes to *out. `text` is well-formed
// (as decode() gives it, or ASCII).
void utf8ToUtf16(std::string_view text, std::string* out);
// The code point of the UTF-8 (or WTF-8) sequence at text[at], with
// *length its bytes; *length is 0 when there is no well-formed sequence.
uint32_t codePointAt(std::string_view text, size_t at, size_t* length);
// "U+201C": the code point of the UTF-8 (or WTF-8) sequence at text[at];
// "byte 0xNN" when there is no well-formed sequence there.
std::string describeCharacter(std::string_view text, size_t at);

}  // namespace tolvane::regfile
