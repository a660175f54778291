// The library's one application object, constructed when the library is
// loaded and destroyed when it is unloaded. It holds the manager; loading
// creates the store and touches no key, unloading releases the store and
// closes the registry.
#pragma once

#include "manager/config_manager.h"

namespace tolvane::manager {

class LibraryApp {
 public:
  LibraryApp();
  ~LibraryApp();
  ConfigManager& configManager() { return manager_; }

 private:
  ConfigManager manager_;
};

// The manager of the loaded library.
ConfigManager& theManager();

}  // namespace tolvane::manager
