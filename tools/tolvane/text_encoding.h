// The one text encoding of the Linux hive: UTF-8, what Linux programs and
// terminals use, so that the library's callers, the tool and registry files
// (converted to and from their code page) agree. A hive converted from the
// old rule (texts kept in code page 1252) says so with a mark, the text
// value kEncodingValue = kEncodingName of the key kEncodingKey.
#pragma once

#include <string>

namespace tolvane::tool {

inline constexpr char kEncodingKey[] = "Software\\Tarvenco\\Tolvane";
inline constexpr char kEncodingValue[] = "TextEncoding";
inline constexpr char kEncodingName[] = "UTF-8";

// True when `text` is well-formed UTF-8.
bool isUtf8(const std::string& text);

}  // namespace tolvane::tool
