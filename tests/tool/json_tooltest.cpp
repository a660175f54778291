// The JSON of every command that has --json, checked against the schema
// file docs/tool.schema.json; and the validator itself, which must refuse
// what the schema does not allow.
#include <gtest/gtest.h>

#include <csignal>

#include "json_schema.h"
#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

class JsonShapeTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"restore"});
    // A text that is not UTF-8 (as a program may store it; a registry file
    // brings UTF-8), a value of another type, and a module whose creator
    // has a zero byte (listed by its number).
    const std::string file = path("odd.reg");
    writeFile(file,
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Component0]\r\n"
              "\"Name\"=\"caf\xe9\"\r\n\"Blob\"=hex:00,01\r\n"
              "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\UiModule9]\r\n"
              "\"Creator\"=dword:00000078\r\n");
    EXPECT_EQ(1, tool({"hive", "import", file}).status) << "the check finds the module";
    ok({"conduits", "set", "cldr", "Name", "--text", "caf\xe9", "--force"});
  }

  // The document printed by `args` (exit status `status`), valid against
  // the definition `name`.
  void expectValid(const Args& args, const std::string& name, int status = 0) {
    RunResult r = tool(args);
    std::string cmd;
    for (const auto& a : args) cmd += " " + a;
    ASSERT_EQ(status, r.status) << cmd << "\n" << r.err;
    Json doc;
    ASSERT_NO_THROW(doc = Json::parse(r.out)) << cmd << "\n" << r.out;
    for (const std::string& e : schemaErrors(toolSchema(), name, doc)) {
      ADD_FAILURE() << cmd << ": " << e;
    }
  }
};

TEST_F(JsonShapeTest, EveryCommandPrintsItsDocumentedShape) {
  ok({"conduits", "remove", "note"});
  ok({"key", "set", "Software\\T", "M", "--multi", "a", "b"});
  ok({"key", "set", "Software\\T", "Q", "--qword", "0xffffffffffffffff"});
  const struct {
    Args args;
    const char* shape;
    int status;
  } cases[] = {
      {{"--json", "conduits"}, "conduits", 0},
      {{"--json", "conduits", "list"}, "conduits", 0},
      {{"--json", "conduits", "show", "cldr"}, "conduitShow", 0},
      {{"--json", "conduits", "show", "cost"}, "conduitShow", 0},
      // The unnamed module makes the listing fail after printing it.
      {{"--json", "modules"}, "modules", 1},
      {{"--json", "modules", "list"}, "modules", 1},
      {{"--json", "modules", "show", "cldr"}, "moduleShow", 0},
      {{"--json", "settings"}, "settings", 0},
      {{"--json", "check"}, "check", 1},
      {{"--json", "diff", "current", "defaults"}, "diff", 1},
      {{"--json", "diff", "defaults", "defaults"}, "diff", 0},
      // Dry runs that would change something exit 1, as diff does.
      {{"--json", "restore", "--reset", "--dry-run"}, "diff", 1},
      // odd.reg would put back the UTF-8 name that the set replaced.
      {{"--json", "hive", "import", "--dry-run", path("odd.reg")}, "diff", 1},
      {{"--json", "history"}, "history", 0},
      {{"--json", "key", "list", "Software\\Tarvenco\\Quendel\\Component0"}, "keyList", 0},
      {{"--json", "key", "get", "Software\\Tarvenco\\Quendel\\Component0", "Name"}, "keyValue", 0},
      {{"--json", "key", "get", "Software\\T", "M"}, "keyValue", 0},
      {{"--json", "key", "get", "Software\\T", "Q"}, "keyValue", 0},
      {{"--json", "undo", "--dry-run"}, "diff", 1},
      {{"--json", "hive", "check"}, "hiveCheck", 0},
      // Commands that only change something: their line as a document.
      {{"--json", "conduits", "install", "wxyz", "--type", "0"}, "message", 0},
      {{"--json", "conduits", "set", "wxyz", "Colour", "--text", "red"}, "message", 0},
      {{"--json", "conduits", "unset", "wxyz", "Colour"}, "message", 0},
      {{"--json", "conduits", "remove", "wxyz"}, "message", 0},
      {{"--json", "undo"}, "undo", 0},
      {{"--json", "restore"}, "restore", 0},
      {{"--json", "restore", "--reset"}, "restore", 0},
      {{"--json", "hive", "import", path("odd.reg")}, "message", 0},
      {{"--json", "hive", "export", "Software", path("out.reg")}, "message", 0},
      {{"--json", "hive", "backup", path("copy.sqlite")}, "message", 0},
      {{"--json", "hive", "restore", path("copy.sqlite")}, "message", 0},
      {{"--json", "settings", "set", "pc-id", "7"}, "message", 0},
  };
  for (const auto& c : cases) expectValid(c.args, c.shape, c.status);
}

