// A small JSON Schema validator for the tool's own schema: the keywords it
// uses ($ref into $defs, type, enum, const, properties, required,
// additionalProperties, patternProperties, items, oneOf, anyOf, pattern).
// A keyword it does not know is an error, so that the schema cannot say
// more than is checked.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tolvane::tooltest {

// What is wrong with `doc` against the definition `name` of `schema`
// ("#/$defs/<name>"), one line each with the path of the member; empty
// when it is valid.
std::vector<std::string> schemaErrors(const nlohmann::json& schema, const std::string& name,
                                      const nlohmann::json& doc);

// The schema file of the tool (docs/tool.schema.json), parsed.
const nlohmann::json& toolSchema();

}  // namespace tolvane::tooltest
