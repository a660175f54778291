// The names of the keys and values the library reads and writes below the
// current user's root, each spelled once. Names are compared without regard
// to ASCII case wherever the registry compares them; these are the
// spellings the library writes.
#pragma once

namespace tolvane::store {

// ---- Keys ----
// Key paths are relative to the current user's root.
inline constexpr char kVendorKeyPath[] = "Software\\Tarvenco";
inline constexpr char kProductKeyName[] = "Quendel";
inline constexpr char kProductKeyPath[] = "Software\\Tarvenco\\Quendel";
// Subkeys of the product key.
inline constexpr char kSettingsKeyName[] = "Wyncrest Manager";
inline constexpr char kCoreKeyName[] = "Core";
inline constexpr char kCoreKeyPath[] = "Software\\Tarvenco\\Quendel\\Core";

// The beginnings of the numbered subkeys of the product key: conduit
// registrations of either kind, and desktop modules.
inline constexpr char kComponentPrefix[] = "Component";
inline constexpr char kApplicationPrefix[] = "Application";
inline constexpr char kModulePrefix[] = "UiModule";

// ---- Values of a registration or desktop module key ----
// 32-bit values.
inline constexpr char kCreatorValue[] = "Creator";
inline constexpr char kPriorityValue[] = "Priority";
inline constexpr char kIntegrateValue[] = "Integrate";
// Texts.
inline constexpr char kConduitValue[] = "Conduit";
inline constexpr char kDirectoryValue[] = "Directory";
inline constexpr char kFileValue[] = "File0";
inline constexpr char kRemoteValue[] = "Remote0";
inline constexpr char kUsernameValue[] = "Username";
inline constexpr char kNameValue[] = "Name";
inline constexpr char kInformationValue[] = "Information";
inline constexpr char kModuleValue[] = "Module";
inline constexpr char kArgumentsValue[] = "Arguments";

}  // namespace tolvane::store
