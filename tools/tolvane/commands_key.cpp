// `tolvane key`: any key and value of the current user's registry, as reg
// does it: list a key, get, set and unset one value of any type, delete a
// key with everything below it. Writes follow the rules of the family
// commands (value_rules.h) and are saved to the history.
#include <tolvane/tolvane.h>

#include <iostream>
#include <memory>
#include <optional>

#include "commands.h"
#include "errors.h"
#include "history.h"
#include "key_path.h"
#include "library_reads.h"
#include "listed_keys.h"
#include "output.h"
#include "raw_hive.h"
#include "tree_diff.h"
#include "value_commands.h"
#include "value_format.h"
#include "value_rules.h"

namespace tolvane::tool {

namespace {

// These are the registry's own numbers for REG_MULTI_SZ and REG_QWORD. They are stored with the
// value as its type, so they cannot be renumbered.
constexpr uint32_t kTypeMultiText = 7, kTypeQword = 11;
// The most a value set here may hold: far beyond what any of the system's
// values needs, and within what the registry takes.
constexpr size_t kDataMax = 1u << 20;

// One object holds the arguments of all five subcommands. For `set`, exactly one of the data
// members is filled, which the option group in addKeyCommands enforces and valueToSet relies on.
struct KeyArgs {
  std::string key, name;
  // Optional, so that a text given as empty differs from one not given: `--text ""` still writes a
  // value, whose data is the single closing NUL.
  std::optional<std::string> text, expand, binary, qword;
  std::vector<std::string> multi;
  std::optional<int64_t> dword;
  bool force = false;
};

// The key itself from its tree; null when it does not exist.
const RawKey* keyOf(const RawTree& tree, const std::string& path) {
  // The first entry of a tree is the key that was read. Names are compared folded, so the caller's
  // letter case may differ from the stored one. The pointer leads into the tree and is valid only
  // as long as the tree is.
  return !tree.empty() && foldedName(tree.front().path) == foldedName(path) ? &tree.front()
                                                                            : nullptr;
}

// For callers that cannot go on without the key: a missing one ends the command with an error. The
// reference leads into `tree`, so a caller that keeps it must keep the tree in a local variable
// too.
const RawKey& existingKey(const RawTree& tree, const std::string& path) {
  const RawKey* key = keyOf(tree, path);
  if (!key) throw ToolError(escaped(fullKeyPath(path)) + ": no such key");
  return *key;
}

// Null when no value matches. An empty name finds the unnamed value, since that one is stored with
// an empty name. The result points into `key`.
const RawValue* valueOf(const RawKey& key, const std::string& name) {
  for (const RawValue& v : key.values) {
    if (foldedName(v.name) == foldedName(name)) return &v;
  }
  return nullptr;
}

// The texts of a multi-text: NUL-ended texts up to the first empty one (or
// the end of the data).
std::vector<std::string> multiTexts(const RawValue& v) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < v.data.size()) {
    // Traced for the bytes a 0 b 0 0: i=0 finds the NUL at j=1 and adds "a", i=2 finds j=3 and
    // adds "b", then i=4 gives j=4, an empty text, and the loop ends.
    size_t j = i;
    while (j < v.data.size() && v.data[j] != 0) ++j;
    if (j == i) break;
    out.emplace_back(v.data.begin() + static_cast<long>(i), v.data.begin() + static_cast<long>(j));
    // Steps over the NUL. When the last text has none, j is the data's size and i becomes one
    // more, which still ends the loop; that text has been added whole.
    i = j + 1;
  }
  return out;
}

// Gives a number only for a 64-bit value of exactly 8 bytes. A value of that type with another
// length gives nothing, so the callers fall back to showing its data like that of other types.
std::optional<uint64_t> qwordOf(const RawValue& v) {
  if (v.type != kTypeQword || v.data.size() != 8) return std::nullopt;
  uint64_t n = 0;
  // The lowest byte is stored first, so the loop goes from the last byte down: 01 02 followed by
  // six zeros gives 0x0201, which is 513. valueToSet writes the same order.
  for (int i = 7; i >= 0; --i) n = (n << 8) | v.data[static_cast<size_t>(i)];
  return n;
}

