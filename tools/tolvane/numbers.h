// Numbers on the command line: decimal, or hexadecimal after 0x, never
// octal (a leading zero is just a zero), each checked against its range
// with a message that names the text given.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace tolvane::tool {

// Parses `text` (an optional minus sign, then decimal digits or 0x and
// hexadecimal digits) into *value when it lies in [min, max]. Otherwise
// false, with *why saying what is wrong with it.
bool parseNumber(const std::string& text, int64_t min, int64_t max, int64_t* value,
                 std::string* why);

// A validator that accepts what parseNumber accepts in [min, max] and hands
// the option the number in plain decimal (so that the parser's own
// conversion, which would read a leading zero as octal, sees no prefix).
// It adds nothing to the help line.
CLI::Validator numberIn(int64_t min, int64_t max);

}  // namespace tolvane::tool
