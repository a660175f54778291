// The validator and the tool's schema file.
#include "json_schema.h"

#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

namespace tolvane::tooltest {

namespace {

using Json = nlohmann::json;

// Walks a schema and a JSON document together and collects one line of text for each mismatch.
// check() handles one schema node against one value and calls itself for references, array items
// and the options of oneOf and anyOf; checkObject() does the same for object members and calls
// back into check(). Faults in the document go to the errors list and the walk goes on, while a
// schema that cannot be used, such as one with an unresolvable reference, throws. schemaErrors()
// starts a walk at a named definition, and toolSchema() supplies the parsed schema file.
class Validator {
 public:
  explicit Validator(const Json& root) : root_(root) {}

  void check(const Json& schema, const Json& doc, const std::string& at) {
    static const std::set<std::string> kKnown = {"$schema",
                                                 "$id",
                                                 "title",
                                                 "description",
                                                 "$defs",
                                                 "$ref",
                                                 "type",
                                                 "enum",
                                                 "const",
                                                 "properties",
                                                 "required",
                                                 "additionalProperties",
                                                 "patternProperties",
                                                 "items",
                                                 "oneOf",
                                                 "anyOf",
                                                 "pattern"};
    for (const auto& [keyword, ignored] : schema.items()) {
      if (!kKnown.count(keyword)) fail(at, "schema keyword " + keyword + " is not supported");
    }
    // A reference does not end the check: keywords standing beside $ref are applied to the same
    // value as well.
    if (schema.contains("$ref")) check(resolve(schema["$ref"]), doc, at);
    if (schema.contains("type") && !typeMatches(schema["type"], doc)) {
      fail(at, "is " + std::string(doc.type_name()) + ", not " + schema["type"].dump());
      // A value of the wrong type gets this one line only; testing its enum, pattern or members
      // too would just repeat the same fault in other words.
      return;
    }
    if (schema.contains("enum")) {
      bool found = false;
      for (const Json& e : schema["enum"]) found = found || e == doc;
      if (!found) fail(at, doc.dump() + " is not one of " + schema["enum"].dump());
    }
    if (schema.contains("const") && schema["const"] != doc) {
      fail(at, doc.dump() + " is not " + schema["const"].dump());
    }
    // Values other than strings pass a pattern, so a schema that wants a string must also say so
    // with type. The search is unanchored: "abc" accepts "xabcx" unless the pattern has its own ^
    // and $.
    if (schema.contains("pattern") && doc.is_string() &&
        !std::regex_search(doc.get<std::string>(),
                           std::regex(schema["pattern"].get<std::string>()))) {
      fail(at, doc.dump() + " does not match " + schema["pattern"].get<std::string>());
    }
    if (doc.is_object()) checkObject(schema, doc, at);
    if (doc.is_array() && schema.contains("items")) {
      // The index becomes part of the path, so a fault in the second item of "/rows" is reported
      // at "/rows/1".
      for (size_t i = 0; i < doc.size(); ++i)
        check(schema["items"], doc[i], at + "/" + std::to_string(i));
    }
    for (const char* any : {"oneOf", "anyOf"}) {
      if (!schema.contains(any)) continue;
      size_t matching = 0;
      for (const Json& option : schema[any]) {
        // Each option gets its own validator, because the errors of an option that does not match
        // must not end up in this one's list. With two matching options oneOf fails and anyOf
        // passes; with none both fail.
        Validator v(root_);
        v.check(option, doc, at);
        if (v.errors.empty()) ++matching;
      }
      const bool one = std::string(any) == "oneOf";
      if (one ? matching != 1 : matching == 0) {
        fail(at, doc.dump() + " matches " + std::to_string(matching) + " of " + any);
      }
    }
  }

  std::vector<std::string> errors;

 private:
  void fail(const std::string& at, const std::string& what) {
    // The path of the whole document is the empty string, which is shown as "/".
    errors.push_back((at.empty() ? "/" : at) + ": " + what);
  }

  // Returns a reference into the root schema, not a copy. The name is tested with contains() first
  // because operator[] on a const object must not be given an absent key.
  const Json& resolve(const Json& ref) {
    const std::string text = ref.get<std::string>();
    const std::string prefix = "#/$defs/";
    if (text.rfind(prefix, 0) != 0 || !root_["$defs"].contains(text.substr(prefix.size()))) {
      throw std::runtime_error("unresolvable $ref " + text);
    }
    return root_["$defs"][text.substr(prefix.size())];
  }

  static bool oneType(const std::string& type, const Json& doc) {
    if (type == "null") return doc.is_null();
    if (type == "boolean") return doc.is_boolean();
    // Goes by how the number was parsed: 1 is an integer, 1.0 is only a number.
    if (type == "integer") return doc.is_number_integer();
    if (type == "number") return doc.is_number();
    if (type == "string") return doc.is_string();
    if (type == "array") return doc.is_array();
    if (type == "object") return doc.is_object();
    throw std::runtime_error("unknown type " + type);
  }

  static bool typeMatches(const Json& type, const Json& doc) {
    if (type.is_string()) return oneType(type.get<std::string>(), doc);
    // A list of types is met by any one of them, so ["string", "null"] takes both; an empty list
    // takes nothing.
    for (const Json& t : type) {
      if (oneType(t.get<std::string>(), doc)) return true;
    }
    return false;
  }

  void checkObject(const Json& schema, const Json& doc, const std::string& at) {
    if (schema.contains("required")) {
      for (const Json& name : schema["required"]) {
        // Only presence counts here: a required member whose value is null is not lacking.
        if (!doc.contains(name.get<std::string>())) fail(at, "lacks " + name.get<std::string>());
      }
    }
    for (const auto& [name, member] : doc.items()) {
      const std::string where = at + "/" + name;
      // Set when properties or patternProperties cover the member. Both may apply to one member,
      // and then it must satisfy each of them; additionalProperties is consulted only when neither
      // did.
      bool described = false;
      if (schema.contains("properties") && schema["properties"].contains(name)) {
        check(schema["properties"][name], member, where);
        described = true;
      }
      if (schema.contains("patternProperties")) {
        for (const auto& [pattern, sub] : schema["patternProperties"].items()) {
          if (std::regex_search(name, std::regex(pattern))) {
            check(sub, member, where);
            described = true;
          }
        }
      }
      if (described || !schema.contains("additionalProperties")) continue;
      const Json& extra = schema["additionalProperties"];
      if (extra.is_boolean()) {
        if (!extra.get<bool>()) fail(where, "is not a member the schema allows");
      } else {
        check(extra, member, where);
      }
    }
  }

  // Held by reference, so the schema must outlive the validator.
  const Json& root_;
};

}  // namespace

std::vector<std::string> schemaErrors(const nlohmann::json& schema, const std::string& name,
                                      const nlohmann::json& doc) {
  Validator v(schema);
  // at() throws when the schema has no definition of that name, so a mistyped name cannot pass as
  // a valid document.
  v.check(schema["$defs"].at(name), doc, "");
  return v.errors;
}

const nlohmann::json& toolSchema() {
  // Read and parsed on the first call only; later calls return the same object. If reading or
  // parsing throws, the static stays uninitialised and the next call tries again.
  static const nlohmann::json schema = [] {
    std::ifstream in(TOLVANE_SOURCE_DIR "/docs/tool.schema.json");
    if (!in) throw std::runtime_error("cannot read docs/tool.schema.json");
    return nlohmann::json::parse(in);
  }();
  return schema;
}

}  // namespace tolvane::tooltest
