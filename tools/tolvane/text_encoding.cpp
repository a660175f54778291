// Telling UTF-8 from other bytes.
#include "text_encoding.h"

#include "regfile/codepage.h"

namespace tolvane::tool {

bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    const uint32_t point = regfile::codePointAt(text, i, &length);
    // Lone surrogates travel in WTF-8 but are no UTF-8.
    if (length == 0 || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace tolvane::tool
