// Named-value set and get for both families.
#include "value_commands.h"

#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "admin/access/hive_access.h"
#include "errors.h"
#include "history.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "numbers.h"
#include "output.h"
#include "raw_hive.h"

namespace tolvane::tool {

namespace {

// Builds the set, unset and get subcommands for one family, with the family's library calls and
// wording taken from a ValueCalls table. Set and unset refuse the creator value and then write
// inside recordChange; get reads first, checks the stored type and prints last. The three
// subcommands share one Args object, which their handlers keep alive after addValueCommands has
// returned.
CLI::Validator dwordNumber() {
  return numberIn(std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max());
}

bool isTextType(uint32_t type) {
  return type == admin::kTypeText || type == admin::kTypeExpandText;
}

// Fails when the value the get just read is stored as another type than
// the one asked for; an absent value passes (its default was reported).
void requireStoredType(const ValueCalls& calls, const std::string& creator, const std::string& name,
                       bool wantText) {
  // Absence is told from a wrong type by reading the stored type separately, since the read before
  // it may have succeeded by giving its default.
  const std::optional<uint32_t> type = storedType(calls.keyPath(creator), name);
  if (!type) return;
  if (wantText && !isTextType(*type)) {
    // The hint appears only when the other option would work: a stored number suggests --dword,
    // while a type that is neither text nor number gets no hint.
    throw ToolError(creator + " " + name + ": value is stored as " + typeName(*type) +
                    ", not as a text" + (*type == admin::kTypeDword ? "; use --dword" : ""));
  }
  if (!wantText && *type != admin::kTypeDword) {
    throw ToolError(creator + " " + name + ": value is stored as " + typeName(*type) +
                    ", not as a 32-bit number" + (isTextType(*type) ? "; use --text" : ""));
  }
}

// "Creator" names the registration or module: only installs and removals
// write it.
void refuseCreator(const ValueCalls& calls, const std::string& subject, const std::string& name) {
  // Callers run this test before recordChange, so a refused command writes nothing.
  if (admin::namesEqual(name, store::kCreatorValue)) {
    throw ToolError(subject + ": the creator is what names the " + calls.noun +
                    " and is never set or unset; use " + calls.family + " install and " +
                    calls.family + " remove");
  }
}

}  // namespace

CLI::Option* addDwordOption(CLI::App* app, const std::string& name, int64_t& target,
                            const std::string& description) {
  return app->add_option(name, target, description)->transform(dwordNumber())->type_name("N");
}

CLI::Option* addDwordOption(CLI::App* app, const std::string& name, std::optional<int64_t>& target,
                            const std::string& description) {
  // With an optional target an option that was not given stays distinct from an explicit 0.
  return app->add_option(name, target, description)->transform(dwordNumber())->type_name("N");
}

void addValueCommands(CLI::App* parent, Context& ctx, const ValueCalls& calls) {
  struct Args {
    // All three subcommands bind creator and name to these same fields. text, dword and force
    // belong to set; wantText, wantDword and dflt belong to get.
    std::string creator, name;
    std::optional<std::string> text;
    int64_t dword = 0;
    bool wantText = false, wantDword = false, force = false;
    int64_t dflt = 0;
  };
  auto a = std::make_shared<Args>();

  CLI::App* set = parent->add_subcommand(
      "set", std::string("Set a named value of a ") + calls.noun + " (a text or a 32-bit number)");
  set->add_option("creator", a->creator, "Four-character creator")->required();
  set->add_option("name", a->name, "Value name (any letter case matches)")->required();
  CLI::Option_group* setKind = set->add_option_group("value", "exactly one of");
  setKind->add_option("--text", a->text, "Store a text");
  CLI::Option* setDword = addDwordOption(setKind, "--dword", a->dword, "Store a 32-bit number");
  // Exactly one of the two options is accepted, so whenever --dword is absent a->text holds a
  // value; the handler dereferences it on that ground.
  setKind->require_option(1);
  set->add_flag("--force", a->force,
                "Write a value the library knows even with another type than it reads (repairs)");
  // The table and the shared arguments are copied into the handler, because it runs after this
  // function has returned. ctx is held by reference and has to outlive the parsed command.
  ctx.on(set, [&ctx, a, calls, setDword] {
    const std::string subject = a->creator + " " + a->name;
    refuseCreator(calls, subject, a->name);
    // The type about to be stored is checked before anything is recorded or written; --force is
    // passed on to let a repair through.
    requireTypedWrite(calls.kind, escaped(subject), a->name,
                      *setDword ? admin::kTypeDword : admin::kTypeText, a->force);
    recordChange(ctx, productKeyPath(), [&] {
      // Whether --dword was given decides the call, not the number itself, since 0 is a valid
      // value to store.
      int32_t rc = *setDword
                       ? calls.setDword(a->creator.c_str(), a->name.c_str(), dwordOf(a->dword))
                       : calls.setString(a->creator.c_str(), a->name.c_str(), a->text->c_str());
      // A null text tells limitMeaning that a number was written. Its explanation is asked for
      // only when the write itself failed, so other failures keep their own meaning.
      const std::string* text = *setDword ? nullptr : &*a->text;
      checkCreator(rc, a->creator, calls.notListed, subject,
                   rc == TVERR_WRITE_FAILED ? limitMeaning(a->name, text) : "");
    });
  });

  CLI::App* unset =
      parent->add_subcommand("unset", std::string("Remove a named value of a ") + calls.noun);
  unset->add_option("creator", a->creator, "Four-character creator")->required();
  unset->add_option("name", a->name, "Value name (any letter case matches)")->required();
  ctx.on(unset, [&ctx, a, calls] {
    const std::string subject = a->creator + " " + a->name;
    refuseCreator(calls, subject, a->name);
    recordChange(ctx, productKeyPath(), [&] {
      // ValueCalls has no call that removes a value, so unset goes to the raw hive by key path.
      const int32_t rc = removeValue(calls.keyPath(a->creator), a->name);
      // This code means that the key or the value does not exist, and it gets a plain explanation;
      // the remaining results are handled by the check below.
      if (rc == TVERR_DELETE_FAILED) check(rc, subject, "value is not set");
      check(rc, subject);
    });
  });

  CLI::App* get = parent->add_subcommand(
      "get", std::string("Print a named value of a ") + calls.noun + " on one line");
  get->add_option("creator", a->creator, "Four-character creator")->required();
  get->add_option("name", a->name, "Value name (any letter case matches)")->required();
  CLI::Option_group* getKind = get->add_option_group("kind", "exactly one of");
  getKind->add_flag("--text", a->wantText, "Read a text; fails when the value is not set");
  getKind->add_flag("--dword", a->wantDword, "Read a 32-bit number (printed signed)");
  getKind->require_option(1);
  // This option sits outside the group above, so it does not count towards the required choice
  // between --text and --dword.
  addDwordOption(get, "--default", a->dflt,
                 "Number printed by --dword when the value is not set (default 0)");
  ctx.on(get, [a, calls] {
    const std::string subject = a->creator + " " + a->name;
    if (a->wantDword) {
      int32_t value = 0;
      // The creator is checked first, then the stored type, and only then is the number printed,
      // so a failed get leaves no value on standard output. Numbers print signed: a stored
      // 4294967295 appears as -1.
      checkCreator(calls.getDword(a->creator.c_str(), a->name.c_str(), &value, dwordOf(a->dflt)),
                   a->creator, calls.notListed, subject);
      requireStoredType(calls, a->creator, a->name, false);
      std::cout << value << '\n';
      return;
    }
    TextRead r = readText([&](char* b, int32_t* s) {
      // The null default means that no replacement text is supplied for a value that is not set,
      // unlike --dword, which has a default number.
      return calls.getString(a->creator.c_str(), a->name.c_str(), b, s, nullptr);
    });
    checkCreator(r.rc, a->creator, calls.notListed, subject);
    requireStoredType(calls, a->creator, a->name, true);
    // The text goes through escaped, as the command promises its output on a single line.
    std::cout << escaped(r.text) << '\n';
  });
}

}  // namespace tolvane::tool