// The value for `key list` and `key get --json`: as every command shows
// values, with a multi-text's texts and a 64-bit number's value as data.
Json keyValueJson(const RawValue& v) {
  Json j = {{"name", v.name}};
  // Must come before the two assignments to "data" below, which replace whatever valueJson put
  // there with the array of texts or the number.
  j.update(valueJson(v));
  if (v.type == kTypeMultiText) j["data"] = multiTexts(v);
  if (auto q = qwordOf(v)) j["data"] = *q;
  return j;
}

// The data as one line, or a multi-text one line per text.
std::string keyValueText(const RawValue& v) {
  // Each text ends in a newline, so a multi-text without texts prints nothing at all, while other
  // empty data prints one blank line.
  if (v.type == kTypeMultiText) {
    std::string out;
    for (const std::string& s : multiTexts(v)) out += escaped(s) + "\n";
    return out;
  }
  // Printed unsigned: a value set as -1 comes back as 18446744073709551615.
  if (auto q = qwordOf(v)) return std::to_string(*q) + "\n";
  if (v.data.empty()) return "\n";
  return escaped(valueDataText(v, false)) + "\n";
}

// Reads the whole tree but shows one level of it: the key's own values and the names of its direct
// subkeys.
void listKey(const Context& ctx, const std::string& path) {
  const RawTree tree = readTree(path);
  const RawKey& key = existingKey(tree, path);
  std::vector<std::string> subkeys;
  // Starts at 1 because entry 0 is the key itself.
  for (size_t i = 1; i < tree.size(); ++i) {
    const std::string& p = tree[i].path;
    // Cuts the key's path and the backslash after it off the entry's path. For the key A, the
    // entry A\B leaves B, and A\B\C leaves B\C, which still has a backslash and so is no direct
    // subkey. The root has an empty path and no backslash to skip.
    const std::string rest = p.substr(key.path.size() + (key.path.empty() ? 0 : 1));
    if (rest.find('\\') == std::string::npos) subkeys.push_back(rest);
  }
  if (ctx.json) {
    Json values = Json::array();
    for (const RawValue& v : key.values) values.push_back(keyValueJson(v));
    printJson(std::cout, {{"key", lastKeyName(key.path)},
                          {"path", key.path},
                          {"values", values},
                          {"subkeys", subkeys}});
    return;
  }
  std::cout << escaped(fullKeyPath(key.path)) << '\n';
  std::vector<std::vector<std::string>> rows;
  for (const RawValue& v : key.values) {
    std::string data;
    if (v.type == kTypeMultiText) {
      // multiTexts returns no empty text, so `data` is empty only before the first one and the
      // separator lands only between texts.
      for (const std::string& s : multiTexts(v)) data += (data.empty() ? "" : ", ") + s;
    } else if (auto q = qwordOf(v)) {
      data = std::to_string(*q);
    } else {
      data = valueDataText(v, false);
    }
    // The table shows the unnamed value as @, where the JSON keeps its empty name.
    rows.push_back({v.name.empty() ? "@" : v.name, typeName(v.type), data});
  }
  printColumns(std::cout, rows, "  ");
  // The closing backslash tells a subkey from a value in the same listing.
  for (const std::string& s : subkeys) std::cout << "  " << escaped(s) << "\\\n";
}

