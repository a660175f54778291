// `set`, `unset` and `get` of any named value of a conduit registration or a desktop
// module, shared by both families.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "context.h"
#include "value_rules.h"

namespace tolvane::tool {

// The library's four free-form value calls of one family.
struct ValueCalls {
  int32_t (*setDword)(const char* creator, const char* name, int32_t value);
  int32_t (*getDword)(const char* creator, const char* name, int32_t* result, int32_t dflt);
  int32_t (*setString)(const char* creator, const char* name, const char* text);
  int32_t (*getString)(const char* creator, const char* name, char* buffer, int32_t* size,
                       const char* dflt);
  const char* notListed;  // kNotAConduit or kNotAModule
  const char* noun;       // "conduit registration", "desktop module"
  const char* family;     // "conduits", "modules": the command that installs and removes
  // The key path of a creator the calls above just reached.
  std::string (*keyPath)(const std::string& creator);
  // What its keys hold, for the typed-write rules (value_rules.h).
  KeyKind kind;
};

// Adds `set CREATOR NAME (--text T | --dword N)`, `unset CREATOR NAME` and
// `get CREATOR NAME (--text | --dword) [--default N]` under `parent`.
// "Creator" is never set nor unset (installs and removals own it); a known
// value of the wrong type is refused unless `set --force` is given. A get whose value
// is stored with a type other than the one asked for (a text, REG_SZ or
// REG_EXPAND_SZ; a number, REG_DWORD) fails naming the stored type.
void addValueCommands(CLI::App* parent, Context& ctx, const ValueCalls& calls);

// Adds a 32-bit number option that takes -2147483648 to 4294967295 (decimal
// or 0x hex; numbers above 2147483647 are stored as the same four bytes).
CLI::Option* addDwordOption(CLI::App* app, const std::string& name, int64_t& target,
                            const std::string& description);
CLI::Option* addDwordOption(CLI::App* app, const std::string& name, std::optional<int64_t>& target,
                            const std::string& description);

// The four bytes of a number checked by addDwordOption.
inline int32_t dwordOf(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace tolvane::tool
