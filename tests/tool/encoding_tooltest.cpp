// One text encoding: the hive holds UTF-8 as typed; registry files carry it
// in their own code page; texts that are not UTF-8 print escaped, are found
// by check and converted by hive convert; columns count characters.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

constexpr char kCafe[] = "caf\xc3\xa9";  // "café" in UTF-8
constexpr char kOld[] = "caf\xe9";       // in code page 1252

class EncodingTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ok({"restore"});
  }
  std::string exported(const std::string& key, const std::string& format = "4") const {
    return ok({"hive", "export", key, "-", "--format", format});
  }
};

TEST_F(EncodingTest, ATypedTextIsStoredAsUtf8AndWrittenInTheFilesCodePage) {
  ok({"conduits", "set", "cldr", "Colour", "--text", kCafe});
  EXPECT_EQ("636166c3a900",
            json({"key", "get", "Software\\Tarvenco\\Quendel\\Component0", "Colour"})["hex"]);
  const std::string key = "Software\\Tarvenco\\Quendel\\Component0";
  EXPECT_NE(std::string::npos, exported(key).find("\"Colour\"=\"caf\xe9\"\r\n"))
      << "REGEDIT4 is code page 1252";
  EXPECT_NE(std::string::npos, exported(key, "5").find(std::string("\"\0c\0a\0f\0\xe9\0\"\0", 12)))
      << "version 5 is UTF-16: U+00E9";
  EXPECT_NE(std::string::npos,
            ok({"hive", "export", key, "-", "--codepage", "65001"}).find(std::string("\"") + kCafe))
      << "or UTF-8 when asked";
  // And back: both files give the same UTF-8 bytes.
  for (const std::string format : {"4", "5"}) {
    const std::string file = path("c" + format + ".reg");
    ok({"hive", "export", key, file, "--format", format});
    ok({"conduits", "unset", "cldr", "Colour"});
    ok({"hive", "import", file});
    EXPECT_EQ(std::string(kCafe) + "\n", ok({"conduits", "get", "cldr", "Colour", "--text"}));
  }
  // A character 1252 lacks cannot go into a REGEDIT4 file in 1252.
  ok({"conduits", "set", "cldr", "Colour", "--text", "\xe2\x82\xac\xe2\x86\x92"});  // €→
  const RunResult r = tool({"hive", "export", key, "-"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot carry (a version 5.00 file can)")) << r.err;
}

TEST_F(EncodingTest, TextsThatAreNotUtf8PrintEscapedAndColumnsCountCharacters) {
  ok({"conduits", "set", "cldr", "Name", "--text", kCafe});
  // A text that is not UTF-8 (a terminal in another encoding) is refused;
  // --force stores its bytes, as a program may.
  const RunResult refused = tool({"conduits", "set", "cnts", "Name", "--text", kOld});
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ(
      "cnts Name: the text is not UTF-8, the hive's encoding (is the terminal set to "
      "UTF-8?); --force writes its bytes anyway\n",
      refused.err);
  ok({"conduits", "set", "cnts", "Name", "--text", kOld, "--force"});
  EXPECT_EQ("caf\\xe9\n", ok({"conduits", "get", "cnts", "Name", "--text"}));
  const std::string listing = ok({"conduits"});
  EXPECT_NE(std::string::npos, listing.find("cntcond.dll   caf\\xe9\n")) << listing;
  EXPECT_EQ(std::string::npos, listing.find('\xe9')) << "never sent raw";
  // The rows line up in terminal columns, padded to the twelve of
  // "taskcond.dll" and two blanks.
  const struct {
    const char* conduit;
    size_t columns;
  } widths[] = {
      {"\xc3\xa9\xc3\xa9\xc3\xa9.dll", 7},  // "ééé.dll": one column each
      {"e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81"
       ".dll",
       7},                                  // "e" + combining acute: one
      {"\xe6\x97\xa5\xe6\x9c\xac.dll", 8},  // two wide CJK characters
      {"\xef\xbc\xa1\xef\xbc\xa2.dll", 8},  // full-width "AB"
  };
  for (const auto& w : widths) {
    SCOPED_TRACE(w.conduit);
    ok({"conduits", "set", "cldr", "Conduit", "--text", w.conduit});
    const std::string table = ok({"conduits"});
    EXPECT_NE(std::string::npos,
              table.find(w.conduit + std::string(14 - w.columns, ' ') + std::string(kCafe) + "\n"))
        << table;
    EXPECT_NE(std::string::npos, table.find("CONDUIT       TITLE")) << table;
  }
  // C1 controls go escaped too.
  ok({"conduits", "set", "task", "Name", "--text",
      "a\xc2\x9b"
      "b"});
  EXPECT_EQ("a\\xc2\\x9bb\n", ok({"conduits", "get", "task", "Name", "--text"}));
  // JSON carries the text as Unicode, and the exact bytes.
  const Json j = json({"key", "get", "Software\\Tarvenco\\Quendel\\Component1", "Name"});
  EXPECT_EQ("636166e900", j["hex"]);
  EXPECT_EQ("636166e9", j["dataBytes"]);
}

TEST_F(EncodingTest, CheckFindsAnOldHiveAndConvertMakesItUtf8Once) {
  ok({"conduits", "set", "cnts", "Name", "--text", kOld, "--force"});
  EXPECT_EQ(1, tool({"key", "set", "Software\\Other", "Na\xefve", "--multi", "plain"}).status);
  ok({"key", "set", "Software\\Other", "Na\xefve", "--multi", "\x93q\x94", "plain", "--force"});
  RunResult r = tool({"check"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.out.find("Component1: the text of \"Name\" not UTF-8, the hive's encoding"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("tolvane hive convert --from 1252")) << r.out;

  r = tool({"hive", "convert", "--from", "1252", "--dry-run"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("REG_SZ \"caf\\xe9\" -> REG_SZ \"" + std::string(kCafe)))
      << r.out;
  ok({"hive", "convert", "--from", "1252"});
  EXPECT_EQ(std::string(kCafe) + "\n", ok({"conduits", "get", "cnts", "Name", "--text"}));
  EXPECT_EQ("\xe2\x80\x9cq\xe2\x80\x9d\nplain\n",
            ok({"key", "get", "Software\\Other", "Na\xc3\xafve"}));
  ok({"check"});
  EXPECT_EQ("UTF-8\n", ok({"key", "get", "Software\\Tarvenco\\Tolvane", "TextEncoding"}));
  const std::string after = exported("Software");
  EXPECT_EQ("nothing to convert: every text is UTF-8 already\n",
            ok({"hive", "convert", "--from", "1252"}));
  EXPECT_EQ(after, exported("Software")) << "UTF-8 texts are never converted again";
  ok({"undo"});
  EXPECT_EQ(std::string("caf\\xe9\n"), ok({"conduits", "get", "cnts", "Name", "--text"}));
}

}  // namespace
}  // namespace tolvane::tooltest
