// The library's static application object and its load and unload.
#include "manager/library_app.h"

#include "platform/platform_defaults.h"

namespace tolvane::manager {

namespace {
LibraryApp g_app;
}  // namespace

LibraryApp::LibraryApp() {
  manager_.setUp();
}

LibraryApp::~LibraryApp() {
  manager_.tearDown();
  platform::releaseDefaultRegistry();
}

ConfigManager& theManager() {
  return g_app.configManager();
}

}  // namespace tolvane::manager
