// Starting a test's child program on a hive of its own (POSIX).
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>

#include <string>
#include <vector>

namespace tolvane::test {

// Starts `program` with `args`, with TOLVANE_HIVE set to `hive` and the rest
// of this process's environment, its standard output going into a pipe.
// `fd3`, when not negative, becomes the child's descriptor 3. Returns the
// child's pid and sets *out to the pipe's read end (close-on-exec, blocking);
// -1 for both when the child could not be started.
pid_t spawnOnHive(const std::string& program, const std::vector<std::string>& args,
                  const std::string& hive, int* out, int fd3 = -1);

}  // namespace tolvane::test
#endif
