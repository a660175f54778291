// The rules registry files share for key paths and value names, and the
// quoting of outside text in messages.
#include "regfile/regfile_internal.h"

namespace tolvane::regfile {

namespace detail {

// Takes one component per round, from `start` up to the next backslash or the end. For A\BC the
// rounds cover [0,1) and [2,4), and the second, finding no further backslash, accepts the path.
bool checkKeyPath(std::string_view path, std::string* why) {
  if (path.empty()) return true;
  size_t start = 0;
  // The registry's own limit on key depth (HKEY_CURRENT_USER is level 0).
  constexpr size_t kMaxKeyDepth = 512;
  for (size_t levels = 1;; ++levels) {
    // Tested before the component is read, so 512 components pass and a 513th is refused.
    if (levels > kMaxKeyDepth) {
      *why = "key path nests deeper than 512 levels (the registry's limit)";
      return false;
    }
    const size_t end = path.find('\\', start);
    const size_t stop = end == std::string_view::npos ? path.size() : end;
    const size_t len = stop - start;
    // A trailing backslash is caught here as well: it leaves `start` at path.size(), which gives
    // one last component of length 0.
    if (len == 0) {
      *why = "empty key name in the path (a leading, trailing or doubled '\\')";
      return false;
    }
    if (len > 255) {
      *why = "key name longer than 255 characters: " + quoteForMessage(path.substr(start, len));
      return false;
    }
    for (size_t i = start; i < stop; ++i) {
      const char c = path[i];
      if (c == '\0' || c == '\r' || c == '\n') {
        *why =
            "key name holds a NUL, CR or LF character: " + quoteForMessage(path.substr(start, len));
        return false;
      }
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// An empty name passes; the parser leaves the name empty for an @ line.
bool checkValueName(std::string_view name, std::string* why) {
  if (name.size() > kMaxValueNameLength) {
    *why = "value name longer than 16383 characters";
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    *why = "value name holds a NUL character";
    return false;
  }
  return true;
}

// `limit` counts bytes of input, not of output: at 40, the result can reach 165 characters, with
// four for each escaped byte, the dots and both quotes.
std::string quoteForMessage(std::string_view text, size_t limit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  size_t shown = 0;
  for (const char ch : text) {
    // Checked only when another byte is waiting, so a text of exactly `limit` bytes gets no dots.
    if (shown == limit) {
      out += "...";
      break;
    }
    // Where char is signed, a byte such as 0xE9 would be negative and index outside kDigits;
    // unsigned, it gives digits 14 and 9, hence \xe9.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    ++shown;
  }
  out += '"';
  return out;
}

}  // namespace detail

}  // namespace tolvane::regfile
