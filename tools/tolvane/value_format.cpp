// Text and JSON forms of raw registry values.
#include "value_format.h"

#include <cstring>
#include <optional>

#include "admin/access/hive_access.h"
#include "listed_keys.h"

namespace tolvane::tool {

namespace {

// The text of REG_SZ and REG_EXPAND_SZ data that are exactly a text and one
// NUL; nothing for any other data.
std::optional<std::string> plainText(const RawValue& v) {
  if (v.type != admin::kTypeText && v.type != admin::kTypeExpandText) return std::nullopt;
  // The empty test comes first because back() on an empty vector is undefined. A lone zero byte
  // passes and gives the empty text, so that stays distinct from having no data.
  if (v.data.empty() || v.data.back() != 0) return std::nullopt;
  const std::string text(v.data.begin(), v.data.end() - 1);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// The number in REG_DWORD data of exactly four bytes; other lengths give nothing and are shown as
// bytes.
std::optional<int32_t> plainDword(const RawValue& v) {
  if (v.type != admin::kTypeDword || v.data.size() != 4) return std::nullopt;
  uint32_t n = 0;
  // The lowest byte is stored first, so the loop runs from the last byte down: 02 01 00 00 gives
  // 0x102, which is 258, whatever the byte order of the host.
  for (int i = 3; i >= 0; --i) n = (n << 8) | v.data[static_cast<size_t>(i)];
  return static_cast<int32_t>(n);
}

std::string hex(const std::vector<uint8_t>& bytes, const char* separator) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator;
    // High half first, with a leading zero kept, so each byte takes two digits and the text stays
    // readable without a separator.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string valueDataText(const RawValue& value, bool quoted) {
  if (auto text = plainText(value)) return quoted ? "\"" + escaped(*text) + "\"" : *text;
  if (auto n = plainDword(value)) return std::to_string(*n);
  // Reached only when neither plain form fits, so an empty text shows as "" and not as this.
  if (value.data.empty()) return "(no data)";
  return hex(value.data, ",");
}

std::string valueText(const RawValue& value) {
  return typeName(value.type) + " " + valueDataText(value, true);
}

Json valueJson(const RawValue& value) {
  // Stays null unless one of the two forms below fits; they ask for different types, so at most
  // one assigns.
  Json data = nullptr;
  if (auto text = plainText(value)) data = *text;
  if (auto n = plainDword(value)) data = *n;
  return {{"type", typeName(value.type)}, {"data", data}, {"hex", hex(value.data, "")}};
}

std::string valueNameText(const std::string& name) {
  return name.empty() ? "@" : "\"" + escaped(name) + "\"";
}

}  // namespace tolvane::tool