// A missing key and a missing value give different errors. Messages about the value and the JSON
// use the path as the registry spells it, not as it was typed.
void getValue(const Context& ctx, const std::string& path, const std::string& name) {
  const RawTree tree = readTree(path);
  const RawKey& key = existingKey(tree, path);
  const RawValue* v = valueOf(key, name);
  if (!v) {
    throw ToolError(escaped(fullKeyPath(key.path)) + " " + valueNameText(name) +
                    ": value is not set");
  }
  if (ctx.json) {
    Json doc = {{"key", lastKeyName(key.path)}, {"path", key.path}};
    doc.update(keyValueJson(*v));
    printJson(std::cout, doc);
    return;
  }
  std::cout << keyValueText(*v);
}

// A 64-bit number: decimal (a minus sign allowed) or 0x hexadecimal.
uint64_t parseQword(const std::string& text) {
  // Builds the error without throwing it, so that each place that refuses the text reads `throw
  // bad()`. At most 80 characters of the input are repeated in the message.
  const auto bad = [&] {
    return ToolError("--qword " + escaped(text.substr(0, 80)) +
                     ": not a 64-bit number (decimal from -9223372036854775808 to "
                     "18446744073709551615, or 0x and up to 16 hexadecimal digits)");
  };
  // Needs at least one character after the prefix. A bare "0x" is therefore read as decimal and
  // refused at its x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const bool negative = !hex && !text.empty() && text[0] == '-';
  const size_t start = hex ? 2 : negative ? 1 : 0;
  // Refuses a text without digits, such as "" or "-", and one with too many. 18446744073709551615
  // has 20 digits, and leading zeros count towards the limit. The bound also keeps the sum below
  // from overflowing.
  if (text.size() == start || text.size() - start > (hex ? 16 : 20)) throw bad();
  // Wider than the result, because 20 decimal digits can exceed 64 bits: twenty nines must arrive
  // here whole to be refused by the comparison with `max` instead of wrapping to a smaller number.
  unsigned __int128 n = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : -1;
    if (hex && d < 0)
      d = c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) throw bad();
    n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
  }
  // A negative number may reach 2^63, one more than the largest positive signed number, so that
  // -9223372036854775808 is accepted.
  const unsigned __int128 max = negative ? (static_cast<unsigned __int128>(1) << 63)
                                         : static_cast<unsigned __int128>(UINT64_MAX);
  if (n > max) throw bad();
  // Negates in unsigned arithmetic, which gives the two's complement bits: "-1" has n = 1 and
  // becomes 0xFFFFFFFFFFFFFFFF.
  return negative ? static_cast<uint64_t>(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
}

