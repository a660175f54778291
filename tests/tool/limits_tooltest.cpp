// What the tool does with values and registrations at the edge of what the
// library can read: refused calls leave the hive exactly as it was (an
// export before and after), full lists refuse installs, and a registration
// whose creator cannot be named is listed by its key without stopping the
// listing. Nothing the tool prints carries a raw control character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Puts oversized, surplus and oddly named registrations in front of the tool and checks its exit
// status, its messages and the state of the hive. The fixture's helpers build registry file text
// and import it, which gets records into the hive that the install commands would refuse, and
// export the product's tree for comparison before and after a call. The free functions below pick
// a line out of a listing and look for raw control characters. Tests that need the default
// configuration run restore themselves; the others start without it.
class LimitsTest : public ToolTest {
 protected:
  std::string exported() const { return ok({"hive", "export", "Software\\Tarvenco", "-"}); }
  // Takes the body of a registry file without its header line. A failing status is accepted only
  // when the error output begins with the check's own summary, so a file that could not be read
  // still fails the test.
  void import(const std::string& body) const {
    writeFile(path("in.reg"), "REGEDIT4\n\n" + body);
    // Imported whole; what the check finds in it is these tests' subject.
    const RunResult r = tool({"hive", "import", path("in.reg")});
    EXPECT_TRUE(r.status == 0 || r.err.rfind("hive import: the configuration now has ", 0) == 0)
        << r.err;
  }
  // The section header for a key below the product key, ending in a newline so that value lines
  // can follow directly.
  static std::string key(const std::string& subkey) {
    return "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\" + subkey + "]\n";
  }
  // "r000", "r001", ... as the dword of their four characters.
  static std::string creatorDword(char first, int n) {
    // Room for the letter, three digits and the terminator, so n must stay within 0 to 999. For
    // 'r' and 7 the text is "r007" and the result 72303037, first character in the highest byte.
    char text[8];
    std::snprintf(text, sizeof text, "%c%03d", first, n);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", text[0], text[1], text[2], text[3]);
    return hex;
  }
};

// The first line of `text` that begins with `start`; empty when none.
std::string lineStartingWith(const std::string& text, const std::string& start) {
  for (size_t at = 0; at < text.size();) {
    // The last line may lack a newline: find() then returns npos and min() brings it back to the
    // end of the text.
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
    at = end + 1;
  }
  // Callers search the result for a column, so a missing row fails their check without a separate
  // test.
  return {};
}

bool hasRawControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte such as 0xE9 is negative and would count as below 0x20 without
    // the cast. Newlines are allowed because they end the lines of a listing; tabs are not.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7F;
  });
}

TEST_F(LimitsTest, RefusedCallsLeaveTheHiveAsItWas) {
  ok({"restore"});
  const std::string before = exported();
  // Well over the 512 bytes that the library can read back.
  const std::string tooLong(600, 'a');
  // The installs would write several values for one record, so a refusal must come before the
  // first of them or leave half a registration behind. The trace below reads four elements, so
  // every entry needs at least four.
  const std::vector<std::vector<std::string>> refused = {
      {"conduits", "set", "cost", "Arguments", "--text", tooLong},  // sorts before "Creator"
      {"conduits", "set", "cost", "Zebra", "--text", tooLong},      // sorts after it
      {"conduits", "set", "cldr", "Creator", "--text", "x"},
      {"conduits", "set", "cldr", "Creator", "--dword", "0x00616263"},
      {"modules", "set", "cldr", "Directory", "--text", tooLong},
      {"settings", "set", "notifier", "1", tooLong},
      {"conduits", "install", "abcd", "--type", "0", "--title", tooLong},
      {"conduits", "install", "abcd", "--type", "0", "--module", tooLong},
      {"modules", "install", "abcd", "--module", tooLong},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " " + args[3]);
    const RunResult r = tool(args);
    EXPECT_EQ(1, r.status);
    EXPECT_NE("", r.err);
    // Compared after each call, not once at the end, so that a change is reported with the
    // arguments that caused it.
    EXPECT_EQ(before, exported());
  }
  // The numbers of conduits and modules in the default configuration; the tests below that add one
  // record to it count from these.
  EXPECT_EQ(7u, json({"conduits"}).size());
  EXPECT_EQ(4u, json({"modules"}).size());
}

