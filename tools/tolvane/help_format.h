// The help text wrapped to the terminal, and the one-line messages for a
// command line that cannot be parsed, with a suggestion for a mistyped
// command.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace tolvane::tool {

// The width help is wrapped to: the terminal's columns when standard output
// is a terminal, else 80.
size_t helpWidth();

// A formatter that wraps every line of the help to `width` columns; lines
// with a description column continue under it.
std::shared_ptr<CLI::Formatter> wrappingFormatter(size_t width);

// `text` wrapped to `width` columns, as the formatter wraps.
std::string wrapText(const std::string& text, size_t width);

// The single line that reports a parse error: what is wrong, a "did you
// mean" for a mistyped command, and where the usage is shown. `argv` is the
// command line; `app` the program after the failed parse.
std::string parseErrorLine(const CLI::App& app, const CLI::ParseError& e, int argc,
                           const char* const* argv);

}  // namespace tolvane::tool
