// A fresh, private temporary folder per test, with the hive inside it, and
// shorthands for running the tool on that hive.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tolvane::tooltest {

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The tool on this test's hive (TOLVANE_HIVE), with `env` on top.
  RunResult tool(const std::vector<std::string>& args,
                 std::map<std::string, std::string> env = {}) const;

  // The tool on this test's hive, expected to succeed; its standard output.
  std::string ok(const std::vector<std::string>& args) const;

  // ok(args) with --json, parsed.
  nlohmann::json json(std::vector<std::string> args) const;

  // A path inside the test's folder.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  const std::string& hive() const { return hive_; }

  // The entry {"name", "type", "data", "hex"} of the value called `name` in
  // the "values" of a show document; null when it is not listed.
  static nlohmann::json shownValue(const nlohmann::json& show, const std::string& name);

  static void writeFile(const std::string& path, const std::string& bytes);
  static std::string readFile(const std::string& path);

 private:
  std::string dir_;
  std::string hive_;
};

}  // namespace tolvane::tooltest
