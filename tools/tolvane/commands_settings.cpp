// `tolvane settings`: show, get, set and clear the shared settings (ports,
// backup conduit, notifier libraries, PC identifier, core and program
// paths) through the library's Tv exports.
#include <tolvane/tolvane.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "output.h"
#include "value_commands.h"
#include "value_rules.h"

namespace tolvane::tool {

namespace {

// Notifier numbers that `settings` looks at; any other number is reached by
// `settings get notifier N`.
constexpr int32_t kNotifiersShown = 100;

// What TVERR_KEY_OPEN_FAILED means for a setting on a sound hive.
constexpr const char* kNoSettingsKey = "the key that holds it does not exist";

using SelectedGet = int32_t (*)(int32_t selector, char* buffer, int32_t* size);
using SelectedSet = int32_t (*)(int32_t selector, const char* text);

// One text setting. `selector` is what the command line gives after the
// name (port kind, notifier number); settings without one ignore it.
struct TextSetting {
  // Serves as the subcommand's name, as the name in errors and as the key by which setting() finds
  // the row.
  const char* name;
  const char* help;
  const char* selectorName;  // null when the setting takes none
  SelectedGet get;
  SelectedSet set;
};

// The lambdas give functions without a selector the common signature and ignore the number.
// "direct-port" and "modem-port" are `port` with the kind fixed at 0 and 1. Handlers keep
// references to these rows, which works because the table lives as long as the program.
const TextSetting kTextSettings[] = {
    {"direct-port", "Serial port for direct connections (\"DirectComPort\")", nullptr,
     [](int32_t, char* b, int32_t* s) { return TvGetComPort(0, b, s); },
     [](int32_t, const char* t) { return TvSetComPort(0, t); }},
    {"modem-port", "Serial port for modem connections (\"ModemComPort\")", nullptr,
     [](int32_t, char* b, int32_t* s) { return TvGetComPort(1, b, s); },
     [](int32_t, const char* t) { return TvSetComPort(1, t); }},
    {"port", "Serial port by kind: 0 direct, 1 modem", "kind", TvGetComPort, TvSetComPort},
    {"backup-conduit", "Backup conduit library (\"BackupConduit\")", nullptr,
     [](int32_t, char* b, int32_t* s) { return TvGetBackupConduit(b, s); },
     [](int32_t, const char* t) { return TvSetBackupConduit(t); }},
    {"notifier", "Notifier library N (\"Notifier<N>\")", "number", TvGetNotifierDll,
     TvSetNotifierDll},
    {"core-path", "Core path (\"Path\" of the Core key)", nullptr,
     [](int32_t, char* b, int32_t* s) { return TvGetCorePath(b, s); },
     [](int32_t, const char* t) { return TvSetCorePath(t); }},
    {"wyncrest-path", "Sync manager program (\"WyncrestPath\" of the Core key)", nullptr,
     [](int32_t, char* b, int32_t* s) { return TvGetWyncrestExecPath(b, s); },
     [](int32_t, const char* t) { return TvSetWyncrestExecPath(t); }},
};

// Names the setting in errors, with its number where it takes one: "notifier 3", but plain
// "core-path".
std::string subjectOf(const TextSetting& s, int32_t selector) {
  return s.selectorName ? std::string(s.name) + " " + std::to_string(selector) : s.name;
}

// The setting's text; nothing when it, or the key holding it, is absent
// (after making sure an unopenable key is not a damaged hive).
std::optional<std::string> readSetting(const Context& ctx, const TextSetting& s, int32_t selector) {
  // Used by the overview of all settings, where an absent setting is normal. `settings get` makes
  // its own call, because there absence is an error.
  TextRead r = readText([&](char* b, int32_t* size) { return s.get(selector, b, size); });
  // Must precede the next line, which treats the same code as absence: a damaged hive would
  // otherwise look like a setting that was never written.
  if (r.rc == TVERR_KEY_OPEN_FAILED) ctx.throwIfHiveDamaged(TVERR_KEY_OPEN_FAILED);
  if (r.rc == TVERR_VALUE_MISSING || r.rc == TVERR_KEY_OPEN_FAILED) return std::nullopt;
  check(r.rc, subjectOf(s, selector));
  return r.text;
}

// The names passed here are literals in this code, so an unknown one is a programming mistake and
// not an input error.
const TextSetting& setting(const char* name) {
  for (const TextSetting& s : kTextSettings) {
    if (std::string(s.name) == name) return s;
  }
  throw std::logic_error(name);
}

// The JSON member of a setting: its command name in camelCase
// ("direct-port": "directPort").
std::string jsonName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Drops the hyphen and takes the following letter as a capital, moving i past it:
    // "backup-conduit" becomes "backupConduit". A hyphen at the very end has no letter after it
    // and is kept.
    if (name[i] == '-' && i + 1 < name.size()) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF.
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[++i])));
    } else {
      out += name[i];
    }
  }
  return out;
}