// Bytes in hexadecimal, two digits each, commas and blanks between them
// allowed ("01,ff", "01ff"; empty for no bytes).
std::vector<uint8_t> parseBinary(const std::string& text) {
  std::vector<uint8_t> out;
  // The first digit of a byte whose second is still to come, or -1 when no digit is waiting.
  int high = -1;
  for (const char c : text) {
    if (c == ',' || c == ' ') {
      // A separator ends the byte, so a digit alone before it counts as a byte: "1,ff" gives 01
      // ff. With no digit waiting it adds nothing, so doubled or leading separators have no
      // effect.
      if (high >= 0) out.push_back(static_cast<uint8_t>(high)), high = -1;
      continue;
    }
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) {
      throw ToolError("--binary " + escaped(text.substr(0, 80)) +
                      ": not hexadecimal bytes (e.g. 01,ff or 01ff)");
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  // A digit left over at the end becomes a byte of its own: "01f" gives 01 0f.
  if (high >= 0) out.push_back(static_cast<uint8_t>(high));
  return out;
}

// Registry texts are stored with their closing NUL, so "ab" takes three bytes. That byte counts
// towards the size limits in setValue.
std::vector<uint8_t> textData(const std::string& text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Turns the one data option given into a type and its bytes. The last branch reads `binary`
// without testing it, so calling this with no data option filled is not allowed.
RawValue valueToSet(const KeyArgs& a) {
  RawValue v;
  v.name = a.name;
  if (a.text) {
    v.type = admin::kTypeText;
    v.data = textData(*a.text);
  } else if (a.expand) {
    v.type = admin::kTypeExpandText;
    v.data = textData(*a.expand);
  } else if (!a.multi.empty()) {
    v.type = kTypeMultiText;
    for (const std::string& s : a.multi) {
      v.data.insert(v.data.end(), s.begin(), s.end());
      v.data.push_back(0);
    }
    // Each text has its own NUL, and this further one ends the list: "a" and "b" become a 0 b 0 0.
    v.data.push_back(0);
  } else if (a.dword) {
    v.type = admin::kTypeDword;
    const uint32_t n = static_cast<uint32_t>(dwordOf(*a.dword));
    // Lowest byte first, as the registry stores numbers: 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else if (a.qword) {
    v.type = kTypeQword;
    const uint64_t n = parseQword(*a.qword);
    for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else {
    v.type = admin::kTypeBinary;
    v.data = parseBinary(*a.binary);
  }
  return v;
}

// The backslash leaves out the product key itself and keys beside it whose names merely begin with
// the same letters.
bool belowProductKey(const std::string& path) {
  return admin::nameStartsWith(path, productKeyPath() + "\\");
}

std::string subjectOf(const std::string& path, const std::string& name) {
  return escaped(fullKeyPath(path)) + " " + valueNameText(name);
}

// Parsing, the type rule and both size checks come before recordChange, so refused input never
// reaches the registry or the history.
void setValue(const Context& ctx, const KeyArgs& a, const std::string& path) {
  const RawValue v = valueToSet(a);
  const std::string subject = subjectOf(path, a.name);
  requireTypedWrite(kindOfKey(path), subject, a.name, v.type, a.force);
  // --force does not lift this limit. Data of exactly 1048576 bytes still passes.
  if (v.data.size() > kDataMax) {
    throw ToolError(subject + ": data of more than " + std::to_string(kDataMax) +
                    " bytes are not written here");
  }
  // What the library reads under the product key it must be able to read
  // whole, or the value hides itself and those after it.
  const std::string limit = v.name.size() > TV_VALUE_NAME_MAX || v.data.size() > TV_VALUE_DATA_MAX
                                ? limitMeaning(v.name, nullptr).empty()
                                      ? "data of more than " + std::to_string(TV_VALUE_DATA_MAX) +
                                            " bytes could not be read back by the library"
                                      : limitMeaning(v.name, nullptr)
                                : "";
  // Applies only below the product key, and --force overrides it.
  if (belowProductKey(path) && !limit.empty() && !a.force)
    throw ToolError(subject + ": " + limit + "; --force writes it anyway");
  recordChange(ctx, "", [&] {
    int line = 0;
    // The key comes first in the list because the value needs it to exist.
    check(admin::applyChanges({{admin::Change::Kind::kCreateKey, 0, path, {}, 0, {}},
                               {admin::Change::Kind::kSetValue, 0, path, v.name, v.type, v.data}},
                              &line),
          subject);
  });
}

// Checks that the value is there before recording a change, so a name that is not set ends in an
// error and no write is tried.
void unsetValue(const Context& ctx, const KeyArgs& a, const std::string& path) {
  const std::string subject = subjectOf(path, a.name);
  const KeyKind kind = kindOfKey(path);
  // The creator of a registration or module is put through the same rule as a write, so that
  // --force decides about it. Other values are removed without this step.
  if ((kind == KeyKind::kRegistration || kind == KeyKind::kModule) &&
      admin::namesEqual(a.name, store::kCreatorValue)) {
    requireTypedWrite(kind, subject, a.name, admin::kTypeDword, a.force);
  }
  const RawTree tree = readTree(path);
  if (!valueOf(existingKey(tree, path), a.name)) throw ToolError(subject + ": value is not set");
  recordChange(ctx, "", [&] { check(removeValue(path, a.name), subject); });
}

void deleteKey(const Context& ctx, const std::string& path) {
  // An empty path means the root of the user's registry, and deleting its tree would take
  // everything.
  if (path.empty()) throw ToolError("HKEY_CURRENT_USER itself cannot be deleted");
  // Called only for the error it throws when the key is missing. The tree is a temporary, so the
  // reference returned must not be kept.
  existingKey(readTree(path), path);
  recordChange(ctx, "", [&] {
    int line = 0;
    check(admin::applyChanges({{admin::Change::Kind::kDeleteTree, 0, path, {}, 0, {}}}, &line),
          escaped(fullKeyPath(path)));
  });
}

void addKeyPath(CLI::App* cmd, KeyArgs& a) {
  cmd->add_option("keypath", a.key,
                  "Key relative to HKEY_CURRENT_USER (HKCU\\ and HKEY_CURRENT_USER\\ may lead)")
      ->required();
}

void addName(CLI::App* cmd, KeyArgs& a) {
  cmd->add_option("name", a.name, "Value name (any letter case matches; \"\" the unnamed value)")
      ->required();
}

}  // namespace

void addKeyCommands(CLI::App& app, Context& ctx) {
  CLI::App* key = app.add_subcommand(
      "key", "Any key and value of the current user's registry: list, get, set, unset, delete");
  key->require_subcommand(1);
  // The options write straight into this object while parsing, and the handlers read it
  // afterwards, when this function has returned. Each handler therefore holds a share of it.
  auto a = std::make_shared<KeyArgs>();

  CLI::App* list =
      key->add_subcommand("list", "The values of a key (with their types) and its subkeys");
  addKeyPath(list, *a);
  ctx.on(list, [&ctx, a] { listKey(ctx, relativeKeyPath(a->key)); });

  CLI::App* get = key->add_subcommand(
      "get",
      "Print one value's data: a text, a number, one line per text of a multi-text, "
      "other data as hexadecimal bytes");
  addKeyPath(get, *a);
  addName(get, *a);
  ctx.on(get, [&ctx, a] { getValue(ctx, relativeKeyPath(a->key), a->name); });

  CLI::App* set = key->add_subcommand(
      "set", "Write one value, making the key (and the keys above it) when missing");
  addKeyPath(set, *a);
  addName(set, *a);
  CLI::Option_group* data = set->add_option_group("data", "exactly one of");
  data->add_option("--text", a->text, "A text (REG_SZ)");
  data->add_option("--expand", a->expand, "An expandable text (REG_EXPAND_SZ)");
  data->add_option("--multi", a->multi, "Texts of a multi-text (REG_MULTI_SZ), one or more");
  addDwordOption(data, "--dword", a->dword, "A 32-bit number (REG_DWORD)");
  data->add_option("--qword", a->qword,
                   "A 64-bit number (REG_QWORD): decimal, or 0x and hexadecimal digits");
  data->add_option("--binary", a->binary, "Bytes in hexadecimal, e.g. 01,ff (REG_BINARY)");
  // Exactly one data option must be given: none or two are refused while parsing, before
  // valueToSet runs.
  data->require_option(1);
  set->add_flag("--force", a->force,
                "Write a value the library knows with another type than it reads, or one too "
                "long for its reads (repairs)");
  ctx.on(set, [&ctx, a] { setValue(ctx, *a, relativeKeyPath(a->key)); });

  CLI::App* unset = key->add_subcommand("unset", "Remove one value");
  addKeyPath(unset, *a);
  addName(unset, *a);
  unset->add_flag("--force", a->force, "Remove the \"Creator\" of a registration or module");
  ctx.on(unset, [&ctx, a] { unsetValue(ctx, *a, relativeKeyPath(a->key)); });

  CLI::App* del = key->add_subcommand("delete", "Delete a key with every key and value below it");
  addKeyPath(del, *a);
  ctx.on(del, [&ctx, a] { deleteKey(ctx, relativeKeyPath(a->key)); });
}

}  // namespace tolvane::tool
