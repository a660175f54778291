// The default configuration restore: the steps in the order the system
// writes its defaults, each one of the manager's operations (the ones the
// exports run), inside the caller's unit.
#include "defaults/restore.h"

#include <tolvane/tolvane.h>

#include <cassert>
#include <cstring>
#include <string>

#include "defaults/default_tables.h"
#include "defaults/process_paths.h"
#include "platform/process_services.h"
#include "registry/call_scope.h"
#include "store/value_names.h"

namespace tolvane::defaults {

namespace {

using manager::ConfigManager;

// A 32-bit value crosses to the manager as the same four bytes.
uint32_t bits(int32_t v) {
  return static_cast<uint32_t>(v);
}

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
void restoreCorePath(ConfigManager& m, platform::ProcessServices& services, bool reset) {
  if (!reset) {
    std::string stored;
    if (readPresent([&](char* b, int32_t* s) { return m.getCorePath(b, s); }, kCorePathBuffer,
                    &stored) &&
        services.pathExists(stored.c_str()))
      return;
  }
  const std::string current = fetchCurrentDirectory(services);
  if (!current.empty()) m.setCorePath(current.c_str());
}

void writeModuleValue(ConfigManager& m, const DefaultModule& row, ModuleValue which) {
  switch (which) {
    case ModuleValue::kDirectory:
      m.setModuleString(row.creator, store::kDirectoryValue, row.directory);
      break;
    case ModuleValue::kFile:
      m.setModuleString(row.creator, store::kFileValue, row.file);
      break;
    case ModuleValue::kModule:
      m.setModuleString(row.creator, store::kModuleValue, row.module);
      break;
  }
}

// A default desktop module, with its values only when the install worked.
void installModule(ConfigManager& m, const DefaultModule& row) {
  if (m.installModule(row.creator) < 0) return;
  for (ModuleValue which : row.order) writeModuleValue(m, row, which);
}

// A default conduit registration: its values, in the table's order, only
// when the install worked (an existing registration keeps its values).
void installConduit(ConfigManager& m, const DefaultConduit& row) {
  const char* c = row.creator;
  if (m.installCreator(c, row.type) < 0) return;
  if (row.priority) m.setDword(c, store::kPriorityValue, bits(*row.priority));
  if (row.directory) m.setString(c, store::kDirectoryValue, row.directory);
  if (row.remote) m.setString(c, store::kRemoteValue, row.remote);
  if (row.title) m.setString(c, store::kNameValue, row.title);
  if (row.file) m.setString(c, store::kFileValue, row.file);
  if (row.module) m.setString(c, store::kModuleValue, row.module);
  if (row.arguments) m.setString(c, store::kArgumentsValue, row.arguments);
  if (row.integrate) m.setDword(c, store::kIntegrateValue, bits(*row.integrate));
  if (row.conduitLibrary) m.setString(c, store::kConduitValue, row.conduitLibrary);
}

const DefaultModule* moduleOf(const DefaultConduit& row) {
  for (const DefaultModule& m : kDefaultModules)
    if (std::strcmp(m.creator, row.creator) == 0) return &m;
  return nullptr;
}

// The default registrations in order; a creator with a desktop module gets
// it before its conduit registration. Reset removes every conduit key of
// the creator and one of its desktop-module keys first.
void restoreRegistrations(ConfigManager& m, bool reset) {
  for (const DefaultConduit& row : kDefaultConduits) {
    const DefaultModule* module = moduleOf(row);
    if (reset) {
      m.removeConduitByCreatorId(row.creator);
      if (module) m.removeModule(row.creator);
    }
    if (module) installModule(m, *module);
    installConduit(m, row);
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
  assert(registry::inAtomicUnit() && "the restore runs inside the caller's unit");
  platform::ProcessServices& services = platform::processServices();

  restoreCorePath(m, services, reset);
  restoreRegistrations(m, reset);

  for (const TextSetting& s : kDragSettings) restoreText(m, s.subkey, s.valueName, s.text, reset);

  if (reset || !readPresent([&](char* b, int32_t* s) { return m.getBackupConduit(b, s); },
                            kBackupConduitBuffer))
    m.setBackupConduit(kBackupConduit);

  if (reset ||
      !readPresent([&](char* b, int32_t* s) { return m.getNotifierDll(kNotifierNumber, b, s); },
                   kNotifierBuffer))
    m.setNotifierDll(kNotifierNumber, kNotifierLibrary);

  restoreNumber(m, kDismissTime, reset);
  restoreText(m, kEventFont.subkey, kEventFont.valueName, kEventFont.text, reset);
  restoreNumber(m, kPrivatePreference, reset);

  const std::string libraryFile = fetchLibraryFile(services);
  const char separator = services.pathSeparator();

  const std::string syncManager = besideLibrary(libraryFile, separator, kSyncManagerProgram);
  if (reset ||
      !readPresent([&](char* b, int32_t* s) { return m.getExecPath(b, s); }, kExecPathBuffer))
    m.setExecPath(syncManager.c_str());

  const std::string tutorial = besideLibrary(libraryFile, separator, kTutorialProgram);
  restoreText(m, kTutorialSubkey, kTutorialValueName, tutorial.c_str(), reset);
  return 0;
}

}  // namespace tolvane::defaults
