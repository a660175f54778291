// How a raw registry value is shown: one short text for people, and one JSON
// shape for programs, the same in every command that prints values.
#pragma once

#include <string>

#include "output.h"
#include "raw_hive.h"

namespace tolvane::tool {

// The data as people read them, type first: REG_SZ "blue" (the text
// escaped, as in every text form), REG_DWORD 2, or the type and the bytes
// in hexadecimal for anything else (REG_BINARY 01,ff; a text whose bytes
// are not one text and one NUL too).
std::string valueText(const RawValue& value);

// The data part of valueText; with `quoted` false a text is given as it is
// (unquoted, not escaped), for output that escapes it itself.
std::string valueDataText(const RawValue& value, bool quoted);

// {"type": "REG_SZ", "data": "blue", "hex": "626c756500"}: "data" is the
// text (REG_SZ, REG_EXPAND_SZ made of one text and its NUL), the signed
// number (REG_DWORD of four bytes) or null; "hex" always holds the exact
// bytes.
Json valueJson(const RawValue& value);

// The value name as shown in text: in double quotes, escaped; the unnamed
// value is "@".
std::string valueNameText(const std::string& name);

}  // namespace tolvane::tool
