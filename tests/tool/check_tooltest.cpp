// tolvane check: each kind of problem, in a hive broken with hive import on
// top of the default configuration, is found as one line naming its key and
// exits 1, without changing the hive; the default configuration itself
// reports nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Breaks a hive in one known way at a time and checks that the tool's check command reports just
// that problem. Each row of kBroken supplies a registry file body built with key(), which the
// parameterized test imports on top of the defaults or an empty hive and then checks as text and
// as JSON. The import has to come after the restore, and the export used for comparison after the
// import, so that a difference can only come from check. Two further tests cover configurations
// without findings and a file that is no database.
std::string key(const std::string& subkey) {
  return "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\" + subkey + "]\n";
}

// 101 Component keys of distinct creators: one of them lies past the list.
std::string oneHundredAndOneRegistrations() {
  std::string body;
  for (int i = 0; i <= 100; ++i) {
    char creator[16];
    // Three ASCII digits of i follow the byte 0x72, so every creator is distinct and has no zero
    // byte: i = 7 gives 72303037 and i = 100 gives 72313030. A repeated creator or a zero byte
    // would be a finding of another kind.
    std::snprintf(creator, sizeof creator, "72%02x%02x%02x", '0' + i / 100, '0' + i / 10 % 10,
                  '0' + i % 10);
    body += key("Component" + std::to_string(i)) + "\"Creator\"=dword:" + creator + "\n\n";
  }
  return body;
}

// The body leaves out the REGEDIT4 header, which the test adds. The phrase must appear in the
// output of the import as well as of check, while the kind is compared only in the JSON.
struct BrokenHive {
  const char* name;
  bool defaults;     // the default configuration first
  std::string body;  // then this registry file's body
  const char* key;   // the key the one finding names; null: any key
  const char* kind;
  const char* phrase;  // a part of the line
};

// The byte counts in the phrases include the text's terminating zero, so 600 characters are
// reported as 601 bytes. A text "x" read as a number is 0x78 followed by zero bytes, hence creator
// 0x00000078. PastTheList goes without the defaults, whose own registrations would push more than
// one key past the 100.
const BrokenHive kBroken[] = {
    {"PastTheList", false, oneHundredAndOneRegistrations(), nullptr, "past-the-list",
     "lies past the 100 the library lists"},
    {"CreatorBehindALongValue", true,
     key("Component7") + "\"Arguments\"=\"" + std::string(600, 'a') +
         "\"\n\"Creator\"=dword:61626364\n",
     "Component7", "hidden-creator", "comes after the value \"Arguments\" (601 bytes)"},
    {"NoCreator", true, key("ComponentOld") + "\"Conduit\"=\"x.dll\"\n", "ComponentOld",
     "no-creator", "holds no \"Creator\""},
    {"CreatorZero", true, key("UiModule7") + "\"Creator\"=dword:00000000\n", "UiModule7",
     "no-creator", "its \"Creator\" is 0"},
    {"TextCreator", true, key("Component7") + "\"Creator\"=\"x\"\n", "Component7",
     "zero-byte-creator", "creator 0x00000078 has a zero byte"},
    {"ZeroByteModuleCreator", true, key("UiModule7") + "\"Creator\"=dword:00616263\n", "UiModule7",
     "zero-byte-creator", "creator 0x00616263 has a zero byte"},
    {"ControlCharacterCreator", true, key("Component7") + "\"Creator\"=dword:0a0b0c0d\n",
     "Component7", "unnameable-creator", "cannot be shown or typed"},
    {"SecondKeyOfACreator", true, key("Application5") + "\"Creator\"=dword:636f7374\n",
     "Application0", "duplicate-creator", "the library uses Application5"},
    {"LongSetting", true, key("Wyncrest Manager") + "\"Zlong\"=\"" + std::string(600, 'b') + "\"\n",
     "Wyncrest Manager", "unreadable-value", "\"Zlong\" (601 bytes)"},
    {"LongValueName", true, key("Core") + "\"" + std::string(300, 'N') + "\"=dword:00000001\n",
     "Core", "unreadable-value", "a name of 300 characters"},
    {"LongValueAfterTheCreator", true,
     key("Component0") + "\"Zebra\"=\"" + std::string(513, 'z') + "\"\n", "Component0",
     "unreadable-value", "\"Zebra\" (514 bytes)"},
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const BrokenHive& c, std::ostream* os) {
  *os << c.name;
}

