// Dumps, views and integrity checks of registries and hive files.
#include "reliability/hive_check.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sqlite3.h>
#endif

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#if !defined(_WIN32)
#include "platform/hive/sqlite_hive.h"
#endif

namespace tolvane::reliability {

namespace {

// A value whose bytes do not fit its type, such as a three-byte DWORD or a REG_SZ without its
// closing NUL, takes the last form, so a malformed value stands out in a failure message.
std::string printable(const Value& v) {
  std::ostringstream s;
  if (v.type == platform::kRegDword && v.bytes.size() == 4) {
    uint32_t n = 0;
    // The lowest byte comes first: 05 01 00 00 gives 5 + 256 and prints as dword:261. Going
    // through uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher ones.
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(static_cast<uint8_t>(v.bytes[i])) << (8 * i);
    s << "dword:" << n;
  } else if (v.type == platform::kRegSz && !v.bytes.empty() && v.bytes.back() == '\0') {
    s << '"' << v.bytes.substr(0, v.bytes.size() - 1) << '"';
  } else {
    s << "type " << v.type << ", " << v.bytes.size() << " bytes";
  }
  return s.str();
}

// Children of the root get no leading backslash, so the result can serve both as a Tree key and as
// a path for openKey.
std::string joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '\\' + name;
}

// Walks with a stack of full paths instead of recursion, and has one key open at a time. The
// caller holds the unit around the walk. On failure, out keeps the keys read so far.
bool dumpKeys(platform::Registry& reg, Tree* out, std::string* why, const std::string& root) {
  std::vector<std::string> pending{root};
  std::vector<uint8_t> data(4096);
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    platform::RegKey key = nullptr;
    long rc = reg.openKey(path.c_str(), platform::kKeyRead, &key);
    if (rc != platform::kRegOk) {
      *why = "open \"" + path + "\": error " + std::to_string(rc);
      return false;
    }
    // Indexing creates the entry even when the key has no values, so an empty key still shows in
    // the dump.
    Values& values = (*out)[path];
    for (uint32_t i = 0;; ++i) {
      char name[16384];
      uint32_t nameLen = sizeof name;
      uint32_t type = 0;
      uint32_t dataLen = static_cast<uint32_t>(data.size());
      rc = reg.enumValue(key, i, name, &nameLen, &type, data.data(), &dataLen);
      // dataLen now holds the size needed, so the buffer grows and the same index is read again:
      // --i cancels the loop's ++i, and at index 0 the unsigned wrap comes back to 0. Without the
      // size test, a kRegMoreData that asks for no larger buffer would loop forever; it falls
      // through to the error below instead.
      if (rc == platform::kRegMoreData && dataLen > data.size()) {
        data.resize(dataLen);
        --i;
        continue;
      }
      if (rc == platform::kRegNoMoreItems) break;
      if (rc != platform::kRegOk) {
        reg.closeKey(key);
        *why = "values of \"" + path + "\": error " + std::to_string(rc);
        return false;
      }
      // The buffer is reused between values and may hold older bytes past dataLen, so both strings
      // are built with explicit lengths.
      values[std::string(name, nameLen)] =
          Value{type, std::string(reinterpret_cast<const char*>(data.data()), dataLen)};
    }
    for (uint32_t i = 0;; ++i) {
      char name[platform::kMaxNameLength + 1];
      uint32_t nameLen = sizeof name;
      rc = reg.enumKey(key, i, name, &nameLen);
      if (rc == platform::kRegNoMoreItems) break;
      if (rc != platform::kRegOk) {
        reg.closeKey(key);
        *why = "subkeys of \"" + path + "\": error " + std::to_string(rc);
        return false;
      }
      pending.push_back(joined(path, std::string(name, nameLen)));
    }
    reg.closeKey(key);
  }
  return true;
}

// Compares without regard to case. The casts matter because toupper is undefined for negative char
// values.
bool startsWithFolded(const std::string& name, const std::string& prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Missing bytes count as zero and bytes past the fourth are ignored, so an empty value gives 0,
// which viewOf treats as no creator.
uint32_t firstFour(const std::string& bytes) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
    n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << (8 * i);
  return n;
}

}  // namespace

bool dumpTree(platform::Registry& reg, Tree* out, std::string* why, const std::string& root) {
  out->clear();
  // A refused unit returns with nothing to end; once begun, the unit is ended on both outcomes of
  // the walk.
  long rc = reg.beginUnit(false);
  if (rc != platform::kRegOk) {
    *why = "unit refused: error " + std::to_string(rc);
    return false;
  }
  const bool ok = dumpKeys(reg, out, why, root);
  if (ok) {
    reg.commitUnit();
  } else {
    reg.rollbackUnit();
  }
  return ok;
}

#if !defined(_WIN32)
bool dumpHiveFile(const std::string& hivePath, Tree* out, std::string* why) {
  auto hive = platform::makeSqliteHive(hivePath);
  return dumpTree(*hive, out, why);
}
#endif

std::string describe(const Tree& tree) {
  std::ostringstream s;
  for (const auto& [path, values] : tree) {
    s << "[" << path << "]\n";
    for (const auto& [name, v] : values) s << "  " << name << " = " << printable(v) << "\n";
  }
  return s.str();
}

