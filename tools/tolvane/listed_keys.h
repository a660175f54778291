// The registrations and desktop modules exactly as the library lists them,
// read through the library's administration entry points, for what the
// exports cannot name: a record whose creator has a zero
// byte, the key behind a record, and the registry type behind a value.
// Every function reads in one unit of its own; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/access/hive_access.h"
#include "output.h"

namespace tolvane::tool {

// The product key's path, relative to the current user's root.
std::string productKeyPath();

// The line for a key given on the command line that does not exist in
// `where`: "HKEY_CURRENT_USER\<key>: no such key in <where>", with a hint
// when the path uses forward slashes (a key name may hold one, so they do
// not separate keys).
std::string noSuchKeyLine(const std::string& keyPath, const std::string& where);

// One record of a list, at its list position: its creator, its kind and
// the subkey's name under the product key.
using ListedKey = admin::ListedKey;

// The conduit registration list (TvGetCreatorIDList's order) and the
// desktop-module list (UiGetCreatorIDList's order).
std::vector<ListedKey> listedConduits();
std::vector<ListedKey> listedModules();

// The key path of the desktop module the creator text names, relative to
// the current user's root; a ToolError when it is not listed.
std::string moduleKeyPath(const std::string& creator);

// A 32-bit value of the key product key + "\" + `key`, or `dflt` when absent
// or when the key cannot be read; found as the library finds values.
int32_t dwordOfKey(const std::string& key, const char* valueName, int32_t dflt);
// A text value of that key; nothing when absent, too long for the library's
// reads, or when the key cannot be read.
std::optional<std::string> textOfKey(const std::string& key, const char* valueName);

// The registry type of the value the library's search finds under `name`
// in the key at `keyPath` (relative to the current user's root); nothing
// when the search does not find it.
std::optional<uint32_t> storedType(const std::string& keyPath, const std::string& name);

// "REG_SZ", "REG_DWORD", ...; "type N" for a type without a name.
std::string typeName(uint32_t type);

// True when the creator's four bytes can be shown and typed as text: none is
// zero and none is a control character (below 0x20, or 0x7F).
bool creatorIsText(uint32_t creator);
// True when one of the creator's four bytes is zero.
bool creatorHasZeroByte(uint32_t creator);
// True when the creator can be shown as text and named through the
// exports: creatorIsText, and its four characters convert back to the same
// number (a byte of 0x80 or above below the first one does not).
bool creatorNameable(uint32_t creator);
// Why a creator is not nameable, as a phrase ("has a zero byte").
std::string unnameableReason(uint32_t creator);
// The creator as a hexadecimal number, "0x00616263".
std::string creatorHex(uint32_t creator);
// The creator's four characters, most significant byte first.
std::string creatorChars(uint32_t creator);
// The four characters for a JSON document (printJson keeps every byte), or
// null when one of them is zero.
Json creatorJson(uint32_t creator);

// After a listing: returns when every record was nameable; otherwise throws
// the failure that names the records shown by key name only, e.g.
// "conduits: 1 registration cannot be named by its creator: Component4
// (creator 0x00000078 has a zero byte); see tolvane check".
void failIfUnnamed(const std::string& command, const std::string& noun,
                   const std::vector<ListedKey>& unnamed);

}  // namespace tolvane::tool
