// The temporary hive fixture.
#include "tool_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvane::tooltest {

// Gives each test a folder of its own from mkdtemp and points every tool run at a hive path inside
// it through TOLVANE_HIVE. SetUp only forms that path; it creates neither the hive file nor its
// folder. tool() is the base of the runners: ok() adds the expectations of status 0 and an empty
// standard error, and json() parses what ok() returns. TearDown deletes the folder with whatever
// the test left in it.
void ToolTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane-tool-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(templ.data()));
  dir_ = templ;
  hive_ = dir_ + "/hive/hkcu.sqlite";
}

void ToolTest::TearDown() {
  std::error_code ec;
  // A test may have taken rights away from the folder, and remove_all needs them to list and
  // delete its entries.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(dir_, ec);
}

RunResult ToolTest::tool(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env) const {
  // emplace leaves an entry already in `env` alone, so a test can name another hive.
  env.emplace("TOLVANE_HIVE", hive_);
  return runTool(args, env);
}

std::string ToolTest::ok(const std::vector<std::string>& args) const {
  RunResult r = tool(args);
  std::string cmd;
  for (const auto& a : args) cmd += " " + a;
  EXPECT_EQ(0, r.status) << "tolvane" << cmd << "\nstderr: " << r.err;
  EXPECT_EQ("", r.err) << "tolvane" << cmd;
  return r.out;
}

nlohmann::json ToolTest::json(std::vector<std::string> args) const {
  args.push_back("--json");
  const std::string out = ok(args);
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << e.what() << "\n" << out;
    return nullptr;
  }
}

nlohmann::json ToolTest::shownValue(const nlohmann::json& show, const std::string& name) {
  for (const auto& v : show["values"]) {
    if (v["name"] == name) return v;
  }
  return nullptr;
}

void ToolTest::writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ToolTest::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tolvane::tooltest
