// Printing results: aligned text for people, JSON for programs. Nothing
// printed carries a raw control character: the text forms escape them, the
// JSON forms keep every byte.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::tool {

using Json = nlohmann::ordered_json;

// The text with every control character (below 0x20, 0x7F, and U+0080 to
// U+009F) and every byte that is not part of well-formed UTF-8 (the hive's
// encoding) written as \xHH, so that neither reaches a terminal raw. Other
// characters stay as they are.
std::string escaped(const std::string& text);

// `text` for a message: whole when it has at most `most` characters,
// otherwise its first `most` characters (never part of one) and "…".
std::string cutForMessage(const std::string& text, size_t most = 80);

// Rows under a header line, each column as wide as its widest cell in
// characters, two blanks between columns, no trailing blanks; cells are
// escaped.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};
void printTable(std::ostream& out, const Table& table);

// "name  value" lines, the values aligned and escaped; an absent value
// prints as "-".
using Fields = std::vector<std::pair<std::string, std::optional<std::string>>>;
void printFields(std::ostream& out, const Fields& fields, const std::string& indent = "");

// The document, indented, one trailing newline. A text member that is not
// valid UTF-8 (bytes of 0x80 and above from an 8-bit code page) is printed
// with U+FFFD in place of each bad byte, and a member "<name>Bytes" right
// after it holds the text's exact bytes in lower-case hexadecimal.
void printJson(std::ostream& out, const Json& doc);

// The document on one line (JSON lines), with the same "<name>Bytes"
// members as printJson.
void printJsonLine(std::ostream& out, const Json& doc);

// Rows of cells in aligned columns, two blanks between columns, each line
// after `indent`, no trailing blanks; cells are escaped.
void printColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                  const std::string& indent = "");

// A JSON text, or null when absent.
Json jsonText(const std::optional<std::string>& text);

// "-" for an absent text.
std::string shown(const std::optional<std::string>& text);

}  // namespace tolvane::tool
