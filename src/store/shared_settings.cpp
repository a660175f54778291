// The shared settings of the base store: serial ports, backup conduit,
// notifiers and PC identifier in the settings key, the core path and the
// sync manager's path in the core key. Each operation builds its key path,
// goes through one by-path primitive and keeps nothing.
#include <string>

#include "registry/primitives.h"
#include "store/registry_store.h"
#include "store/value_names.h"

namespace tolvane::store {

namespace {

constexpr char kDirectComPort[] = "DirectComPort";
constexpr char kModemComPort[] = "ModemComPort";
constexpr char kBackupConduit[] = "BackupConduit";
constexpr char kNotifierPrefix[] = "Notifier";
constexpr char kPcIdentifier[] = "PCIdentifier";
constexpr char kCorePath[] = "Path";
constexpr char kExecPath[] = "WyncrestPath";

// The value name of a port kind, or null for a kind other than 0 and 1.
const char* portValueName(int32_t portKind) {
  switch (portKind) {
    case 0:
      return kDirectComPort;
    case 1:
      return kModemComPort;
    default:
      return nullptr;
  }
}

// "Notifier" and the number in decimal, in full for every 32-bit number.
std::string notifierValueName(int32_t number) {
  return kNotifierPrefix + std::to_string(number);
}

}  // namespace

void RegistryStore::getCoreKeyPath(std::string& path) {
  path = kCoreKeyPath;
}

void RegistryStore::getSettingsKeyPath(std::string& path) {
  std::string vendor;
  getVendorKeyPath(vendor);
  path = vendor + "\\" + kProductKeyName + "\\" + kSettingsKeyName;
}

int32_t RegistryStore::setComPort(int32_t portKind, const char* text) {
  const char* name = portValueName(portKind);
  if (!name) return TVERR_BAD_PORT_KIND;
  std::string path;
  getSettingsKeyPath(path);
  return registry::writeStringAtPath(path.c_str(), name, text);
}

int32_t RegistryStore::getComPort(int32_t portKind, char* buffer, int32_t* size) {
  const char* name = portValueName(portKind);
  if (!name) return TVERR_BAD_PORT_KIND;
  std::string path;
  getSettingsKeyPath(path);
  return registry::readStringAtPath(path.c_str(), name, buffer, size, nullptr);
}

int32_t RegistryStore::setBackupConduit(int32_t backupKind, const char* text) {
  if (backupKind != 0) return TVERR_BAD_BACKUP_KIND;
  std::string path;
  getSettingsKeyPath(path);
  return registry::writeStringAtPath(path.c_str(), kBackupConduit, text);
}

int32_t RegistryStore::getBackupConduit(int32_t backupKind, char* buffer, int32_t* size) {
  if (backupKind != 0) return TVERR_BAD_BACKUP_KIND;
  std::string path;
  getSettingsKeyPath(path);
  return registry::readStringAtPath(path.c_str(), kBackupConduit, buffer, size, nullptr);
}

int32_t RegistryStore::setNotifier(int32_t number, const char* text) {
  std::string path;
  getSettingsKeyPath(path);
  return registry::writeStringAtPath(path.c_str(), notifierValueName(number).c_str(), text);
}

int32_t RegistryStore::getNotifier(int32_t number, char* buffer, int32_t* size) {
  std::string path;
  getSettingsKeyPath(path);
  return registry::readStringAtPath(path.c_str(), notifierValueName(number).c_str(), buffer, size,
                                    nullptr);
}

int32_t RegistryStore::setPcIdentifier(uint32_t value) {
  std::string path;
  getSettingsKeyPath(path);
  return registry::writeDwordAtPath(path.c_str(), kPcIdentifier, value);
}

int32_t RegistryStore::getPcIdentifier(uint32_t* result) {
  std::string path;
  getSettingsKeyPath(path);
  return registry::readDwordAtPath(path.c_str(), kPcIdentifier, result, 0xFFFFFFFFu);
}

int32_t RegistryStore::getCorePath(char* buffer, int32_t* size) {
  std::string path;
  getCoreKeyPath(path);
  return registry::readStringAtPath(path.c_str(), kCorePath, buffer, size, nullptr);
}

int32_t RegistryStore::setCorePath(const char* text) {
  std::string path;
  getCoreKeyPath(path);
  return registry::writeStringAtPath(path.c_str(), kCorePath, text);
}

int32_t RegistryStore::getExecPath(char* buffer, int32_t* size) {
  std::string path;
  getCoreKeyPath(path);
  return registry::readStringAtPath(path.c_str(), kExecPath, buffer, size, nullptr);
}

int32_t RegistryStore::setExecPath(const char* text) {
  std::string path;
  getCoreKeyPath(path);
  return registry::writeStringAtPath(path.c_str(), kExecPath, text);
}

}  // namespace tolvane::store
