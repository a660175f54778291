// Text tables, aligned fields and JSON documents.
#include "output.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdint>

namespace tolvane::tool {

namespace {

// The length of the well-formed UTF-8 sequence at text[i]; 0 when there is
// none (overlong forms, surrogates and points beyond U+10FFFF are none).
size_t sequenceAt(const std::string& text, size_t i, uint32_t* point) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t extra = 0;
  if (lead < 0x80) {
    *point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    *point = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    *point = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    *point = lead & 0x07u;
  } else {
    return 0;
  }
  if (i + extra >= text.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    *point = (*point << 6) | (next & 0x3Fu);
  }
  static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (*point < kSmallest[extra] || *point > 0x10FFFF || (*point >= 0xD800 && *point <= 0xDFFF))
    return 0;
  return extra + 1;
}

bool validUtf8(const std::string& text) {
  uint32_t point = 0;
  for (size_t i = 0, n = 0; i < text.size(); i += n) {
    n = sequenceAt(text, i, &point);
    if (n == 0) return false;
  }
  return true;
}

// The terminal columns of escaped text (every byte of it is ASCII or
// well-formed UTF-8): East Asian wide and full-width characters take two,
// combining marks none, by the C library's tables for Unicode (its built-in
// C.UTF-8 locale, whatever the user's own). Without that locale every
// character takes one.
size_t columns(const std::string& text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  size_t n = 0;
  const locale_t previous = utf8 ? uselocale(utf8) : locale_t{};
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t len = sequenceAt(text, i, &point);
    i += len ? len : 1;
    const int w = utf8 && len ? wcwidth(static_cast<wchar_t>(point)) : 1;
    n += w < 0 ? 1 : static_cast<size_t>(w);
  }
  if (utf8) uselocale(previous);
  return n;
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
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  uint32_t point = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequenceAt(text, i, &point);
    // Control characters, C1 ones (U+0080..U+009F) among them, and bytes
    // that are not UTF-8 go out as \xNN.
    if (n == 0 || point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) {
      for (size_t k = 0; k < (n ? n : 1); ++k) escape(static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text, i, n);
    }
    i += n ? n : 1;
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
      width[i] = std::max(width[i], columns(cells.back().back()));
    }
  }
  for (const auto& row : cells) {
    std::string line = indent;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      if (i + 1 < row.size()) line.append(width[i] - columns(row[i]), ' ');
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
  for (const auto& f : fields) width = std::max(width, columns(escaped(f.first)));
  for (const auto& [name, value] : fields) {
    const std::string shownName = escaped(name);
    out << indent << shownName << std::string(width - columns(shownName) + 2, ' ')
        << escaped(shown(value)) << '\n';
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
