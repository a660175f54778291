// Benchmark environments: a fresh registry of one kind (the persistent hive
// in a temporary folder, or the in-memory registry) filled with a given
// number of conduit registrations, desktop modules and unrelated keys, and
// put behind the registry seam while a benchmark runs. The filling is one
// atomic unit, so a hive environment costs one durable commit to make.
#pragma once

#include <memory>
#include <string>

#include "platform/registry_env.h"

namespace tolvane::bench {

enum class RegistryKind { kHive, kMemory };

const char* kindName(RegistryKind kind);

// What an environment holds besides the shared settings (core path and
// backup conduit are always written).
struct Population {
  int conduits = 0;       // registrations b000, b001, ... with six values each
  int modules = 0;        // desktop modules u000, u001, ... with three values each
  int unrelatedKeys = 0;  // keys under Software\Other, one value each
};

// The creator text of the i-th registration (b000...) or desktop module
// (u000...).
std::string conduitCreator(int i);
std::string moduleCreator(int i);
// The "Module" text stored for desktop module i.
std::string moduleText(int i);
// The core path every environment stores.
extern const char kCorePath[];

// The folder that holds the hive files and the bare SQLite database of one
// run: $TOLVANE_BENCH_DIR when set, else a new folder under the system's
// temporary folder, removed at exit.
const std::string& benchFolder();

class Environment {
 public:
  // Throws std::runtime_error when the registry cannot be made or filled.
  Environment(RegistryKind kind, const Population& population, const std::string& name);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Puts this environment's registry behind the seam (until the next
  // activate of another environment).
  void activate();
  platform::Registry& registry() { return *registry_; }
  RegistryKind kind() const { return kind_; }

 private:
  RegistryKind kind_;
  std::unique_ptr<platform::Registry> registry_;
};

// One environment per name, made on first use and kept for the whole run
// (a benchmark function is run several times while its iteration count is
// settled; it finds its environment again, already filled).
Environment& environment(const std::string& name, RegistryKind kind, const Population& population);

}  // namespace tolvane::bench
