// Benchmark environments: registries of each kind, filled through the
// library's own exports inside one atomic unit.
#include "bench_env.h"

#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "platform/hive/sqlite_hive.h"
#include "platform/memory/memory_registry.h"
#include "registry/call_scope.h"
#include "registry/registry_calls.h"

namespace tolvane::bench {

// Builds registries, fills them through the exported calls and keeps them by name for the run.
// environment() looks a name up, constructs an Environment on a miss and activates it in either
// case. The exports take no registry argument and act on the one last substituted, so the
// constructor activates its own before calling fill(). That substituted registry is state shared
// by all environments: whichever was activated last receives the calls that follow.
const char kCorePath[] = "C:\\Program Files\\Quendel";

namespace {

// Deletes its directory only when it created it; one named by TOLVANE_BENCH_DIR stays with its
// files.
struct Folder {
  std::string path;
  bool owned = false;
  Folder() {
    // A variable set to an empty text counts as unset.
    if (const char* dir = std::getenv("TOLVANE_BENCH_DIR"); dir && *dir) {
      path = dir;
      std::filesystem::create_directories(path);
      return;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    // mkdtemp writes the real name over the XXXXXX in place, so pattern holds the finished path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path = pattern;
    owned = true;
  }
  ~Folder() {
    if (!owned) return;
    // The error_code form reports a failed removal without throwing, which inside a destructor
    // would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The index is padded to three digits: ('b', 7) gives "b007". The modulo keeps the text at four
// characters, so names are distinct only for 0 to 999; 1000 gives "b000" again.
std::string numbered(char first, int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%03d", first, i % 1000);
  return text;
}

// Every step of the filling must succeed; a failure throws out of the unit
// (which the call scope turns into a rollback) and then out of here.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("filling the registry failed: ") + what);
}

void fill(const Population& p) {
  std::string failure;
  const int32_t rc = registry::runAtomic([&]() -> int32_t {
    try {
      check(TvSetCorePath(kCorePath) == 0, "TvSetCorePath");
      check(TvSetBackupConduit("savecond.dll") == 0, "TvSetBackupConduit");
      for (int i = 0; i < p.conduits; ++i) {
        const std::string c = conduitCreator(i);
        check(TvInstallCreator(c.c_str(), i % 2 ? 2 : 0) == 0, "TvInstallCreator");
        check(TvSetCreatorName(c.c_str(), (c + "cond.dll").c_str()) == 0, "TvSetCreatorName");
        // Priorities cycle through 0 to 4, so b099 gets 4. The getter benchmark expects (n - 1) %
        // 5 for the last registration, so both formulas must change together.
        check(TvSetCreatorPriority(c.c_str(), i % 5) == 0, "TvSetCreatorPriority");
        check(TvSetCreatorDirectory(c.c_str(), ("dir_" + c).c_str()) == 0, "Directory");
        check(TvSetCreatorFile(c.c_str(), (c + ".dat").c_str()) == 0, "File");
        check(TvSetCreatorRemote(c.c_str(), (c + "DB").c_str()) == 0, "Remote");
      }
      for (int i = 0; i < p.modules; ++i) {
        const std::string c = moduleCreator(i);
        check(UiInstallCreator(c.c_str()) == 0, "UiInstallCreator");
        check(UiSetCreatorModule(c.c_str(), moduleText(i).c_str()) == 0, "UiSetCreatorModule");
        check(UiSetCreatorDirectory(c.c_str(), ("dir_" + c).c_str()) == 0, "UiDirectory");
        check(UiSetCreatorFile(c.c_str(), (c + ".dat").c_str()) == 0, "UiFile");
      }
      for (int i = 0; i < p.unrelatedKeys; ++i) {
        char path[96];
        // A hundred items share a group: i = 1234 gives Group012\Item034.
        std::snprintf(path, sizeof path, "Software\\Other\\Group%03d\\Item%03d", i / 100, i % 100);
        registry::RegKey key = nullptr;
        check(registry::regCreateKey(path, platform::kKeyReadWrite, &key) == platform::kRegOk,
              "createKey");
        const uint32_t number = static_cast<uint32_t>(i);
        // The result is kept and checked after the close, so a failed write does not leave the key
        // open.
        const long set = registry::regSetValue(key, "Number", platform::kRegDword,
                                               reinterpret_cast<const uint8_t*>(&number), 4);
        registry::regCloseKey(key);
        check(set == platform::kRegOk, "setValue");
      }
    } catch (const std::exception& e) {
      // The unit can hand back only a number, so the message leaves through the captured string
      // and is thrown again after runAtomic.
      failure = e.what();
      registry::noteStorageFailure(registry::RegFunction::kSet, 0);
      return -1;
    }
    return 0;
  });
  // The text is empty when no step threw but runAtomic still returned non-zero.
  if (rc != 0) throw std::runtime_error(failure.empty() ? "filling unit failed" : failure);
  // The filling must be visible to the listing exports.
  if (p.conduits <= 100 && TvGetConduitCount() != p.conduits)
    throw std::runtime_error("registration count does not match the filling");
}

}  // namespace

const char* kindName(RegistryKind kind) {
  return kind == RegistryKind::kHive ? "hive" : "memory";
}

std::string conduitCreator(int i) {
  return numbered('b', i);
}
std::string moduleCreator(int i) {
  return numbered('u', i);
}
std::string moduleText(int i) {
  return numbered('m', i) + "view.dll";
}

const std::string& benchFolder() {
  static Folder folder;
  return folder.path;
}

Environment::Environment(RegistryKind kind, const Population& population, const std::string& name)
    : kind_(kind) {
  if (kind == RegistryKind::kHive) {
    const std::string file = benchFolder() + "/" + name + ".sqlite";
    // A folder given by the user may hold files of an earlier run; the hive and its side files go
    // together so that the filling starts from nothing. Removing a missing file is no error.
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
    std::filesystem::remove(file + "-tvgen");
    registry_ = platform::makeSqliteHive(file);
  } else {
    registry_ = std::make_unique<platform::MemoryRegistry>();
  }
  activate();
  fill(population);
}

Environment::~Environment() {
  // Swapping in null reveals the current registry. Another environment's registry is put back;
  // this one's is left detached, because it is about to be destroyed.
  platform::Registry* current = platform::substituteRegistry(nullptr);
  if (current != registry_.get()) platform::substituteRegistry(current);
}

void Environment::activate() {
  platform::substituteRegistry(registry_.get());
}

// On a hit, kind and population are ignored, so a name must stand for one combination. If
// construction throws, nothing is stored and the next call tries again.
Environment& environment(const std::string& name, RegistryKind kind, const Population& population) {
  benchFolder();  // made first, so removed only after every hive is closed
  static std::map<std::string, std::unique_ptr<Environment>> made;
  auto it = made.find(name);
  if (it == made.end()) {
    it = made.emplace(name, std::make_unique<Environment>(kind, population, name)).first;
  }
  // On a hit, another environment may have been activated since the last use.
  it->second->activate();
  return *it->second;
}

}  // namespace tolvane::bench
