// Text tables, aligned fields and JSON documents.
#include "output.h"

#include <algorithm>

namespace tolvane::tool {

void printTable(std::ostream& out, const Table& table) {
  std::vector<size_t> width(table.header.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < width.size(); ++i) {
      width[i] = std::max(width[i], row[i].size());
    }
  };
  measure(table.header);
  for (const auto& row : table.rows) measure(row);
  auto print = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < row.size() && i < width.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      if (i + 1 < row.size()) line.append(width[i] - row[i].size(), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  };
  print(table.header);
  for (const auto& row : table.rows) print(row);
}

void printFields(std::ostream& out, const Fields& fields, const std::string& indent) {
  size_t width = 0;
  for (const auto& f : fields) width = std::max(width, f.first.size());
  for (const auto& [name, value] : fields) {
    out << indent << name << std::string(width - name.size() + 2, ' ') << shown(value) << '\n';
  }
}

void printJson(std::ostream& out, const Json& doc) {
  out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

Json jsonText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string shown(const std::optional<std::string>& text) {
  return text ? *text : "-";
}

}  // namespace tolvane::tool
