// Reading and atomically replacing whole files.
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace tolvane::tool {

// Reads a descriptor to its end into a string, and replaces a file by way of a temporary
// neighbour. The replacing function makes the temporary and hands its descriptor to writeAndClose,
// which fills, syncs and closes it; the rename comes only after that succeeded. Failures travel as
// errno values until the end, where they become a ToolError.
std::string readWholeFile(const std::string& file) {
  const int fd = file == "-" ? 0 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot read " + file + ": " + std::strerror(errno));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason for the failed read is kept first.
      const int err = errno;
      if (fd != 0) ::close(fd);
      throw ToolError("cannot read " + file + ": " + std::strerror(err));
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  if (fd != 0) ::close(fd);
  return bytes;
}

int writeAndClose(int fd, const std::string& bytes, mode_t mode) {
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call wrote nothing, so it is repeated from the same offset; a short write
    // merely advances `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      err = errno;
    else
      done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void writeFileAtomically(const std::string& file, const std::string& bytes, mode_t mode) {
  // mkstemp fills in the X's in place, so `temp` then holds the real name.
  std::string temp = file + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw ToolError("cannot write " + file + ": " + std::strerror(errno));
  int err = writeAndClose(fd, bytes, mode);
  // A link at `file` is replaced, never followed.
  if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    throw ToolError("cannot write " + file + ": " + std::strerror(err));
  }
  // The rename itself made durable.
  const size_t slash = file.rfind('/');
  // "data/a.json" gives "data", "/a.json" gives "/" and "a.json" gives ".".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : file.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace tolvane::tool