// The first pass finds what is missing, changed or extra within expected keys, the second finds
// keys only actual has. The result is empty exactly when the trees are equal. Values are compared
// by type and bytes, so two that print alike, say both as "type 3, 8 bytes", can still be reported
// as different.
std::string difference(const Tree& expected, const Tree& actual) {
  std::ostringstream s;
  for (const auto& [path, values] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) {
      s << "missing key [" << path << "]\n";
      continue;
    }
    for (const auto& [name, v] : values) {
      auto vit = it->second.find(name);
      if (vit == it->second.end())
        s << "[" << path << "] missing " << name << "\n";
      else if (vit->second != v)
        s << "[" << path << "] " << name << ": " << printable(vit->second) << ", expected "
          << printable(v) << "\n";
    }
    for (const auto& [name, v] : it->second)
      if (!values.count(name))
        s << "[" << path << "] extra " << name << " = " << printable(v) << "\n";
  }
  for (const auto& [path, values] : actual)
    if (!expected.count(path)) s << "extra key [" << path << "]\n";
  return s.str();
}

View viewOf(const Tree& tree) {
  View view;
  const std::string product = kProductKey;
  for (const auto& [path, values] : tree) {
    // The length test comes first: it keeps the index of the separator in range and the name after
    // it non-empty. The separator test drops siblings that merely begin with the product key's
    // text.
    if (path.size() <= product.size() + 1 || path.compare(0, product.size(), product) != 0 ||
        path[product.size()] != '\\')
      continue;
    const std::string name = path.substr(product.size() + 1);
    // Only direct children of the product key count; anything deeper is skipped.
    if (name.find('\\') != std::string::npos) continue;
    if (path == kSettingsKey) {
      view.settings = values;
      continue;
    }
    const bool component = startsWithFolded(name, "Component");
    const bool application = startsWithFolded(name, "Application");
    const bool module = startsWithFolded(name, "UiModule");
    if (!component && !application && !module) continue;
    std::string creator;
    for (const auto& [valueName, v] : values) {
      // Prefix plus length 7 amounts to a whole-name match that ignores case. Bytes 64 63 62 61
      // give 0x61626364, filed under "abcd".
      if (startsWithFolded(valueName, "Creator") && valueName.size() == 7) {
        const uint32_t id = firstFour(v.bytes);
        if (id != 0) creator = creatorText(id);
      }
    }
    // Entries are appended in path order, and comparing two views compares these lists in order,
    // although Entry itself ignores the key name.
    Entry e{name, module ? 1u : (application ? 1u : 0u), values};
    (module ? view.modules : view.conduits)[creator].push_back(std::move(e));
  }
  return view;
}

std::string describe(const View& view) {
  std::ostringstream s;
  auto entries = [&](const char* what, const std::map<std::string, std::vector<Entry>>& m) {
    for (const auto& [creator, list] : m) {
      for (const Entry& e : list) {
        s << what << " " << creator << " [" << e.key << "] kind " << e.kind << "\n";
        for (const auto& [name, v] : e.values) s << "    " << name << " = " << printable(v) << "\n";
      }
    }
  };
  entries("conduit", view.conduits);
  entries("module", view.modules);
  for (const auto& [name, v] : view.settings)
    s << "setting " << name << " = " << printable(v) << "\n";
  return s.str();
}

#if !defined(_WIN32)
std::string integrityProblems(const std::string& hivePath) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is reported as a problem instead of being made. A
  // failed open can still leave a handle, which has to be closed.
  if (sqlite3_open_v2(hivePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string why = std::string("cannot open: ") + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return why;
  }
  sqlite3_busy_timeout(db, 10000);
  std::string problems;
  // Collects the first column of each row, with NULL as empty text. A failed prepare and a failed
  // step both leave rc other than SQLITE_DONE, so one test reports either.
  auto rows = [&](const char* sql, std::vector<std::string>* out) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out->push_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) problems += std::string(sql) + ": " + sqlite3_errmsg(db) + "\n";
  };
  std::vector<std::string> out;
  rows("PRAGMA integrity_check", &out);
  if (!(out.size() == 1 && out[0] == "ok")) {
    for (const std::string& line : out) problems += "integrity_check: " + line + "\n";
  }
  // Row 1 of keys is the root: it is exempt from the parent check and must exist exactly once.
  const struct {
    const char* sql;
    const char* expected;
  } checks[] = {
      {"PRAGMA application_id", "1414941774"},  // "TVLN"
      {"SELECT count(*) FROM vals WHERE key NOT IN (SELECT id FROM keys)", "0"},
      {"SELECT count(*) FROM keys WHERE id > 1 AND parent NOT IN (SELECT id FROM keys)", "0"},
      {"SELECT count(*) FROM keys WHERE id = 1", "1"},
  };
  for (const auto& c : checks) {
    out.clear();
    rows(c.sql, &out);
    // A query that failed has no row here, so it adds a second line beside the error from rows.
    if (out.size() != 1 || out[0] != c.expected)
      problems += std::string(c.sql) + ": " + (out.empty() ? "(no row)" : out[0]) + ", expected " +
                  c.expected + "\n";
  }
  sqlite3_close(db);
  return problems;
}

#endif

// True for folders as well; stat follows symbolic links, so a dangling link counts as absent.
bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating first leaves no tail of longer old contents behind.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tolvane::reliability
