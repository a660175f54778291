// `tolvane hive convert --from CODEPAGE`: a hive written under the old rule,
// when texts were kept in a Windows code page, brought to the one encoding
// of the Linux hive, UTF-8. Only what is not UTF-8 already is converted, so
// that the command can run again without harm; key names, value names and
// the data of the text types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) all
// are. The change is one atomic step, saved to the history.
#include <iostream>
#include <map>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "output.h"
#include "raw_hive.h"
#include "regfile/codepage.h"
#include "text_encoding.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

struct ConvertArgs {
  unsigned from = 0;
  bool dryRun = false;
};

// `text` in UTF-8: itself when it is UTF-8 already, else decoded from the
// code page (a byte the code page gives no character fails, naming `what`).
std::string converted(const regfile::CodePage& cp, const std::string& text,
                      const std::string& what) {
  if (isUtf8(text)) return text;
  std::string out;
  size_t bad = 0;
  if (!cp.decode(text, &out, &bad)) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[bad]));
    throw ToolError("hive convert: " + escaped(what) + " holds byte " + byte +
                    ", which code page " + std::to_string(cp.number()) +
                    " gives no character; nothing was changed");
  }
  return out;
}

std::string convertedPath(const regfile::CodePage& cp, const std::string& path) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = path.find('\\', start);
    if (start > 0) out += '\\';
    out += converted(cp, path.substr(start, end == std::string::npos ? end : end - start),
                     "key " + path);
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool isTextType(uint32_t type) {
  return type == admin::kTypeText || type == admin::kTypeExpandText || type == 7;
}

RawValue convertedValue(const regfile::CodePage& cp, const std::string& key, const RawValue& v) {
  RawValue out = v;
  out.name = converted(cp, v.name, "a value name of " + key);
  if (isTextType(v.type)) {
    const std::string data(v.data.begin(), v.data.end());
    const std::string text = converted(cp, data, "the value \"" + v.name + "\" of " + key);
    out.data.assign(text.begin(), text.end());
  }
  return out;
}

void convertHive(Context& ctx, const ConvertArgs& a) {
  const regfile::CodePage cp(a.from);
  if (!cp.ok())
    throw ToolError("code page " + std::to_string(a.from) + " is not known to this system");
  ctx.hivePath();
  const RawTree before = readTree("");
  RawTree after;
  std::vector<admin::Change> changes;
  std::map<std::string, bool> renamed;  // folded old paths
  for (const RawKey& k : before) {
    RawKey n{convertedPath(cp, k.path), {}};
    for (const RawValue& v : k.values) n.values.push_back(convertedValue(cp, k.path, v));
    const size_t slash = k.path.rfind('\\');
    const bool parentRenamed =
        slash != std::string::npos && renamed.count(foldedName(k.path.substr(0, slash)));
    const bool isRenamed = n.path != k.path;
    if (isRenamed) renamed[foldedName(k.path)] = true;
    if (isRenamed && !parentRenamed)
      changes.push_back({admin::Change::Kind::kDeleteTree, 0, k.path, {}, 0, {}});
    if (isRenamed || n.values != k.values) {
      changes.push_back({admin::Change::Kind::kCreateKey, 0, n.path, {}, 0, {}});
      if (!isRenamed) {
        for (const RawValue& v : k.values)
          changes.push_back({admin::Change::Kind::kDeleteValue, 0, n.path, v.name, 0, {}});
      }
      for (const RawValue& v : n.values)
        changes.push_back({admin::Change::Kind::kSetValue, 0, n.path, v.name, v.type, v.data});
    }
    after.push_back(std::move(n));
  }
  const std::vector<Change> shown = compareTrees(before, after);
  if (a.dryRun) {
    printChanges(std::cout, shown, ctx.json);
    if (!shown.empty()) ctx.status = 1;
    return;
  }
  // The hive says what its texts are.
  changes.push_back({admin::Change::Kind::kCreateKey, 0, kEncodingKey, {}, 0, {}});
  const std::string mark = kEncodingName;
  std::vector<uint8_t> data(mark.begin(), mark.end());
  data.push_back(0);
  changes.push_back(
      {admin::Change::Kind::kSetValue, 0, kEncodingKey, kEncodingValue, admin::kTypeText, data});
  recordChange(ctx, "", [&] {
    int line = 0;
    check(admin::applyChanges(changes, &line), "hive convert");
  });
  std::cout << (shown.empty()
                    ? "nothing to convert: every text is UTF-8 already"
                    : "converted " + std::to_string(shown.size()) + " changes from code page " +
                          std::to_string(a.from) + " to UTF-8")
            << '\n';
}

}  // namespace

void addConvertCommand(CLI::App& hive, Context& ctx) {
  auto a = std::make_shared<ConvertArgs>();
  CLI::App* cmd = hive.add_subcommand(
      "convert",
      "Convert a hive written under the old rule (texts in a Windows code page) to UTF-8, the "
      "hive's one encoding: every key name, value name and text that is not UTF-8 already, in "
      "one atomic step");
  cmd->add_option("--from", a->from, "The code page the texts were written in, e.g. 1252")
      ->required();
  cmd->add_flag("--dry-run", a->dryRun,
                "Print the changes (as diff prints them) and change nothing; exit 1 when there "
                "are any");
  ctx.on(cmd, [&ctx, a] { convertHive(ctx, *a); });
}

}  // namespace tolvane::tool
