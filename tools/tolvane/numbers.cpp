// Strict number parsing for options and positionals.
#include "numbers.h"

#include <cctype>

#include "output.h"

namespace tolvane::tool {

namespace {

// At most this many digits are looked at; longer texts are out of range.
constexpr size_t kMostDigits = 20;

// Returns -1 for a character that is no digit in `base`. The cast to unsigned char matters because
// the ctype functions are undefined for negative char values, which UTF-8 bytes can give.
int digitValue(char c, int base) {
  const auto u = static_cast<unsigned char>(c);
  int d = -1;
  if (std::isdigit(u)) d = c - '0';
  if (base == 16 && std::isxdigit(u) && !std::isdigit(u)) d = std::tolower(u) - 'a' + 10;
  return d < base ? d : -1;
}

}  // namespace

bool parseNumber(const std::string& text, int64_t min, int64_t max, int64_t* value,
                 std::string* why) {
  const std::string range = " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  const std::string quoted = "\"" + cutForMessage(text) + "\"";
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  int base = 10;
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches "", "-", "0x" and "-0x", which would otherwise skip the loop and pass as 0.
  if (i == text.size()) {
    *why = quoted + " is not a number: give decimal digits, or 0x and hexadecimal digits";
    return false;
  }
  uint64_t magnitude = 0;
  bool tooLong = false;
  size_t significant = 0;
  // The loop runs on after an overflow, so a bad character further along is still reported as not
  // a number rather than out of range.
  for (; i < text.size(); ++i) {
    const int d = digitValue(text[i], base);
    if (d < 0) {
      *why = quoted + " is not a number: give decimal digits, or 0x and hexadecimal digits";
      return false;
    }
    // Leading zeros do not count towards the limit: "0007" has one significant digit.
    if (significant > 0 || d != 0) ++significant;
    if (significant > kMostDigits) tooLong = true;
    if (!tooLong) {
      const uint64_t next = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      // Unsigned overflow wraps, and dividing back exposes it: for 18446744073709551616 the last
      // step gives 0, and 0 / 10 is not 1844674407370955161.
      if (next / static_cast<uint64_t>(base) != magnitude) tooLong = true;
      magnitude = next;
    }
  }
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
  // Keeps both the cast and the negation below within int64_t.
  const bool fits = !tooLong && magnitude <= kLargest;
  const int64_t n =
      fits ? (negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude)) : 0;
  if (!fits || n < min || n > max) {
    *why = quoted + " is out of range" + range;
    return false;
  }
  *value = n;
  return true;
}

CLI::Validator numberIn(int64_t min, int64_t max) {
  CLI::Validator v(
      [min, max](std::string& text) {
        int64_t n = 0;
        std::string why;
        if (!parseNumber(text, min, max, &n, &why)) return why;
        text = std::to_string(n);
        return std::string();
      },
      std::string());
  return v;
}

}  // namespace tolvane::tool