TEST_F(LimitsTest, FullListsRefuseInstallsAndChangeNothing) {
  std::string body;
  // Fills the numbers 0 to 99 of both kinds. The different first letters give every record its own
  // creator, and none of them is "new1", so the installs below can be refused only for the full
  // list.
  for (int i = 0; i < 100; ++i) {
    body += key("Component" + std::to_string(i)) + "\"Creator\"=dword:" + creatorDword('r', i) +
            "\n\n" + key("UiModule" + std::to_string(i)) +
            "\"Creator\"=dword:" + creatorDword('m', i) + "\n\n";
  }
  import(body);
  const std::string before = exported();

  RunResult r = tool({"conduits", "install", "new1", "--type", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "new1: the list already holds 100 registrations, the most the library can list; remove one "
      "first (TVERR_INDEX_RANGE, -1001)\n",
      r.err);
  r = tool({"modules", "install", "new1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "new1: the list already holds 100 desktop modules, the most the library can list; remove "
      "one first (TVERR_INDEX_RANGE, -1001)\n",
      r.err);
  EXPECT_EQ(before, exported());
  EXPECT_EQ(100u, json({"conduits"}).size());
  EXPECT_EQ(100u, json({"modules"}).size());
}

// Each "Creator" that the exports cannot name, under a conduit key and a
// module key beside the default configuration.
TEST_F(LimitsTest, ARecordWhoseCreatorCannotBeNamedIsListedByItsKey) {
  // creatorValue is written into the registry file as it stands, and hex is how the tool then
  // shows it. The string "x" has a single character, which lands in the lowest byte as 0x00000078
  // with zeros above it.
  struct Case {
    const char* creatorValue;
    const char* hex;
    const char* reason;
    bool jsonNull;  // no four-character text at all
  } const cases[] = {
      {"\"x\"", "0x00000078", "has a zero byte", true},
      {"dword:00616263", "0x00616263", "has a zero byte", true},
      {"dword:0a0b0c0d", "0x0a0b0c0d", "has a control character", false},
      {"dword:616263e9", "0x616263e9",
       "is not the number of its four characters (a byte of 0x80 or above)", false},
  };
  ok({"restore"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creatorValue);
    import(key("Component9") + "\"Creator\"=" + c.creatorValue + "\n\"Conduit\"=\"odd.dll\"\n\n" +
           key("UiModule9") + "\"Creator\"=" + c.creatorValue + "\n\"Module\"=\"odd.exe\"\n");

    RunResult r = tool({"conduits"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("conduits: 1 registration cannot be named by its creator: Component9 "
                          "(creator ") +
                  c.hex + " " + c.reason + "); see tolvane check\n",
              r.err);
    // One line more than the eight records that the JSON form returns below: the seven defaults
    // and the odd one.
    EXPECT_EQ(9, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    // The number stands in the first column in place of the creator's text, which is how the row
    // is found.
    const std::string row = lineStartingWith(r.out, c.hex);
    EXPECT_NE(std::string::npos, row.find("  component  ")) << r.out;
    EXPECT_NE(std::string::npos, row.find("  Component9  ")) << r.out;
    EXPECT_NE(std::string::npos, row.find("  odd.dll")) << r.out;
    EXPECT_FALSE(hasRawControl(r.out + r.err));

    r = tool({"conduits", "--json"});
    EXPECT_EQ(1, r.status);
    const Json list = Json::parse(r.out);
    ASSERT_EQ(8u, list.size());
    const auto odd = std::find_if(list.begin(), list.end(),
                                  [](const Json& e) { return e["key"] == "Component9"; });
    // Must hold before the iterator is dereferenced.
    ASSERT_NE(list.end(), odd);
    EXPECT_EQ(c.hex, (*odd)["creatorId"]);
    EXPECT_EQ("odd.dll", (*odd)["conduit"]);
    // With a zero byte there is no four-character text and creator is null; a control character or
    // a high byte still gives a string. creatorId carries the number in each case.
    EXPECT_EQ(c.jsonNull, (*odd)["creator"].is_null());

    r = tool({"modules"});
    EXPECT_EQ(1, r.status);
    // Again one line more than the records: four default modules and the odd one.
    EXPECT_EQ(6, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    EXPECT_NE(std::string::npos, lineStartingWith(r.out, c.hex).find("  odd.exe")) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("UiModule9 (creator " + std::string(c.hex)));
  }
}

TEST_F(LimitsTest, ControlCharactersAreEscapedAndJsonKeepsEveryByte) {
  // The title has an escape character, valid in UTF-8 but not fit for a terminal; the conduit has
  // bytes 0xE9 that are not valid UTF-8. The two are treated differently in JSON.
  ok({"conduits", "install", "abcd", "--type", "0", "--title", "a\x1b[31mb", "--conduit",
      "\xe9t\xe9.dll"});
  const std::string listing = ok({"conduits"});
  EXPECT_NE(std::string::npos, listing.find("a\\x1b[31mb")) << listing;
  EXPECT_FALSE(hasRawControl(listing));
  // The escaped form is printed for a single value too, not just in listings.
  EXPECT_EQ("a\\x1b[31mb\n", ok({"conduits", "get", "abcd", "Name", "--text"}));
  EXPECT_FALSE(hasRawControl(ok({"conduits", "show", "abcd"})));

  const Json entry = json({"conduits"}).at(0);
  EXPECT_EQ("a\x1b[31mb", entry["title"]);
  EXPECT_EQ("\xef\xbf\xbdt\xef\xbf\xbd.dll", entry["conduit"]);  // U+FFFD for each bad byte
  // The replacement characters lose the original bytes, so these are given in full as hexadecimal:
  // e9 74 e9, then ".dll". The title survives JSON unchanged and therefore has no such member.
  EXPECT_EQ("e974e92e646c6c", entry["conduitBytes"]);
  EXPECT_FALSE(entry.contains("titleBytes"));
}

}  // namespace
}  // namespace tolvane::tooltest