TEST_F(JsonShapeTest, WatchLinesAndErrorsHaveTheirShapes) {
  RunningTool w({"--json", "watch"}, {{"TOLVANE_HIVE", hive()}});
  ASSERT_TRUE(w.waitFor("watching", 5000, true)) << w.err();
  ok({"conduits", "set", "cldr", "Name", "--text", "new"});
  ok({"conduits", "remove", "cnts"});
  ASSERT_TRUE(w.waitFor("key-removed", 1000)) << w.out();
  EXPECT_EQ(130, w.stop(SIGINT));
  size_t lines = 0;
  const std::string& out = w.out();
  for (size_t at = 0; at < out.size(); ++lines) {
    const size_t end = out.find('\n', at);
    const Json line = Json::parse(out.substr(at, end - at));
    for (const std::string& e : schemaErrors(toolSchema(), "change", line)) ADD_FAILURE() << e;
    at = end + 1;
  }
  EXPECT_GE(lines, 3u);
  // The old name was not UTF-8: its exact bytes come along.
  EXPECT_NE(std::string::npos, out.find("\"dataBytes\":\"636166e9\"")) << out;

  for (const Args& args :
       {Args{"--json", "conduits", "show", "zzzz"}, Args{"--json", "conduits", "frob"},
        Args{"--json", "diff", path("none"), "current"}}) {
    const RunResult r = tool(args);
    EXPECT_NE(0, r.status);
    EXPECT_EQ("", r.out);
    Json doc;
    ASSERT_NO_THROW(doc = Json::parse(r.err)) << r.err;
    for (const std::string& e : schemaErrors(toolSchema(), "error", doc)) ADD_FAILURE() << e;
    EXPECT_EQ(r.status, doc["error"]["status"]);
  }
  const Json refused = Json::parse(tool({"--json", "conduits", "show", "zzzz"}).err);
  EXPECT_EQ((Json{{"error",
                   {{"message", "zzzz: creator is not registered (TVERR_BAD_CREATOR, -1012)"},
                    {"status", 1},
                    {"code", -1012},
                    {"name", "TVERR_BAD_CREATOR"}}}}),
            refused);
}

Json with(Json doc, const Json& members) {
  doc.update(members);
  return doc;
}

// The validator finds each kind of fault, so that a pass means something.
TEST(JsonSchemaTest, RefusesWhatTheSchemaDoesNotAllow) {
  const Json row = {{"creator", "cldr"},     {"kind", "module"},        {"key", "UiModule0"},
                    {"path", "Software\\X"}, {"module", "calview.dll"}, {"directory", nullptr},
                    {"file", nullptr}};
  EXPECT_TRUE(schemaErrors(toolSchema(), "moduleRow", row).empty());
  const struct {
    const char* what;
    Json doc;
  } faults[] = {
      {"a number for the kind", with(row, {{"kind", 1}})},
      {"another kind", with(row, {{"kind", "component"}})},
      {"a member too many", with(row, {{"Module", "x"}})},
      {"a missing member",
       [&] {
         Json d = row;
         d.erase("path");
         return d;
       }()},
      {"a bad creator number", with(row, {{"creatorId", "0x12"}})},
  };
  for (const auto& f : faults) {
    EXPECT_FALSE(schemaErrors(toolSchema(), "moduleRow", f.doc).empty()) << f.what;
  }
  EXPECT_FALSE(schemaErrors(toolSchema(), "diff", Json{{"equal", true}}).empty());
  EXPECT_FALSE(schemaErrors(toolSchema(), "change",
                            Json{{"change", "value-added"},
                                 {"key", "K"},
                                 {"path", "K"},
                                 {"name", "N"},
                                 {"old", nullptr},
                                 {"new", {{"type", "REG_SZ"}, {"data", "x"}, {"hex", "7"}}}})
                   .empty());
}

}  // namespace
}  // namespace tolvane::tooltest
