// The paths the default restore takes from the process: the current
// directory and the programs that live beside the library's own file. Each
// is fetched through the process-services seam into a buffer of
// kServicePathBuffer characters; a service that fails, or a path that does
// not fit, gives the empty text and never a partial one.
#pragma once

#include <string>
#include <string_view>

#include "platform/process_services.h"

namespace tolvane::defaults {

// The current directory, or empty when it cannot be fetched.
std::string fetchCurrentDirectory(platform::ProcessServices& services);

// The full path of the library's own file, or empty when it cannot be
// fetched.
std::string fetchLibraryFile(platform::ProcessServices& services);

// The path of `program` in the directory of `libraryFile`: the library's
// path cut before its last separator, the separator, and the program name
// (C:\Apps\Sync\lib.dll with '\' gives C:\Apps\Sync\<program>). A library
// path without a separator (or an empty one, when it could not be fetched)
// has no directory: the result is the bare program name, never a path that
// starts at the root.
std::string besideLibrary(std::string_view libraryFile, char separator, std::string_view program);

}  // namespace tolvane::defaults
