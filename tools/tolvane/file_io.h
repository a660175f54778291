// Whole files in and out: read at once, written so that a reader sees the
// old file or the new one, never part of either.
#pragma once

#include <sys/types.h>

#include <string>

namespace tolvane::tool {

// The whole file ("-": standard input); a ToolError naming it and the
// system's reason when it cannot be read.
std::string readWholeFile(const std::string& file);

// Writes `bytes` to a new file beside `file`, with `mode`, flushes it to
// disk and renames it over `file` (a symbolic link there is replaced, not
// followed). A ToolError naming `file` on failure
// (nothing is left behind then).
// Gives the open file `fd` the mode `mode`, writes all of `bytes` to it,
// makes it durable and closes it (always, also on failure): 0 or the first
// errno value met.
int writeAndClose(int fd, const std::string& bytes, mode_t mode);

void writeFileAtomically(const std::string& file, const std::string& bytes, mode_t mode);

}  // namespace tolvane::tool
