// The values the library knows, and what the tool lets be written to them:
// each known value of a registration, a desktop module, the settings key
// and the core key takes one registry type (a text, REG_SZ; a number,
// REG_DWORD), notifiers are numbered 0 to 99, and "Creator" belongs to
// installs and removals. Writes that break a rule are refused with one
// line unless forced (for repairs). Creators that the library could not
// give back as the same four characters are never installed.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::tool {

// What a key holds, by its path (relative to the current user's root).
enum class KeyKind { kOther, kRegistration, kModule, kSettings, kCore };
KeyKind kindOfKey(const std::string& keyPath);

// The notifier numbers the tool lists and writes without --force.
inline constexpr int64_t kNotifierFirst = 0, kNotifierLast = 99;

// Why writing `name` with registry type `type` into a key of `kind` breaks
// a rule, as a phrase ("the library reads \"Priority\" as a 32-bit number
// (REG_DWORD), not REG_SZ"); empty when it breaks none.
std::string typedWriteProblem(KeyKind kind, const std::string& name, uint32_t type);

// Throws the refusal "<subject>: <problem>; --force writes it anyway" when
// the write breaks a rule and `force` is false.
void requireTypedWrite(KeyKind kind, const std::string& subject, const std::string& name,
                       uint32_t type, bool force);

// Throws, naming the reason, when `creator` is four characters whose number
// the library could not give back as the same text (a control character, a
// zero byte, a byte of 0x80 or above before the last one); returns for any
// other text (the library itself refuses what is not four characters).
void requireInstallableCreator(const std::string& creator);

// Throws when notifier `number` lies outside kNotifierFirst..kNotifierLast
// and `force` is false.
void requireNotifierNumber(int64_t number, bool force);

}  // namespace tolvane::tool