// Builds the JSON document and the printed fields side by side, then prints one of them. The order
// of the calls is the order of the printed lines.
void showSettings(const Context& ctx) {
  Json doc = Json::object();
  Fields fields;
  auto add = [&](const char* name) {
    // The selector 0 is only a filler: the settings added this way take none and ignore it.
    auto text = readSetting(ctx, setting(name), 0);
    doc[jsonName(name)] = jsonText(text);
    fields.push_back({name, text});
  };
  add("direct-port");
  add("modem-port");
  add("backup-conduit");
  Json notifiers = Json::object();
  for (int32_t n = 0; n < kNotifiersShown; ++n) {
    auto text = readSetting(ctx, setting("notifier"), n);
    // Missing notifiers are left out instead of shown as absent, or the list would have up to 100
    // empty lines. The other settings appear even when absent.
    if (!text) continue;
    notifiers[std::to_string(n)] = *text;
    fields.push_back({"notifier " + std::to_string(n), text});
  }
  // Set even when no notifier was found, so the member is then an empty object and not missing.
  doc["notifiers"] = notifiers;
  int32_t pcId = 0;
  const int32_t rc = TvGetPCIdentifier(&pcId);
  if (rc == TVERR_KEY_OPEN_FAILED) ctx.throwIfHiveDamaged(TVERR_KEY_OPEN_FAILED);
  // A key that cannot be opened on a sound hive means that no identifier is stored, so it is shown
  // as absent. Other failures end the command.
  if (rc != TVERR_KEY_OPEN_FAILED) check(rc, "pc-id");
  doc[jsonName("pc-id")] = rc == 0 ? Json(pcId) : Json(nullptr);
  fields.push_back(
      {"pc-id", rc == 0 ? std::optional<std::string>(std::to_string(pcId)) : std::nullopt});
  add("core-path");
  add("wyncrest-path");
  if (ctx.json) {
    printJson(std::cout, doc);
  } else {
    printFields(std::cout, fields);
  }
}

// Shared by all settings subcommands, of which one runs at a time. The numbers are held in 64 bits
// as parsed and are narrowed by dwordOf when used.
struct Args {
  // Stays 0 for settings without a selector, whose functions ignore it.
  int64_t selector = 0;
  std::string text;
  int64_t number = 0;
  bool force = false;
};

// Adds nothing for a setting without a selector. Where there is one it is required and is added
// before the value, so the command line reads `set notifier 3 text`.
void addSelector(CLI::App* cmd, const TextSetting& s, Args& a) {
  if (s.selectorName) {
    addDwordOption(cmd, s.selectorName, a.selector,
                   std::string("The ") + s.selectorName + " (a 32-bit number)")
        ->required();
  }
}

}  // namespace

