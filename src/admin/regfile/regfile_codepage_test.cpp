// Registry files between a file code page and a registry of another (the
// Linux hive's UTF-8): names, texts, key paths and the text types' hex data
// are converted on the way in; what the registry cannot hold is refused
// with its line.
#include <gtest/gtest.h>

#include "regfile/regfile.h"

namespace tolvane::regfile {
namespace {

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

Options utf8Registry(unsigned fileCodePage = 1252) {
  Options o;
  o.codePage = fileCodePage;
  o.registryCodePage = kHiveCodePage;
  return o;
}

TEST(RegFileCodePages, Regedit4TextsAreConvertedFromTheFilesCodePage) {
  const std::string file =
      "REGEDIT4\r\n[HKCU\\Software\\Caf\xe9]\r\n\"Na\xefve\"=\"\x80\x93\"\r\n"
      "\"E\"=hex(2):63,61,66,e9,00\r\n\"M\"=hex(7):e9,00,00\r\n\"B\"=hex:e9\r\n";
  const struct {
    unsigned codePage;
    std::string key, name, text, expand;
  } cases[] = {
      {1252, "Software\\Caf\xc3\xa9", "Na\xc3\xafve", "\xe2\x82\xac\xe2\x80\x9c", "caf\xc3\xa9"},
      // Code page 1251 has other letters at the same bytes.
      {1251, "Software\\Caf\xd0\xb9", "Na\xd0\xbfve", "\xd0\x82\xe2\x80\x9c", "caf\xd0\xb9"},
  };
  for (const auto& c : cases) {
    std::vector<Operation> ops;
    Problem problem;
    ASSERT_TRUE(parse(file, utf8Registry(c.codePage), &ops, &problem, nullptr))
        << problem.line << ": " << problem.message;
    ASSERT_EQ(5u, ops.size());
    EXPECT_EQ(c.key, ops[0].keyPath);
    EXPECT_EQ(c.name, ops[1].name);
    EXPECT_EQ(bytes(c.text + std::string(1, '\0')), ops[1].data);
    EXPECT_EQ(bytes(c.expand + std::string(1, '\0')), ops[2].data);
    EXPECT_EQ(bytes(std::string_view(c.expand.data() + 3, c.expand.size() - 3)),
              std::vector<uint8_t>(ops[3].data.begin(), ops[3].data.end() - 2))
        << "hex(7): the text before its two NULs";
    EXPECT_EQ(bytes("\xe9"), ops[4].data) << "binary data are bytes, never converted";
  }
  // With the registry in the file's code page, the bytes stay as they are.
  std::vector<Operation> ops;
  ASSERT_TRUE(parse(file, &ops, nullptr));
  EXPECT_EQ("Software\\Caf\xe9", ops[0].keyPath);
  EXPECT_EQ(bytes("\x80\x93" + std::string(1, '\0')), ops[1].data);
}

TEST(RegFileCodePages, WhatTheFilesCodePageLacksIsAnErrorOfItsLine) {
  // A lone 0xE9 is no UTF-8; 0xAA has no character in 1253 (Greek). (Where
  // the two code pages are the same, hex data are the registry's bytes.)
  const struct {
    unsigned codePage;
    std::string file;
    int line;
  } cases[] = {
      {65001, "REGEDIT4\r\n[HKCU\\A]\r\n\"x\"=\"\xe9\"\r\n", 3},
      {1253, "REGEDIT4\r\n[HKCU\\A]\r\n\"x\"=hex(1):41,aa,00\r\n", 3},
      {1253, "REGEDIT4\r\n[HKCU\\A]\r\n\"x\"=hex(2):aa,00\r\n", 3},
  };
  for (const auto& c : cases) {
    Problem problem;
    EXPECT_FALSE(parse(c.file, utf8Registry(c.codePage), nullptr, &problem, nullptr)) << c.file;
    EXPECT_EQ(c.line, problem.line) << problem.message;
  }
}

TEST(RegFileCodePages, Version5TextsBecomeUtf8) {
  // "é" as UTF-16LE: E9 00.
  const std::string header =
      "Windows Registry Editor Version 5.00\r\n[HKCU\\A]\r\n\"x\"=\"\xe9\"\r\n";
  std::string wide = "\xFF\xFE";
  for (const char c : header) {
    wide += c;
    wide += '\0';
  }
  std::vector<Operation> ops;
  Problem problem;
  ASSERT_TRUE(parse(wide, utf8Registry(), &ops, &problem, nullptr)) << problem.message;
  ASSERT_EQ(2u, ops.size());
  EXPECT_EQ(bytes("\xc3\xa9" + std::string(1, '\0')), ops[1].data);
}

}  // namespace
}  // namespace tolvane::regfile
