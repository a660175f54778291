// The default configuration restore: the steps in the order the system
// writes its defaults, each built on an export or on the manager's
// free-form settings operations.
#include "defaults/restore.h"

#include <tolvane/tolvane.h>

#include <cstring>
#include <string>

#include "defaults/default_tables.h"
#include "defaults/process_paths.h"
#include "platform/process_services.h"

namespace tolvane::defaults {

namespace {

using manager::ConfigManager;

// Reads a text with a getter of the exports' form into a buffer of
// `capacity` bytes that starts as the empty text. Present means the read
// succeeded and gave a non-empty text; a text too long for the buffer
// counts as missing.
template <class Getter>
bool readPresent(Getter get, int32_t capacity, std::string* out = nullptr) {
  std::string buffer(static_cast<size_t>(capacity), '\0');
  int32_t size = capacity;
  if (get(buffer.data(), &size) < 0 || buffer[0] == '\0') return false;
  if (out) out->assign(buffer.c_str(), strnlen(buffer.c_str(), buffer.size()));
  return true;
}

// The core path: the current directory. Fill-in keeps a stored one that
// names something that exists. Without a current directory the core path
// is left as it is.
void restoreCorePath(platform::ProcessServices& services, bool reset) {
  if (!reset) {
    std::string stored;
    if (readPresent([](char* b, int32_t* s) { return TvGetCorePath(b, s); }, kCorePathBuffer,
                    &stored) &&
        services.pathExists(stored.c_str()))
      return;
  }
  const std::string current = fetchCurrentDirectory(services);
  if (!current.empty()) TvSetCorePath(current.c_str());
}

void writeModuleValue(const DefaultModule& row, ModuleValue which) {
  switch (which) {
    case ModuleValue::kDirectory:
      UiSetCreatorDirectory(row.creator, row.directory);
      break;
    case ModuleValue::kFile:
      UiSetCreatorFile(row.creator, row.file);
      break;
    case ModuleValue::kModule:
      UiSetCreatorModule(row.creator, row.module);
      break;
  }
}

// A default desktop module, with its values only when the install worked.
void installModule(const DefaultModule& row) {
  if (UiInstallCreator(row.creator) < 0) return;
  for (ModuleValue which : row.order) writeModuleValue(row, which);
}

// A default conduit registration: its values, in the table's order, only
// when the install worked (an existing registration keeps its values).
void installConduit(const DefaultConduit& row) {
  const char* c = row.creator;
  if (TvInstallCreator(c, row.type) < 0) return;
  if (row.priority) TvSetCreatorPriority(c, *row.priority);
  if (row.directory) TvSetCreatorDirectory(c, row.directory);
  if (row.remote) TvSetCreatorRemote(c, row.remote);
  if (row.title) TvSetCreatorTitle(c, row.title);
  if (row.file) TvSetCreatorFile(c, row.file);
  if (row.module) TvSetCreatorModule(c, row.module);
  if (row.arguments) TvSetCreatorArgument(c, row.arguments);
  if (row.integrate) TvSetCreatorIntegrate(c, *row.integrate);
  if (row.conduitLibrary) TvSetCreatorName(c, row.conduitLibrary);
}

const DefaultModule* moduleOf(const DefaultConduit& row) {
  for (const DefaultModule& m : kDefaultModules)
    if (std::strcmp(m.creator, row.creator) == 0) return &m;
  return nullptr;
}

// The default registrations in order; a creator with a desktop module gets
// it before its conduit registration. Reset removes every conduit key of
// the creator and one of its desktop-module keys first.
void restoreRegistrations(bool reset) {
  for (const DefaultConduit& row : kDefaultConduits) {
    const DefaultModule* module = moduleOf(row);
    if (reset) {
      TvRemoveConduitByCreatorID(row.creator);
      if (module) UiRemoveByCreatorID(row.creator);
    }
    if (module) installModule(*module);
    installConduit(row);
  }
}

void restoreText(ConfigManager& m, const char* subkey, const char* valueName, const char* text,
                 bool reset) {
  if (!reset &&
      readPresent(
          [&](char* b, int32_t* s) { return m.getStringBySubkey(subkey, valueName, b, s, ""); },
          kSettingBuffer))
    return;
  m.setStringBySubkey(subkey, valueName, text);
}

void restoreNumber(ConfigManager& m, const NumberSetting& s, bool reset) {
  if (!reset) {
    const uint32_t missing = static_cast<uint32_t>(s.missing);
    uint32_t stored = missing;
    if (m.getDwordBySubkey(s.subkey, s.valueName, &stored, missing) >= 0 && stored != missing)
      return;
  }
  m.setDwordBySubkey(s.subkey, s.valueName, static_cast<uint32_t>(s.value));
}

}  // namespace

int32_t restoreDefaults(ConfigManager& m, bool reset) {
  platform::ProcessServices& services = platform::processServices();

  restoreCorePath(services, reset);
  restoreRegistrations(reset);

  for (const TextSetting& s : kDragSettings) restoreText(m, s.subkey, s.valueName, s.text, reset);

  if (reset || !readPresent([](char* b, int32_t* s) { return TvGetBackupConduit(b, s); },
                            kBackupConduitBuffer))
    TvSetBackupConduit(kBackupConduit);

  if (reset ||
      !readPresent([](char* b, int32_t* s) { return TvGetNotifierDll(kNotifierNumber, b, s); },
                   kNotifierBuffer))
    TvSetNotifierDll(kNotifierNumber, kNotifierLibrary);

  restoreNumber(m, kDismissTime, reset);
  restoreText(m, kEventFont.subkey, kEventFont.valueName, kEventFont.text, reset);
  restoreNumber(m, kPrivatePreference, reset);

  const std::string libraryFile = fetchLibraryFile(services);
  const char separator = services.pathSeparator();

  const std::string syncManager = besideLibrary(libraryFile, separator, kSyncManagerProgram);
  if (reset || !readPresent([](char* b, int32_t* s) { return TvGetWyncrestExecPath(b, s); },
                            kExecPathBuffer))
    TvSetWyncrestExecPath(syncManager.c_str());

  const std::string tutorial = besideLibrary(libraryFile, separator, kTutorialProgram);
  restoreText(m, kTutorialSubkey, kTutorialValueName, tutorial.c_str(), reset);
  return 0;
}

}  // namespace tolvane::defaults
