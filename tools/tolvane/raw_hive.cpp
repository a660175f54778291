// Raw trees of hives and registry files, through the shared library's
// administration entry points and the registry-file code.
#include "raw_hive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "file_io.h"
#include "regfile/regfile.h"

namespace tolvane::tool {

namespace {

bool startsWith(const std::string& path, const std::string& root) {
  if (root.empty()) return true;
  if (path.size() < root.size()) return false;
  if (strncasecmp(path.c_str(), root.c_str(), root.size()) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '\\';
}

RawTree subtree(const RawTree& tree, const std::string& keyPath) {
  RawTree out;
  for (const RawKey& k : tree) {
    if (startsWith(k.path, keyPath)) out.push_back(k);
  }
  return out;
}

// Runs this program with `args` (standard output to /dev/null, standard
// error kept) and waits for it; its exit status.
int runSelf(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  // The program's own file (under a tool such as valgrind, still this
  // program's, not the tool's).
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    throw ToolError(std::string("cannot find this program: ") + std::strerror(errno));
  std::string self(path, static_cast<size_t>(length));
  argv.push_back(self.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw ToolError(std::string("cannot start a process: ") + std::strerror(errno));
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execv(self.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A failure of reading a tree, named after `subject`.
void checkRead(int32_t rc, const std::string& subject) {
  check(rc, subject, rc == TVERR_KEY_OPEN_FAILED ? "the hive cannot be read" : "");
}

// The operations of a registry file; a ToolError naming `name` when it is
// malformed. `nothing` ends the message of a refused file.
std::vector<regfile::Operation> parsed(const std::string& bytes, const std::string& name,
                                       const FileReading& reading, const char* nothing) {
  regfile::Options options;
  options.codePage = reading.codePage;
  options.registryCodePage = regfile::kHiveCodePage;
  options.skipBadLines = reading.skipBadLines;
  std::vector<regfile::Operation> ops;
  regfile::Problem problem;
  if (regfile::parse(bytes, options, &ops, &problem, nullptr)) return ops;
  if (problem.line == 0) {
    throw ToolError("code page " + std::to_string(reading.codePage) +
                    " is not known to this system");
  }
  throw ToolError(name + ":" + std::to_string(problem.line) + ": " + problem.message +
                  " (malformed registry file" + nothing + ")");
}

}  // namespace

RawTree readTree(const std::string& keyPath) {
  RawTree tree;
  checkRead(admin::readTree(keyPath, &tree),
            "HKEY_CURRENT_USER" + (keyPath.empty() ? "" : "\\" + keyPath));
  return tree;
}

// True when the SQLite file at `path` is in rollback-journal mode (a
// backup copy): its header's write-version byte is 1 rather than 2 (WAL).
bool inRollbackMode(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[20] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "SQLite format 3", 16) == 0 &&
         head[18] == 1;
}

RawTree readHiveFile(const std::string& hivePath, const std::string& keyPath) {
  struct stat st;
  if (::stat(hivePath.c_str(), &st) != 0) {
    throw ToolError("cannot read " + hivePath + ": " + std::strerror(errno));
  }
  RawTree tree;
  if (!inRollbackMode(hivePath)) {
    checkRead(admin::readHiveFile(hivePath, keyPath, &tree), hivePath);
    return tree;
  }
  // Opening a file as a hive turns it to the log mode and leaves a counter
  // file beside it; a backup copy is read from a copy of its own, so that
  // reading it changes nothing, not one byte.
  admin::ScratchFolder dir;
  require(dir.make("tolvane-read-"));
  const std::string copy = dir.file("copy.sqlite");
  for (const char* suffix : {"", "-journal"}) {
    const std::string from = hivePath + suffix;
    if (*suffix && !admin::fileExists(from)) continue;
    writeFileAtomically(copy + suffix, readWholeFile(from), 0600);
  }
  checkRead(admin::readHiveFile(copy, keyPath, &tree), hivePath);
  return tree;
}

RawTree applyRegistryFile(const RawTree& base, const std::string& bytes, const std::string& name,
                          const FileReading& reading) {
  const std::vector<regfile::Operation> ops = parsed(bytes, name, reading, "");
  regfile::Problem problem;
  if (!regfile::checkOperations(ops, &problem)) {
    throw ToolError(name + ":" + std::to_string(problem.line) + ": " + problem.message +
                    " (malformed registry file)");
  }
  RawTree out;
  check(admin::applyToScratch(base, ops, &out, nullptr), name);
  return out;
}

RawTree readRegistryFile(const std::string& bytes, const std::string& name,
                         const std::string& keyPath, const FileReading& reading) {
  return subtree(applyRegistryFile({}, bytes, name, reading), keyPath);
}

RawTree restoredTree(const RawTree& start, bool reset, const std::string& keyPath) {
  admin::ScratchFolder dir;
  require(dir.make("tolvane-"));
  const std::string hivePath = dir.file("hkcu.sqlite");
  check(admin::writeHiveFile(hivePath, start), "temporary hive " + hivePath);
  std::vector<std::string> args{"--hive", hivePath, "--no-backup", "restore"};
  if (reset) args.push_back("--reset");
  const int status = runSelf(args);
  if (status != 0) {
    throw ToolError("the restore on a temporary hive failed (exit status " +
                    std::to_string(status) + ")");
  }
  return readHiveFile(hivePath, keyPath);
}

bool looksLikeHive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[16] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 0 || (n == 16 && std::memcmp(head, "SQLite format 3", 16) == 0);
}

int32_t removeValue(const std::string& keyPath, const std::string& name) {
  return admin::removeValue(keyPath, name);
}

}  // namespace tolvane::tool