void addSettingsCommands(CLI::App& app, Context& ctx) {
  CLI::App* settings = app.add_subcommand(
      "settings",
      "Show the shared settings (notifiers 0 to 99); subcommands get, set and clear "
      "them");
  settings->require_subcommand(0, 1);
  ctx.on(settings, [&ctx] { showSettings(ctx); });
  ctx.on(settings->add_subcommand("list", "Show the shared settings (as settings alone does)"),
         [&ctx] { showSettings(ctx); });

  auto a = std::make_shared<Args>();
  CLI::App* get = settings->add_subcommand("get", "Print one setting on one line");
  CLI::App* set = settings->add_subcommand("set", "Write one setting");
  CLI::App* clear = settings->add_subcommand("clear", "Remove one text setting");
  // A verb alone is refused: each needs the name of one setting.
  for (CLI::App* verb : {get, set, clear}) verb->require_subcommand(1);

  // Every row of the table gets a subcommand under each of the three verbs, so a new row is enough
  // to add a text setting there. The overview in showSettings names its settings itself.
  for (const TextSetting& s : kTextSettings) {
    CLI::App* g = get->add_subcommand(s.name, s.help);
    addSelector(g, s, *a);
    ctx.on(g, [&s, a] {
      const int32_t sel = dwordOf(a->selector);
      TextRead r = readText([&](char* b, int32_t* size) { return s.get(sel, b, size); });
      // The two expected kinds of absence get their own explanation first; the plain check after
      // them handles the remaining codes.
      if (r.rc == TVERR_VALUE_MISSING) check(r.rc, subjectOf(s, sel), "setting is not set");
      if (r.rc == TVERR_KEY_OPEN_FAILED) check(r.rc, subjectOf(s, sel), kNoSettingsKey);
      check(r.rc, subjectOf(s, sel));
      std::cout << escaped(r.text) << '\n';
    });

    CLI::App* w = set->add_subcommand(s.name, s.help);
    addSelector(w, s, *a);
    w->add_option("value", a->text, "The text")->required();
    // Copied into the handler below, because it is a local of this loop pass and is gone when the
    // handler runs.
    const bool isNotifier = std::string(s.name) == "notifier";
    if (isNotifier) {
      w->add_flag("--force", a->force,
                  "Write a notifier outside 0 to 99, which settings never lists (repairs)");
    }
    ctx.on(w, [&ctx, &s, a, isNotifier] {
      const int32_t sel = dwordOf(a->selector);
      // Gets the number as parsed, not the narrowed one, and runs before anything is written.
      if (isNotifier) requireNotifierNumber(a->selector, a->force);
      // An empty text is how `clear` asks the same setter to remove a value, so it is refused here
      // to keep `set` from deleting.
      if (a->text.empty()) {
        throw ToolError(subjectOf(s, sel) +
                        ": an empty text would remove the setting; use settings clear");
      }
      recordChange(ctx, productKeyPath(), [&] {
        const int32_t rc = s.set(sel, a->text.c_str());
        // Text limits can explain only a failed write, so the meaning is looked up for that code
        // alone.
        check(rc, subjectOf(s, sel), rc == TVERR_WRITE_FAILED ? limitMeaning("", &a->text) : "");
      });
    });

    CLI::App* c = clear->add_subcommand(s.name, s.help);
    addSelector(c, s, *a);
    ctx.on(c, [&ctx, &s, a] {
      const int32_t sel = dwordOf(a->selector);
      recordChange(ctx, productKeyPath(), [&] {
        // Removal goes through the setter with an empty text; the table needs no separate function
        // for it.
        const int32_t rc = s.set(sel, "");
        // A failed delete is explained as a setting that was not there. Must come before the
        // general check, which has no such text.
        if (rc == TVERR_DELETE_FAILED) check(rc, subjectOf(s, sel), "setting is not set");
        check(rc, subjectOf(s, sel));
      });
    });
  }

  // The identifier is a number and so is not in the table of texts. It gets its own `get` and
  // `set` here, and no `clear`.
  const char* pcHelp = "Identifier of this PC (\"PCIdentifier\"; -1 when never set)";
  CLI::App* getPc = get->add_subcommand("pc-id", pcHelp);
  ctx.on(getPc, [] {
    int32_t value = 0;
    const int32_t rc = TvGetPCIdentifier(&value);
    // Unlike the overview, which shows null in this case, asking for the identifier by name makes
    // a missing key an error.
    if (rc == TVERR_KEY_OPEN_FAILED) check(rc, "pc-id", kNoSettingsKey);
    check(rc, "pc-id");
    std::cout << value << '\n';
  });
  CLI::App* setPc = set->add_subcommand("pc-id", pcHelp);
  // Stored in `number`, apart from the selector, and narrowed to 32 bits only when the change is
  // made.
  addDwordOption(setPc, "value", a->number, "The identifier (a 32-bit number)")->required();
  ctx.on(setPc, [&ctx, a] {
    recordChange(ctx, productKeyPath(),
                 [&] { check(TvSetPCIdentifier(dwordOf(a->number)), "pc-id"); });
  });
}

}  // namespace tolvane::tool
