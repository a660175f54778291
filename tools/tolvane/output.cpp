// Text tables, aligned fields and JSON documents.
#include "output.h"

#include <algorithm>
#include <cstdint>

namespace tolvane::tool {

namespace {

bool validUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and points beyond U+10FFFF are not UTF-8.
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string hexBytes(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// The document with a "<name>Bytes" member after every member whose text
// is not valid UTF-8.
Json withExactBytes(const Json& doc) {
  if (doc.is_array()) {
    Json out = Json::array();
    for (const Json& item : doc) out.push_back(withExactBytes(item));
    return out;
  }
  if (!doc.is_object()) return doc;
  Json out = Json::object();
  for (const auto& [name, value] : doc.items()) {
    out[name] = withExactBytes(value);
    if (value.is_string() && !validUtf8(value.get_ref<const std::string&>())) {
      out[name + "Bytes"] = hexBytes(value.get_ref<const std::string&>());
    }
  }
  return out;
}

}  // namespace

std::string escaped(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string cutForMessage(const std::string& text, size_t most) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that does not continue a UTF-8 one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == most) return text.substr(0, i) + "\xe2\x80\xa6";  // U+2026
    ++characters;
  }
  return text;
}

void printColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                  const std::string& indent) {
  std::vector<size_t> width;
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows) {
    cells.emplace_back();
    for (size_t i = 0; i < row.size(); ++i) {
      cells.back().push_back(escaped(row[i]));
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], cells.back().back().size());
    }
  }
  for (const auto& row : cells) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      if (i + 1 < row.size()) line.append(width[i] - row[i].size(), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  }
}

void printTable(std::ostream& out, const Table& table) {
  std::vector<std::vector<std::string>> rows{table.header};
  rows.insert(rows.end(), table.rows.begin(), table.rows.end());
  printColumns(out, rows);
}

void printFields(std::ostream& out, const Fields& fields, const std::string& indent) {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, f.first.size());
  for (const auto& [name, value] : fields) {
    out << indent << name << std::string(width - name.size() + 2, ' ') << escaped(shown(value))
        << '\n';
  }
}

void printJson(std::ostream& out, const Json& doc) {
  out << withExactBytes(doc).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void printJsonLine(std::ostream& out, const Json& doc) {
  out << withExactBytes(doc).dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

Json jsonText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string shown(const std::optional<std::string>& text) {
  return text ? *text : "-";
}

}  // namespace tolvane::tool
