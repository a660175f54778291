// tolvane watch: a watcher process sees the changes other processes make,
// within a second, in text and as JSON lines, and ends on Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>

#include "tool_fixture.h"

namespace tolvane::tooltest {
namespace {

using Json = nlohmann::json;

// Starts watchers on the test's own hive. watcher() returns once "watching" has come on standard
// error, for up to five seconds, so that the tests make their changes only after the watcher has
// announced itself.
class WatchTest : public ToolTest {
 protected:
  std::unique_ptr<RunningTool> watcher(std::vector<std::string> args) const {
    auto w = std::make_unique<RunningTool>(
        args, std::map<std::string, std::string>{{"TOLVANE_HIVE", hive()}});
    EXPECT_TRUE(w->waitFor("watching", 5000, true)) << w->err();
    return w;
  }
};

TEST_F(WatchTest, SeesAnotherProcessesChangesWithinASecond) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  auto w = watcher({"watch"});

  ok({"conduits", "set", "abcd", "Colour", "--text", "blue"});
  // Each change is awaited before the next is made, so blue and red are reported as two steps.
  EXPECT_TRUE(w->waitFor("\"Colour\"", 1000)) << w->out();
  ok({"conduits", "set", "abcd", "Colour", "--text", "red"});
  EXPECT_TRUE(w->waitFor("REG_SZ \"blue\" -> REG_SZ \"red\"", 1000)) << w->out();
  ok({"conduits", "remove", "abcd"});
  EXPECT_TRUE(w->waitFor("key removed    Software\\Tarvenco\\Quendel\\Component0", 1000))
      << w->out();

  // 128 + 2, the number of SIGINT.
  EXPECT_EQ(130, w->stop(SIGINT));  // as a shell reports Ctrl-C
  // The comparison ends at the first "value removed" line, so the values that went with the key
  // are left out of it.
  EXPECT_EQ(
      "value added    Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  REG_SZ \"blue\"\n"
      "value changed  Software\\Tarvenco\\Quendel\\Component0  \"Colour\"  REG_SZ \"blue\" -> "
      "REG_SZ \"red\"\n"
      "key removed    Software\\Tarvenco\\Quendel\\Component0\n",
      w->out().substr(0, w->out().find("value removed")));
}

TEST_F(WatchTest, JsonLinesAndAKeyOfItsOwn) {
  ok({"conduits", "install", "abcd", "--type", "0"});
  auto w = watcher({"--json", "watch", "HKCU\\Software\\Tarvenco\\Quendel\\Wyncrest Manager"});
  ok({"conduits", "set", "abcd", "Colour", "--text", "blue"});  // elsewhere: not shown
  ok({"settings", "set", "direct-port", "COM3"});
  ASSERT_TRUE(w->waitFor("COM3", 1000)) << w->out();
  // 128 + 15, the number of SIGTERM.
  EXPECT_EQ(143, w->stop(SIGTERM));

  std::vector<Json> lines;
  std::string text = w->out();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // Every line has to parse as a JSON document by itself.
    lines.push_back(Json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  const Json& last = lines.back();
  EXPECT_EQ("value-added", last["change"]);
  EXPECT_EQ("DirectComPort", last["name"]);
  // The hex holds the stored bytes: 43 4f 4d 33 for COM3, then the terminating 00.
  EXPECT_EQ((Json{{"type", "REG_SZ"}, {"data", "COM3"}, {"hex", "434f4d3300"}}), last["new"]);
  // Position 0 means that the path begins with the watched key, written without HKCU. The Colour
  // change under the registration would fail this.
  for (const Json& line : lines) {
    EXPECT_EQ(0u,
              line["path"].get<std::string>().find("Software\\Tarvenco\\Quendel\\Wyncrest Manager"))
        << line;
  }
}

}  // namespace
}  // namespace tolvane::tooltest
