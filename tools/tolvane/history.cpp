// Saving what a command changed, and reading the saved entries back.
#include "history.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "errors.h"
#include "history_folder.h"
#include "one_unit.h"
#include "output.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

using Doc = nlohmann::json;

// Turns a change to the registry into an undo entry and back. recordChange reads the scope around
// the change, changedKeys reduces the two trees to the keys that differ, and saveEntry writes
// those as JSON into the history folder; historyEntries parses the files again. Registry names and
// data are stored in hexadecimal because JSON strings must be UTF-8 and these bytes need not be;
// the readable forms beside them are not read back. The order of entries rests on their file names
// sorting by time.
constexpr char kFormat[] = "tolvane-history 1";
constexpr char kSuffix[] = ".json";
// The most an entry may hold: far more than any hive of this system.
constexpr size_t kEntryLimit = 64u << 20;

// "20261224T081000.123456789Z.json": names that sort as the times do.
std::string entryName(std::string* shownTime) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32], shown[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
  std::strftime(shown, sizeof shown, "%Y-%m-%dT%H:%M:%SZ", &utc);
  *shownTime = shown;
  char name[64];
  // Padding to nine digits keeps names within one second in order: 5 ns becomes ".000000005".
  std::snprintf(name, sizeof name, "%s.%09lldZ%s", stamp, static_cast<long long>(ns % 1000000000),
                kSuffix);
  return name;
}

// Two digits a byte, high half first: 0x4A gives "4a". The casts matter where char is signed,
// since bytes from 0x80 up would otherwise index below the table.
std::string toHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The bytes of lower-case hexadecimal; false for anything else.
bool fromHex(const std::string& hex, std::string* out) {
  // An empty string passes and yields no bytes, so a value without data survives the round trip.
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      // For "4a", v is 4 after the first digit and 4 * 16 + 10 = 74 after the second.
      v = v * 16 + d;
    }
    out->push_back(static_cast<char>(v));
  }
  return true;
}

