// Printing results: aligned text for people, JSON for programs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::tool {

using Json = nlohmann::ordered_json;

// Rows under a header line, each column as wide as its widest cell, two
// blanks between columns, no trailing blanks.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};
void printTable(std::ostream& out, const Table& table);

// "name  value" lines, the values aligned; an absent value prints as "-".
using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;
void printFields(std::ostream& out, const Fields& fields, const std::string& indent = "");

// The document, indented, one trailing newline. Texts that are not valid
// UTF-8 (creator bytes of 0x80 and above) are printed with U+FFFD in their
// place rather than failing.
void printJson(std::ostream& out, const Json& doc);

// A JSON text, or null when absent.
Json jsonText(const std::optional<std::string>& text);

// "-" for an absent text.
std::string shown(const std::optional<std::string>& text);

}  // namespace tolvane::tool
