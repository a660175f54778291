// Raw trees of hives and registry files, on the library's internal registry
// code linked into the tool.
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
#include <deque>
#include <filesystem>
#include <memory>

#include "errors.h"
#include "platform/hive/sqlite_hive.h"
#include "platform/memory/memory_registry.h"
#include "platform/platform_defaults.h"
#include "regfile/regfile.h"
#include "registry/call_scope.h"
#include "registry/registry_calls.h"

namespace tolvane::tool {

namespace {

using platform::RegKey;

constexpr uint32_t kLongestName = 16384;  // the longest value name, with its NUL

// Reads the tree at `root` of the registry in use into *out; to be called
// inside a unit. A missing root leaves *out empty.
int32_t readInUnit(const std::string& root, RawTree* out) {
  std::deque<std::string> pending{root};
  std::vector<char> name(kLongestName + 1);
  std::vector<uint8_t> data(4096);
  while (!pending.empty()) {
    RawKey key{pending.front(), {}};
    pending.pop_front();
    RegKey handle = nullptr;
    const long opened = registry::regOpenKey(key.path.c_str(), platform::kKeyRead, &handle);
    if (opened == platform::kRegFileNotFound) continue;  // gone, or never there
    if (opened != platform::kRegOk) return TVERR_KEY_OPEN_FAILED;
    long rc = platform::kRegOk;
    for (uint32_t i = 0; rc == platform::kRegOk; ++i) {
      uint32_t nameLen = static_cast<uint32_t>(name.size()), type = 0;
      uint32_t dataLen = static_cast<uint32_t>(data.size());
      rc = registry::regEnumValue(handle, i, name.data(), &nameLen, &type, data.data(), &dataLen);
      if (rc == platform::kRegMoreData && dataLen > data.size()) {
        data.resize(dataLen);
        rc = platform::kRegOk;
        --i;  // the same value again, with room for its data
        continue;
      }
      if (rc != platform::kRegOk) break;
      key.values.push_back({std::string(name.data(), nameLen), type,
                            std::vector<uint8_t>(data.begin(), data.begin() + dataLen)});
    }
    std::vector<std::string> children;
    if (rc == platform::kRegNoMoreItems) {
      rc = platform::kRegOk;
      for (uint32_t i = 0; rc == platform::kRegOk; ++i) {
        uint32_t nameLen = static_cast<uint32_t>(name.size());
        rc = registry::regEnumKey(handle, i, name.data(), &nameLen);
        if (rc == platform::kRegOk) {
          children.push_back((key.path.empty() ? "" : key.path + "\\") +
                             std::string(name.data(), nameLen));
        }
      }
    }
    registry::regCloseKey(handle);
    if (rc != platform::kRegNoMoreItems) return TVERR_KEY_OPEN_FAILED;
    // Parents first; each key's subkeys in their enumeration order.
    pending.insert(pending.begin(), children.begin(), children.end());
    out->push_back(std::move(key));
  }
  return 0;
}

// The tree at `keyPath` of the registry in use, read in one unit; a failure
// is thrown naming `subject`.
RawTree readWhole(const std::string& keyPath, const std::string& subject) {
  RawTree tree;
  const int32_t rc = registry::runAtomic([&] { return readInUnit(keyPath, &tree); });
  check(rc, subject, rc == TVERR_KEY_OPEN_FAILED ? "the hive cannot be read" : "");
  return tree;
}

// Writes `tree` into the registry in use, in one unit.
int32_t writeTree(const RawTree& tree) {
  return registry::runAtomic([&]() -> int32_t {
    for (const RawKey& key : tree) {
      RegKey handle = nullptr;
      if (registry::regCreateKey(key.path.c_str(), platform::kKeyReadWrite, &handle) !=
          platform::kRegOk)
        return TVERR_WRITE_FAILED;
      for (const RawValue& v : key.values) {
        if (registry::regSetValue(handle, v.name.c_str(), v.type,
                                  v.data.empty() ? nullptr : v.data.data(),
                                  static_cast<uint32_t>(v.data.size())) != platform::kRegOk) {
          registry::regCloseKey(handle);
          return TVERR_WRITE_FAILED;
        }
      }
      registry::regCloseKey(handle);
    }
    return 0;
  });
}

// Runs `op` with `replacement` as the registry of this process's internal
// code, putting back what was there before even when `op` throws.
template <class Op>
auto withRegistry(platform::Registry* replacement, Op&& op) {
  struct Restore {
    platform::Registry* previous;
    ~Restore() { platform::substituteRegistry(previous); }
  } restore{platform::substituteRegistry(replacement)};
  return op();
}

// Closes the hive in use after a read or write, so that the file is left
// checkpointed and unlocked, as the shared library expects to find it.
struct HiveRelease {
  ~HiveRelease() { platform::releaseDefaultRegistry(); }
};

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

// A private temporary folder, removed with everything in it when done.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane-XXXXXX";
    if (!::mkdtemp(templ.data())) {
      throw ToolError(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    }
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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

}  // namespace

RawTree readTree(const std::string& keyPath) {
  HiveRelease release;
  return readWhole(keyPath, "HKEY_CURRENT_USER" + (keyPath.empty() ? "" : "\\" + keyPath));
}

RawTree readHiveFile(const std::string& hivePath, const std::string& keyPath) {
  struct stat st;
  if (::stat(hivePath.c_str(), &st) != 0) {
    throw ToolError("cannot read " + hivePath + ": " + std::strerror(errno));
  }
  std::string absolute = std::filesystem::absolute(hivePath).string();
  std::unique_ptr<platform::Registry> hive = platform::makeSqliteHive(absolute);
  return withRegistry(hive.get(), [&] { return readWhole(keyPath, hivePath); });
}

RawTree applyRegistryFile(const RawTree& base, const std::string& bytes, const std::string& name,
                          const FileReading& reading) {
  platform::MemoryRegistry memory;
  return withRegistry(&memory, [&] {
    check(writeTree(base), "in-memory registry");
    regfile::Problem problem;
    regfile::Options options;
    options.codePage = reading.codePage;
    options.skipBadLines = reading.skipBadLines;
    const int32_t rc = regfile::importText(bytes, options, &problem, nullptr);
    if (rc == regfile::kMalformedFile) {
      throw ToolError(name + ":" + std::to_string(problem.line) + ": " + problem.message +
                      " (malformed registry file)");
    }
    if (rc == regfile::kUnknownCodePage) {
      throw ToolError("code page " + std::to_string(reading.codePage) +
                      " is not known to this system");
    }
    check(rc, name);
    return readWhole("", name);
  });
}

RawTree readRegistryFile(const std::string& bytes, const std::string& name,
                         const std::string& keyPath, const FileReading& reading) {
  return subtree(applyRegistryFile({}, bytes, name, reading), keyPath);
}

RawTree restoredTree(const RawTree& start, bool reset, const std::string& keyPath) {
  TempDir dir;
  const std::string hivePath = dir.path() + "/hkcu.sqlite";
  {
    std::unique_ptr<platform::Registry> hive = platform::makeSqliteHive(hivePath);
    withRegistry(hive.get(), [&] { check(writeTree(start), "temporary hive " + hivePath); });
  }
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
  HiveRelease release;
  return registry::runAtomic([&]() -> int32_t {
    RegKey handle = nullptr;
    if (registry::regOpenKey(keyPath.c_str(), platform::kKeyReadWrite, &handle) != platform::kRegOk)
      return TVERR_DELETE_FAILED;
    const long rc = registry::regDeleteValue(handle, name.c_str());
    registry::regCloseKey(handle);
    return rc == platform::kRegOk ? 0 : TVERR_DELETE_FAILED;
  });
}

std::string savedKey(const std::string& keyPath) {
  std::string text;
  int32_t rc;
  {
    HiveRelease release;
    rc = regfile::exportTree(keyPath, regfile::Format::kRegedit4, &text);
  }
  const std::string deletion = "[-HKEY_CURRENT_USER\\" + keyPath + "]\r\n\r\n";
  if (rc == TVERR_KEY_OPEN_FAILED && readTree(keyPath).empty()) {
    return "REGEDIT4\r\n\r\n" + deletion;
  }
  check(rc, "HKEY_CURRENT_USER\\" + keyPath,
        rc == regfile::kUnrepresentableKey ? "a key name below it holds a line break" : "");
  // The export starts with its header and a blank line; the deletion goes
  // right after them.
  const size_t body = text.find("\r\n\r\n");
  if (body == std::string::npos) return "REGEDIT4\r\n\r\n" + deletion + text;
  return text.substr(0, body + 4) + deletion + text.substr(body + 4);
}

void importRegistryFile(const std::string& bytes, const std::string& name) {
  int32_t rc;
  regfile::Problem problem;
  {
    HiveRelease release;
    rc = regfile::importText(bytes, regfile::Options(), &problem, nullptr);
  }
  if (rc == regfile::kMalformedFile) {
    throw ToolError(name + ":" + std::to_string(problem.line) + ": " + problem.message +
                    " (malformed registry file; nothing was imported)");
  }
  check(rc, "import " + name);
}

}  // namespace tolvane::tool