std::string bytesOf(const std::vector<uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

// Null means the key was absent, an empty array that it existed without values; readValues keeps
// the two apart.
Doc valuesDoc(const std::optional<std::vector<RawValue>>& values) {
  if (!values) return nullptr;
  Doc list = Doc::array();
  for (const RawValue& v : *values) {
    list.push_back({{"name", escaped(v.name)},
                    {"nameHex", toHex(v.name)},
                    {"type", v.type},
                    {"hex", toHex(bytesOf(v.data))}});
  }
  return list;
}

// A member that must be a string of hexadecimal digits.
bool hexMember(const Doc& doc, const char* name, std::string* out) {
  const auto found = doc.find(name);
  return found != doc.end() && found->is_string() && fromHex(found->get<std::string>(), out);
}

// `out` is assigned only once the whole list has proved well formed, so a failure leaves it as it
// was.
bool readValues(const Doc& doc, std::optional<std::vector<RawValue>>* out) {
  if (doc.is_null()) {
    out->reset();
    return true;
  }
  if (!doc.is_array()) return false;
  std::vector<RawValue> values;
  for (const Doc& v : doc) {
    RawValue value;
    std::string data;
    if (!v.is_object() || !hexMember(v, "nameHex", &value.name) || !hexMember(v, "hex", &data))
      return false;
    // Negative and fractional numbers are no unsigned numbers here, and anything above 32 bits is
    // refused rather than cut down by the conversion below.
    const auto type = v.find("type");
    if (type == v.end() || !type->is_number_unsigned() || type->get<uint64_t>() > 0xFFFFFFFFu)
      return false;
    value.type = type->get<uint32_t>();
    value.data.assign(data.begin(), data.end());
    values.push_back(std::move(value));
  }
  *out = std::move(values);
  return true;
}

// A missing member and one of another type both read as empty, so an entry without "command" or
// "time" is still accepted.
std::string textMember(const Doc& doc, const char* name) {
  const auto found = doc.find(name);
  return found != doc.end() && found->is_string() ? found->get<std::string>() : std::string();
}

HistoryEntry parseEntry(const HistoryFolder& folder, const std::string& name) {
  HistoryEntry e;
  e.name = name;
  e.file = folder.path() + "/" + name;
  // With exceptions turned off, malformed JSON gives a discarded value; that is no object, so it
  // ends in the same "damaged" error as a wrong format.
  const Doc doc = Doc::parse(folder.read(name, kEntryLimit), nullptr, false);
  const auto keys = doc.is_object() ? doc.find("keys") : doc.end();
  bool sound = doc.is_object() && textMember(doc, "format") == kFormat && keys != doc.end() &&
               keys->is_array();
  if (sound) {
    e.command = textMember(doc, "command");
    e.time = textMember(doc, "time");
    for (const Doc& k : *keys) {
      KeyState state;
      // The contains calls must come before the lookups: on a const document, operator[] requires
      // the member to exist.
      sound = k.is_object() && hexMember(k, "pathHex", &state.path) && k.contains("before") &&
              k.contains("after") && readValues(k["before"], &state.before) &&
              readValues(k["after"], &state.after);
      if (!sound) break;
      e.keys.push_back(std::move(state));
    }
  }
  if (!sound) {
    throw ToolError("the history entry " + e.file +
                    " is damaged (not an entry this tool wrote); remove it to go on");
  }
  return e;
}

// The keys of a tree by their folded path.
std::map<std::string, const RawKey*> byPath(const RawTree& tree) {
  // The pointers reach into `tree`, which must outlive the map. Of two paths that fold alike, the
  // first is kept.
  std::map<std::string, const RawKey*> out;
  for (const RawKey& k : tree) out.emplace(foldedName(k.path), &k);
  return out;
}

void trim(const HistoryFolder& folder) {
  const std::vector<std::string> all = folder.files(kSuffix);
  // The names come oldest first: with 23 entries and 20 kept, indexes 0 to 2 go. Adding to i,
  // rather than subtracting from the size, avoids unsigned wraparound when there are fewer than
  // 20.
  for (size_t i = 0; i + kHistoryKept < all.size(); ++i) folder.remove(all[i]);
}

std::string quotedWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\r\n'\"\\") == std::string::npos) return word;
  std::string out = "'";
  // A single quote closes the quoting, is written escaped and opens it again: it's becomes
  // 'it'\''s'. An empty word comes out as ''.
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string historyFolder(const Context& ctx) {
  return ctx.hivePath() + "-history";
}

// The first pass finds removed and altered keys, the second the added ones. Keys are matched by
// folded path, so one whose path differs only in a way that folding removes is not reported as
// removed and added.
std::vector<KeyState> changedKeys(const RawTree& before, const RawTree& after) {
  const auto old = byPath(before);
  const auto now = byPath(after);
  std::vector<KeyState> out;
  for (const RawKey& k : before) {
    const auto found = now.find(foldedName(k.path));
    if (found == now.end()) {
      out.push_back({k.path, k.values, std::nullopt});
    } else if (found->second->values != k.values) {
      // An altered key is listed under the spelling it has after the change.
      out.push_back({found->second->path, k.values, found->second->values});
    }
  }
  for (const RawKey& k : after) {
    if (!old.count(foldedName(k.path))) out.push_back({k.path, std::nullopt, k.values});
  }
  return out;
}

std::string saveEntry(const Context& ctx, const std::string& command,
                      const std::vector<KeyState>& keys) {
  if (keys.empty()) return {};
  const HistoryFolder folder(historyFolder(ctx), true);
  folder.removeLeftovers();
  std::string time;
  const std::string name = entryName(&time);
  Doc list = Doc::array();
  for (const KeyState& k : keys) {
    list.push_back({{"path", escaped(k.path)},
                    {"pathHex", toHex(k.path)},
                    {"before", valuesDoc(k.before)},
                    {"after", valuesDoc(k.after)}});
  }
  const Doc doc = {{"format", kFormat}, {"command", command}, {"time", time}, {"keys", list}};
  // A command line may hold bytes that are not UTF-8, on which dump would throw by default; they
  // are replaced instead. The hexadecimal members are plain ASCII and lose nothing.
  folder.write(name, doc.dump(1, ' ', false, Doc::error_handler_t::replace) + "\n");
  // Trimming follows the write, so a failed save costs no older entry.
  trim(folder);
  return name;
}

void requireHistoryFolder(const Context& ctx) {
  // A hive not made yet has no folder to hold its history (the library
  // makes both at the first write).
  struct stat st;
  if (ctx.noBackup || ::stat(ctx.hivePath().c_str(), &st) != 0) return;
  // Constructing the object is the whole check: it makes the folder if needed, throws if it is
  // unfit, and closes it again at once.
  const HistoryFolder folder(historyFolder(ctx), true);
}

namespace {

void saveChange(const Context& ctx, const RawTree& before, const RawTree& after) {
  try {
    saveEntry(ctx, ctx.commandLine, changedKeys(before, after));
  } catch (const ToolError& e) {
    throw ToolError(std::string("the change was made, but it could not be saved for undo: ") +
                    e.what());
  }
}

// The change that replaces the hive file cannot run inside a unit of it:
// its before and after are read in units of their own.
void recordReplacement(const Context& ctx, const std::string& scope,
                       const std::function<void()>& change) {
  RawTree before;
  try {
    before = readTree(scope);
  } catch (const ToolError&) {
    change();  // a damaged hive mended: nothing to compare with
    return;
  }
  try {
    change();
  } catch (...) {
    try {
      // The second read and the save can fail too; the inner handler swallows that, and the bare
      // throw below then passes on the exception from `change`.
      saveEntry(ctx, ctx.commandLine, changedKeys(before, readTree(scope)));
    } catch (const std::exception&) {
      // The command's own failure is the one to report.
    }
    throw;
  }
  saveChange(ctx, before, readTree(scope));
}

}  // namespace

void recordChange(const Context& ctx, const std::string& scope, const std::function<void()>& change,
                  bool replacesHive) {
  if (!ctx.noBackup) requireHistoryFolder(ctx);
  if (replacesHive) {
    if (ctx.noBackup) return change();
    return recordReplacement(ctx, scope, change);
  }
  // Both trees live outside the lambda and are assigned anew on each run, so after a repeated run
  // they describe the last one.
  RawTree before, after;
  runAsOneUnit(ctx.commandLine, [&] {
    if (!ctx.noBackup) before = readTree(scope);
    change();
    if (!ctx.noBackup) after = readTree(scope);
  });
  // The entry is written after the unit has ended, so it is reached only when the unit returned
  // normally.
  if (!ctx.noBackup) saveChange(ctx, before, after);
}

std::vector<HistoryEntry> historyEntries(const Context& ctx) {
  // A folder that does not exist is not made here and gives an empty history.
  const HistoryFolder folder(historyFolder(ctx), false);
  std::vector<HistoryEntry> out;
  for (const std::string& name : folder.files(kSuffix)) out.push_back(parseEntry(folder, name));
  return out;
}

void dropEntry(const Context& ctx, const std::string& name) {
  const HistoryFolder folder(historyFolder(ctx), false);
  // The result is ignored: an entry already gone is no error.
  folder.remove(name);
}

std::string describeCommand(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // "--hive PATH" takes two words and "--hive=PATH" one, so "--hive h conduits remove abcd
    // --json" is recorded as "conduits remove abcd".
    if (a == "--hive") {
      ++i;
      continue;
    }
    if (a.rfind("--hive=", 0) == 0 || a == "--json" || a == "--no-backup") continue;
    if (!out.empty()) out += ' ';
    out += quotedWord(a);
  }
  return out;
}

}  // namespace tolvane::tool
