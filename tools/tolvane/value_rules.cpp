// The rules for writing the values the library knows.
#include "value_rules.h"

#include <tolvane/tolvane.h>

#include "admin/access/hive_access.h"
#include "errors.h"
#include "listed_keys.h"
#include "output.h"

namespace tolvane::tool {

namespace {

// One value name and the single registry type that typedWriteProblem accepts for it.
struct Known {
  const char* name;
  uint32_t type;
};

// The creator value is left out here and in kModuleValues because typedWriteProblem refuses it
// before any table lookup.
constexpr Known kRegistrationValues[] = {
    {store::kPriorityValue, admin::kTypeDword},   {store::kIntegrateValue, admin::kTypeDword},
    {store::kConduitValue, admin::kTypeText},     {store::kDirectoryValue, admin::kTypeText},
    {store::kFileValue, admin::kTypeText},        {store::kRemoteValue, admin::kTypeText},
    {store::kUsernameValue, admin::kTypeText},    {store::kNameValue, admin::kTypeText},
    {store::kInformationValue, admin::kTypeText}, {store::kModuleValue, admin::kTypeText},
    {store::kArgumentsValue, admin::kTypeText},
};
constexpr Known kModuleValues[] = {
    {store::kModuleValue, admin::kTypeText},
    {store::kDirectoryValue, admin::kTypeText},
    {store::kFileValue, admin::kTypeText},
};
constexpr Known kSettingsValues[] = {
    {"DirectComPort", admin::kTypeText},
    {"ModemComPort", admin::kTypeText},
    {"BackupConduit", admin::kTypeText},
    {"PCIdentifier", admin::kTypeDword},
};
constexpr Known kCoreValues[] = {
    {"Path", admin::kTypeText},
    {"WyncrestPath", admin::kTypeText},
};

// The tables hold just two types, so whatever is not REG_DWORD is called a text; a table entry of
// a third type would need its own words here.
const char* typeWords(uint32_t type) {
  return type == admin::kTypeDword ? "a 32-bit number (REG_DWORD)" : "a text (REG_SZ)";
}

// The entry for `name`, or null when the table has none. The pointer leads into a constant table,
// so it stays valid.
template <size_t N>
const Known* find(const Known (&table)[N], const std::string& name) {
  for (const Known& k : table) {
    if (admin::namesEqual(k.name, name)) return &k;
  }
  return nullptr;
}

// The number of "Notifier<N>" as the library names it (decimal, no leading
// zero, a minus sign when negative); false for any other name.
bool notifierNumber(const std::string& name, int64_t* number) {
  static const std::string prefix = "Notifier";
  if (!admin::nameStartsWith(name, prefix)) return false;
  const std::string digits = name.substr(prefix.size());
  const size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  // "Notifier" and "Notifier-" have no digit. The limit of eight characters, sign included, keeps
  // the sum below at 99999999 or less, so it cannot overflow.
  if (digits.size() == start || digits.size() > 8) return false;
  // "Notifier0" passes, but "Notifier07" does not.
  if (digits[start] == '0' && digits.size() > start + 1) return false;
  int64_t n = 0;
  for (size_t i = start; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    n = n * 10 + (digits[i] - '0');
  }
  *number = start ? -n : n;
  return true;
}

// Both ends count: 0 and 99 pass, -1 and 100 do not.
bool rangeOk(int64_t n) {
  return n >= kNotifierFirst && n <= kNotifierLast;
}

std::string notifierRange() {
  return "notifiers are numbered " + std::to_string(kNotifierFirst) + " to " +
         std::to_string(kNotifierLast);
}

}  // namespace

KeyKind kindOfKey(const std::string& keyPath) {
  const std::string product = productKeyPath();
  // The separator is part of the prefix, so a sibling key whose name merely begins with the
  // product key's name does not match. The size test also turns away the product key itself and a
  // path that ends right after the separator.
  if (keyPath.size() <= product.size() + 1 || !admin::nameStartsWith(keyPath, product + "\\"))
    return KeyKind::kOther;
  const std::string name = keyPath.substr(product.size() + 1);
  // Only direct children of the product key have a kind; anything deeper is kOther, even below a
  // registration.
  if (name.find('\\') != std::string::npos) return KeyKind::kOther;
  if (admin::nameStartsWith(name, store::kComponentPrefix) ||
      admin::nameStartsWith(name, store::kApplicationPrefix))
    return KeyKind::kRegistration;
  if (admin::nameStartsWith(name, store::kModulePrefix)) return KeyKind::kModule;
  if (admin::namesEqual(name, store::kSettingsKeyName)) return KeyKind::kSettings;
  if (admin::namesEqual(name, store::kCoreKeyName)) return KeyKind::kCore;
  return KeyKind::kOther;
}

// Checks the creator first, then notifier numbers, then the table for the kind. A name found
// nowhere breaks no rule, so unknown values can be written with any type.
std::string typedWriteProblem(KeyKind kind, const std::string& name, uint32_t type) {
  // Refused whatever the type, even the one the library would read. Since the tables do not list
  // this value, without this test it would pass as unknown.
  if ((kind == KeyKind::kRegistration || kind == KeyKind::kModule) &&
      admin::namesEqual(name, store::kCreatorValue)) {
    return "the creator names the " +
           std::string(kind == KeyKind::kModule ? "desktop module" : "registration") +
           " and is written by installs only";
  }
  const Known* known = nullptr;
  switch (kind) {
    case KeyKind::kRegistration:
      known = find(kRegistrationValues, name);
      break;
    case KeyKind::kModule:
      known = find(kModuleValues, name);
      break;
    case KeyKind::kSettings: {
      int64_t n = 0;
      if (notifierNumber(name, &n)) {
        // The range is checked before the type, so "Notifier100" is refused for its number even
        // when written as REG_SZ.
        if (!rangeOk(n)) return "\"" + escaped(name) + "\" is never listed: " + notifierRange();
        if (type != admin::kTypeText)
          return "the library reads \"" + escaped(name) + "\" as a text (REG_SZ), not " +
                 typeName(type);
        return "";
      }
      // Names that notifierNumber turns down are looked up like any other settings value.
      known = find(kSettingsValues, name);
      break;
    }
    case KeyKind::kCore:
      known = find(kCoreValues, name);
      break;
    case KeyKind::kOther:
      break;
  }
  if (!known || known->type == type) return "";
  // Quotes the table's own spelling of the name, which needs no escaping, unlike the caller's name
  // in the notifier messages above.
  return "the library reads \"" + std::string(known->name) + "\" as " + typeWords(known->type) +
         ", not " + typeName(type);
}

void requireTypedWrite(KeyKind kind, const std::string& subject, const std::string& name,
                       uint32_t type, bool force) {
  // Returns before any check, so force lifts the creator rule as well as the type and range rules.
  if (force) return;
  const std::string problem = typedWriteProblem(kind, name, type);
  if (!problem.empty()) throw ToolError(subject + ": " + problem + "; --force writes it anyway");
}

void requireInstallableCreator(const std::string& creator) {
  uint32_t id = 0;
  // A nonzero result means the text has no creator number. Such text is let through here, as is
  // any that is not four bytes long, because this check concerns only four characters that convert
  // but do not come back the same.
  if (TvConvertStringToCreatorID(creator.c_str(), &id) != 0 || creator.size() != 4) return;
  if (creatorNameable(id)) return;
  // The text is escaped because it may hold the very control characters it is refused for; the
  // hexadecimal number shows the creator exactly.
  throw ToolError(escaped(creator) + ": creator " + creatorHex(id) + " " + unnameableReason(id) +
                  ", so the library could not give it back as the same four characters; "
                  "choose four printable ASCII characters");
}

void requireNotifierNumber(int64_t number, bool force) {
  // The same range as for names in typedWriteProblem, for callers that hold the number itself and
  // not a value name.
  if (force || rangeOk(number)) return;
  throw ToolError("notifier " + std::to_string(number) + ": " + notifierRange() +
                  " (the ones settings lists); --force writes it anyway");
}

}  // namespace tolvane::tool