class CheckTest : public ToolTest, public ::testing::WithParamInterface<BrokenHive> {
 protected:
  std::string exported() const { return ok({"hive", "export", "Software\\Tarvenco", "-"}); }
};

TEST_P(CheckTest, FindsTheProblemAsOneLineAndChangesNothing) {
  const BrokenHive& c = GetParam();
  if (c.defaults) ok({"restore"});
  writeFile(path("broken.reg"), "REGEDIT4\n\n" + c.body);
  // The import itself reports what it broke.
  const RunResult imported = tool({"hive", "import", path("broken.reg")});
  // The import exits 1 for the problem it reports, yet its content is in the hive: the check below
  // depends on that.
  EXPECT_EQ(1, imported.status) << imported.err;
  EXPECT_NE(std::string::npos, imported.out.find(c.phrase)) << imported.out;
  const std::string before = exported();

  const RunResult r = tool({"check"});
  EXPECT_EQ(1, r.status);
  // One newline means one finding. The summary goes to the error stream, so it does not count
  // here.
  EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
  if (c.key) {
    EXPECT_EQ(0u, r.out.rfind(std::string(c.key) + ": ", 0)) << r.out;
  }
  EXPECT_NE(std::string::npos, r.out.find(c.phrase)) << r.out;
  // rfind with position 0 is a test for a prefix, so the rest of the line is left open.
  EXPECT_EQ(0u, r.err.rfind("check: 1 problem in the configuration of ", 0)) << r.err;

  const RunResult j = tool({"check", "--json"});
  EXPECT_EQ(1, j.status);
  const Json problems = Json::parse(j.out)["problems"];
  ASSERT_EQ(1u, problems.size()) << j.out;
  // The problem's type is "problem"; "key" is the key's name, "path" its path.
  EXPECT_EQ(c.kind, problems[0]["problem"]);
  EXPECT_EQ(0u, problems[0]["path"].get<std::string>().rfind("Software\\Tarvenco\\Quendel\\", 0));
  if (c.key) {
    EXPECT_EQ(c.key, problems[0]["key"]);
    EXPECT_EQ("Software\\Tarvenco\\Quendel\\" + std::string(c.key), problems[0]["path"]);
  }
  EXPECT_NE("", problems[0]["message"]);
  EXPECT_NE("", problems[0]["advice"]);

  EXPECT_EQ(before, exported());
}

// GoogleTest accepts only letters, digits and underscores in these names, so a new row's name must
// have no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Tool, CheckTest, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, CheckOfTheDefaultConfigurationAndOfNoHiveFindsNothing) {
  // This first check must run before the restore, while there is still no hive file to find.
  EXPECT_EQ(
      "ok: every registration, desktop module and setting is seen and read whole by the "
      "library\n",
      ok({"check"}));
  EXPECT_FALSE(std::ifstream(hive()).good()) << "check made a hive";
  ok({"restore"});
  EXPECT_EQ(
      "ok: every registration, desktop module and setting is seen and read whole by the "
      "library\n",
      ok({"check"}));
  EXPECT_EQ(Json::array(), json({"check"})["problems"]);
}

TEST_F(ToolTest, CheckOfADamagedHiveNamesTheFileAndLeavesIt) {
  ok({"restore"});
  const std::string garbage(8192, 'g');
  writeFile(hive(), garbage);
  const RunResult r = tool({"check"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.rfind("the hive is damaged: " + hive() + ": ", 0)) << r.err;
  EXPECT_EQ(garbage, readFile(hive()));
}

}  // namespace
}  // namespace tolvane::tooltest
