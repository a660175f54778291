// Registry files as Windows's own tools read them: a table of files, one
// feature each, with what each leaves in the registry, by default (a file
// with any bad line is refused whole) and when bad lines are passed over;
// texts in code page 1252 and others; every byte 0x20..0xFF there and back
// in both formats; and a file written by Wine's `reg export`.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "regfile/regfile.h"
#include "regfile/regfile_fixture.h"

namespace tolvane::regfile {
namespace {

using namespace regfile::fixture;

const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n";
// What the snapshot of Software\Tarvenco shows when nothing was imported.
const std::string kNothing = "[Software\\Tarvenco]\n(cannot open)\n";

// A REGEDIT4 file: header, blank line, the key T on line 3, then `body`.
std::string r4(const std::string& body) {
  return "REGEDIT4\r\n\r\n" + kKeyLine + body;
}
// The same as a version 5.00 file in UTF-16.
std::string r5(std::u16string_view body) {
  return widen16(std::u16string(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n") +
                 std::u16string(body));
}
// The snapshot of Software\Tarvenco with key T holding `values`.
std::string tree(const std::string& values) {
  return "[Software\\Tarvenco]\n[Software\\Tarvenco\\T]\n" + values;
}

struct WindowsCase {
  const char* what;
  std::string file;
  int refusedAt;         // 0: the whole file is read; else the line the default refuses
  const char* why;       // a part of that refusal's message
  std::string registry;  // after importing while passing over bad lines
  std::vector<int> passedOver;
  bool refusedWhole = false;  // refused even when passing over bad lines
};

std::vector<WindowsCase> windowsCases() {
  const std::string z = "  c type 1 = z\\x00\n";
  return {
      // Files Windows reads in full.
      {"version 5.00 header in an 8-bit file: bytes as they are",
       "Windows Registry Editor Version 5.00\r\n\r\n" + kKeyLine +
           "\"a\"=\"\x80\"\r\n\"b\"=hex(2):41,00,42,00\r\n",
       0,
       "",
       tree("  a type 1 = \\x80\\x00\n  b type 2 = A\\x00B\\x00\n"),
       {}},
      {"spaces and tabs before the header",
       " \tREGEDIT4\r\n\r\n" + kKeyLine + "\"a\"=\"x\"\r\n",
       0,
       "",
       tree("  a type 1 = x\\x00\n"),
       {}},
      {"REGEDIT4 header in a UTF-16 file: the text types in UTF-16",
       widen16(u"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n\"a\"=\"€\"\r\n"
               u"\"b\"=hex(2):ac,20,00,00\r\n"),
       0,
       "",
       tree("  a type 1 = \\x80\\x00\n  b type 2 = \\x80\\x00\n"),
       {}},
      {"CR-only line ends",
       "REGEDIT4\r\r[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\"a\"=\"x\"\r\"b\"=hex:01,\\\r  "
       "02\r",
       0,
       "",
       tree("  a type 1 = x\\x00\n  b type 3 = \\x01\\x02\n"),
       {}},
      {"mixed line ends; CR CR LF is a blank line",
       r4("\"a\"=\"x\"\r\r\n\"b\"=\"y\"\n\"c\"=\"z\"\r"),
       0,
       "",
       tree("  a type 1 = x\\x00\n  b type 1 = y\\x00\n" + z),
       {}},
      {"a comment after the continuation backslash",
       r4("\"a\"=hex:01,02,\\ ; more\r\n  03\r\n"),
       0,
       "",
       tree("  a type 3 = \\x01\\x02\\x03\n"),
       {}},
      {"blank, space-only and comment lines inside continued hex data",
       r4("\"a\"=hex:01,\\\r\n\r\n \t \r\n; note\r\n  02\r\n\"b\"=\"y\"\r\n"),
       0,
       "",
       tree("  a type 3 = \\x01\\x02\n  b type 1 = y\\x00\n"),
       {}},
      {"the file ending right after a backslash",
       r4("\"b\"=\"y\"\r\n\"a\"=hex:01,02,\\"),
       0,
       "",
       tree("  a type 3 = \\x01\\x02\n  b type 1 = y\\x00\n"),
       {}},
      {"the file ending after a backslash and a line end",
       r4("\"a\"=hex:01,02,\\\r\n\r\n"),
       0,
       "",
       tree("  a type 3 = \\x01\\x02\n"),
       {}},
      {"blanks after dword: and around '='",
       r4("\"a\"=dword:  0000002a\r\n\"b\" = dword:\tFF ; c\r\n"),
       0,
       "",
       tree("  a type 4 = *\\x00\\x00\\x00\n  b type 4 = \\xff\\x00\\x00\\x00\n"),
       {}},
      {"a key path with a trailing backslash",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T\\]\r\n\"a\"=\"x\"\r\n",
       0,
       "",
       tree("  a type 1 = x\\x00\n"),
       {}},
      {"text after the last ']' of a key line",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T] junk\r\n\"a\"=\"x\"\r\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvenco\\T\\k]x] ; y\r\n",
       0,
       "",
       tree("  a type 1 = x\\x00\n[Software\\Tarvenco\\T\\k]x]\n"),
       {}},
      {"hex(2) and hex(7) get their final NUL; hex(1) and empty data do not",
       r4("\"a\"=hex(2):41,42\r\n\"b\"=hex(7):41,00,42\r\n\"c\"=hex(1):41,42\r\n"
          "\"d\"=hex(2):\r\n\"e\"=hex(7):00\r\n"),
       0,
       "",
       tree("  a type 2 = AB\\x00\n  b type 7 = A\\x00B\\x00\n  c type 1 = AB\n  d type 2 = \n"
            "  e type 7 = \\x00\n"),
       {}},
      {"hex(2) and hex(7) of a UTF-16 file get their final NUL",
       r5(u"\"a\"=hex(2):41,00,42,00\r\n\"b\"=hex(7):41,00,00,00,42,00\r\n"),
       0,
       "",
       tree("  a type 2 = AB\\x00\n  b type 7 = A\\x00B\\x00\n"),
       {}},
      {"bytes of one hex digit, blanks before bytes, a last comma",
       r4("\"a\"=hex: 1, 2,\tff,\r\n"),
       0,
       "",
       tree("  a type 3 = \\x01\\x02\\xff\n"),
       {}},
      {"names, texts and key names in code page 1252",
       r5(u"\"a “€”\"=\"–…\"\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T\\‰]\r\n@=\"™\"\r\n"),
       0,
       "",
       tree("  a \\x93\\x80\\x94 type 1 = \\x96\\x85\\x00\n[Software\\Tarvenco\\T\\\\x89]\n"
            "   type 1 = \\x99\\x00\n"),
       {}},

      // Files Windows reads only in part, or not at all.
      {"DWORD: in capitals",
       r4("\"a\"=DWORD:1\r\n\"c\"=\"z\"\r\n"),
       4,
       "bad value data",
       tree(z),
       {4}},
      {"HEX: and Hex(2): in capitals",
       r4("\"a\"=HEX:01\r\n\"b\"=Hex(2):41,00\r\n\"c\"=\"z\"\r\n"),
       4,
       "bad value data",
       tree(z),
       {4, 5}},
      {"hex continued without its comma",
       r4("\"a\"=hex:20\\\r\n  ,63\r\n\"c\"=\"z\"\r\n"),
       4,
       "expected ','",
       tree(z),
       {4, 5}},
      {"a line holding only a backslash",
       r4("\\\r\n\"c\"=\"z\"\r\n"),
       4,
       "unexpected text",
       tree(z),
       {4}},
      {"a blank before a comma",
       r4("\"a\"=hex:01 ,02\r\n\"c\"=\"z\"\r\n"),
       4,
       "expected ','",
       tree(z),
       {4}},
      {"bytes of three digits, long and untidy dwords",
       r4("\"a\"=hex:123\r\n\"b\"=dword:123456789\r\n\"d\"=dword:1 x\r\n\"c\"=\"z\"\r\n"),
       4,
       "more than two hex digits",
       tree(z),
       {4, 5, 6}},
      {"an unterminated string, text after a string",
       r4("\"a\"=\"x\r\n\"b\"=\"y\"junk\r\n\"c\"=\"z\" ; fine\r\n"),
       4,
       "unterminated",
       tree(z),
       {4, 5}},
      {"one malformed line among good ones",
       r4("\"a\"=\"x\"\r\n\"b\"=bogus\r\n\"c\"=\"z\"\r\n"),
       5,
       "bad value data",
       tree("  a type 1 = x\\x00\n" + z),
       {5}},
      {"a bad key line passes over its values too",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\T\r\n\"a\"=\"x\"\r\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvenco\\U]\r\n\"c\"=\"z\"\r\n",
       3,
       "missing ']'",
       "[Software\\Tarvenco]\n[Software\\Tarvenco\\U]\n" + z,
       {3, 4}},
      {"a key outside HKEY_CURRENT_USER passes over its values too",
       "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\T]\r\n\"a\"=\"x\"\r\n" + kKeyLine +
           "\"c\"=\"z\"\r\n",
       2,
       "outside HKEY_CURRENT_USER",
       tree(z),
       {2, 3}},
      {"values before any key and under a deletion",
       "REGEDIT4\r\n\"a\"=\"x\"\r\n[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Gone]\r\n\"b\"="
       "\"y\"\r\n" +
           kKeyLine + "\"c\"=\"z\"\r\n",
       2,
       "before any key",
       tree(z),
       {2, 4}},
      // Windows reads the broken line as more hex data and loses it (and, for a
      // key line, puts the values below it into the key above): here it is read
      // on its own.
      {"a value line that breaks a continuation is read on its own",
       r4("\"a\"=hex:01,\\\r\n\"c\"=\"z\"\r\n"),
       4,
       "(continuation line 5)",
       tree(z),
       {4}},
      {"a key line that breaks a continuation is read on its own",
       r4("\"a\"=hex:01,\\\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\U]\r\n\"c\"=\"z\"\r\n"),
       4,
       "(continuation line 5)",
       "[Software\\Tarvenco]\n[Software\\Tarvenco\\T]\n[Software\\Tarvenco\\U]\n" + z,
       {4}},
      {"characters code page 1252 lacks",
       r5(u"\"a\"=\"ā\"\r\n\"b\"=hex(1):01,01,00,00\r\n\"ā\"=-\r\n\"c\"=\"z\"\r\n"),
       4,
       "character U+0101 has no code in code page 1252",
       tree(z),
       {4, 5, 6}},
      // Where Windows would lose what was written, the line stays refused.
      {"an unknown escape, whose backslash Windows drops",
       r4("\"a\"=\"C:\\temp\"\r\n\"c\"=\"z\"\r\n"),
       4,
       "unknown escape",
       tree(z),
       {4}},
      {"a NUL in a text, where Windows stops reading the file",
       r4("\"a\"=\"x" + std::string(1, '\0') + "y\"\r\n\"c\"=\"z\"\r\n"),
       4,
       "NUL",
       tree(z),
       {4}},
      {"UTF-16 text data of odd length, whose last byte Windows drops",
       r5(u"\"a\"=hex(1):41,00,42\r\n\"c\"=\"z\"\r\n"),
       4,
       "odd length",
       tree(z),
       {4}},
      {"an odd byte after the last line of a UTF-16 file",
       r5(u"\"a\"=\"x\"\r\n") + "A",
       5,
       "odd length",
       tree("  a type 1 = x\\x00\n"),
       {5}},
      {"REGEDIT4 followed by spaces",
       "REGEDIT4  \r\n\r\n" + kKeyLine + "\"a\"=\"x\"\r\n",
       1,
       "bad header",
       kNothing,
       {},
       true},
      {"version 5.00 header followed by a space",
       widen16(u"Windows Registry Editor Version 5.00 \r\n\r\n"
               u"[HKEY_CURRENT_USER\\Software\\Tarvenco\\T]\r\n\"a\"=\"x\"\r\n"),
       1,
       "bad header",
       kNothing,
       {},
       true},
      {"a version 5.00 header alone with half a character after it",
       widen16(u"Windows Registry Editor Version 5.00") + "\r",
       1,
       "half a UTF-16 character",
       kNothing,
       {},
       true},
      {"a blank line before the header",
       "\r\nREGEDIT4\r\n" + kKeyLine + "\"a\"=\"x\"\r\n",
       1,
       "bad header",
       kNothing,
       {},
       true},
      {"a lower-case header",
       "regedit4\r\n" + kKeyLine + "\"a\"=\"x\"\r\n",
       1,
       "bad header",
       kNothing,
       {},
       true},
  };
}

class RegFileWindows : public RegFileTest {
 protected:
  void clear() {
    Problem problem;
    ASSERT_EQ(0, importText("REGEDIT4\r\n[-HKCU\\Software\\Tarvenco]\r\n", &problem))
        << problem.message;
  }
};

TOLVANE_ON_EVERY_REGISTRY(RegFileWindows);

TEST_P(RegFileWindows, FilesAreReadAsWindowsReadsThem) {
  Options skip;
  skip.skipBadLines = true;
  for (const WindowsCase& c : windowsCases()) {
    SCOPED_TRACE(c.what);
    clear();
    Problem problem;
    const int32_t rc = importText(c.file, &problem);
    if (c.refusedAt == 0) {
      EXPECT_EQ(0, rc) << problem.line << ": " << problem.message;
      EXPECT_EQ(c.registry, snapshot(kTop));
    } else {
      EXPECT_EQ(kMalformedFile, rc);
      EXPECT_EQ(c.refusedAt, problem.line) << problem.message;
      EXPECT_NE(std::string::npos, problem.message.find(c.why)) << problem.message;
      EXPECT_EQ(kNothing, snapshot(kTop));
    }

    clear();
    std::vector<Problem> skipped;
    Problem skipProblem;
    const int32_t skipRc = importText(c.file, skip, &skipProblem, &skipped);
    EXPECT_EQ(c.registry, snapshot(kTop));
    if (c.refusedWhole) {
      EXPECT_EQ(kMalformedFile, skipRc);
      EXPECT_EQ(problem.message, skipProblem.message);
      continue;
    }
    EXPECT_EQ(0, skipRc) << skipProblem.line << ": " << skipProblem.message;
    std::vector<int> lines;
    for (const Problem& p : skipped) {
      lines.push_back(p.line);
      EXPECT_FALSE(p.message.empty());
    }
    EXPECT_EQ(c.passedOver, lines);
    // The default's refusal is the first line passed over.
    if (c.refusedAt != 0 && !skipped.empty()) {
      EXPECT_EQ(problem.message, skipped[0].message);
    }
  }
}

TEST_P(RegFileWindows, EveryByteFrom0x20RoundTripsInBothFormats) {
  std::string every;
  for (int b = 0x20; b <= 0xFF; ++b) every += static_cast<char>(b);
  std::string keyName = every;
  keyName.erase(keyName.find('\\'), 1);  // the one byte no key name holds
  const std::string top = std::string(kTop) + "\\B";
  put(top, every, platform::kRegSz, sz(every));
  put(top + "\\" + keyName, "", platform::kRegExpandSz, sz(every));
  put(top, "multi", platform::kRegMultiSz, sz(every + std::string(1, '\0') + every));
  const std::string before = snapshot(kTop);
  for (const Format format : {Format::kRegedit4, Format::kRegedit5}) {
    SCOPED_TRACE(format == Format::kRegedit5 ? "version 5.00" : "REGEDIT4");
    std::string text;
    ASSERT_EQ(0, exportTree(top, format, &text));
    if (format == Format::kRegedit5) {
      // 0x80, 0x81 and 0x82 as Windows has them in code page 1252: U+20AC,
      // U+0081 (a byte 1252 leaves undefined), U+201A; 0x93, 0x94: U+201C,
      // U+201D.
      EXPECT_NE(std::string::npos, text.find(std::string("\xAC\x20\x81\x00\x1A\x20", 6)));
      EXPECT_NE(std::string::npos, text.find(std::string("\x1C\x20\x1D\x20", 4)));
      EXPECT_NE(std::string::npos, text.find(std::string("\xE9\x00\xEA\x00", 4)));
    } else {
      EXPECT_NE(std::string::npos, text.find("\x80\x81\x82"));
    }
    clear();
    Problem problem;
    ASSERT_EQ(0, importText(text, &problem)) << problem.line << ": " << problem.message;
    EXPECT_EQ(before, snapshot(kTop));
  }
}

TEST_P(RegFileWindows, OtherCodePagesBothWays) {
  // Code page 1251: Cyrillic names and texts.
  const std::string file = r5(u"\"List\"=hex(7):10,04,00,00,00,00\r\n\"Привет\"=\"мир\"\r\n\r\n");
  Options cyrillic;
  cyrillic.codePage = 1251;
  Problem problem;
  ASSERT_EQ(0, importText(file, cyrillic, &problem, nullptr)) << problem.message;
  EXPECT_EQ(tree("  List type 7 = \\xc0\\x00\\x00\n  \\xcf\\xf0\\xe8\\xe2\\xe5\\xf2 type 1 = "
                 "\\xec\\xe8\\xf0\\x00\n"),
            snapshot(kTop));
  std::string text;
  ASSERT_EQ(0, exportTree(std::string(kTop) + "\\T", Format::kRegedit5, cyrillic, &text, nullptr));
  EXPECT_EQ(render(file), render(text));
  // In 1252 those bytes are other letters, and the file's are not there.
  ASSERT_EQ(0, exportTree(std::string(kTop) + "\\T", Format::kRegedit5, Options(), &text, nullptr));
  EXPECT_NE(std::string::npos, text.find(std::string("\xCF\x00\xF0\x00", 4)));
  clear();
  EXPECT_EQ(kMalformedFile, importText(file, &problem));
  EXPECT_NE(std::string::npos, problem.message.find("U+0410 has no code in code page 1252"))
      << problem.message;

  // Code page 932: the second byte of a double-byte character may be a
  // backslash, which is no escape and stays as it is; a real backslash is
  // escaped.
  Options japanese;
  japanese.codePage = 932;
  if (!CodePage(932).ok()) GTEST_SKIP() << "the system has no converter for code page 932";
  const std::string kanji = "\x95\x5C";  // U+8868
  ASSERT_EQ(0, importText(r5(u"\"表\"=\"表\\\\\"\r\n"), japanese, &problem, nullptr))
      << problem.message;
  EXPECT_EQ(tree("  \\x95\\\\ type 1 = \\x95\\\\\\\\\\x00\n"), snapshot(kTop));
  ASSERT_EQ(0, exportTree(std::string(kTop) + "\\T", Format::kRegedit4, japanese, &text, nullptr));
  EXPECT_EQ(r4("\"" + kanji + "\"=\"" + kanji + "\\\\\"\r\n\r\n"), text);
  clear();
  ASSERT_EQ(0, importText(text, japanese, &problem, nullptr)) << problem.message;
  EXPECT_EQ(tree("  \\x95\\\\ type 1 = \\x95\\\\\\\\\\x00\n"), snapshot(kTop));

  // A lone lead byte is no character of 932: the text goes to REGEDIT4 as
  // hex(1) bytes, which come back as they were, and stops a version 5.00
  // export, as does such a key name in either format.
  clear();
  put(std::string(kTop) + "\\T", "lone", platform::kRegSz, sz("a\x81"));
  ASSERT_EQ(0, exportTree(std::string(kTop) + "\\T", Format::kRegedit4, japanese, &text, nullptr));
  EXPECT_EQ(r4("\"lone\"=hex(1):61,81,00\r\n\r\n"), text);
  clear();
  ASSERT_EQ(0, importText(text, japanese, &problem, nullptr)) << problem.message;
  EXPECT_EQ(tree("  lone type 1 = a\\x81\\x00\n"), snapshot(kTop));
  text = "untouched";
  EXPECT_EQ(kUnrepresentableText,
            exportTree(std::string(kTop) + "\\T", Format::kRegedit5, japanese, &text, &problem));
  EXPECT_NE(std::string::npos, problem.message.find("\"lone\"")) << problem.message;
  EXPECT_EQ("untouched", text);
  makeKey(std::string(kTop) + "\\T\\k\x81");
  for (const Format format : {Format::kRegedit4, Format::kRegedit5}) {
    EXPECT_EQ(kUnrepresentableText,
              exportTree(std::string(kTop) + "\\T\\k\x81", format, japanese, &text, &problem));
    EXPECT_NE(std::string::npos, problem.message.find("key ")) << problem.message;
  }
}

TEST_P(RegFileWindows, AnUnknownCodePageIsAnErrorOfItsOwn) {
  makeKey(kTop);
  Options bad;
  bad.codePage = 1;
  Problem problem;
  EXPECT_EQ(kUnknownCodePage, importText(r4("\"a\"=\"x\"\r\n"), bad, &problem, nullptr));
  EXPECT_FALSE(parse(r4(""), bad, nullptr, &problem, nullptr));
  EXPECT_EQ(0, problem.line);
  std::string text = "untouched";
  EXPECT_EQ(kUnknownCodePage, exportTree(kTop, Format::kRegedit4, bad, &text, nullptr));
  EXPECT_EQ("untouched", text);
  EXPECT_EQ("[Software\\Tarvenco]\n", snapshot(kTop));
}

TEST_P(RegFileWindows, LineEndsOnRequest) {
  put(kTop, "a", platform::kRegBinary, std::vector<uint8_t>(40, 0xab));
  Options lf;
  lf.lfLineEnds = true;
  std::string text;
  ASSERT_EQ(0, exportTree(kTop, Format::kRegedit4, lf, &text, nullptr));
  EXPECT_EQ(std::string::npos, text.find('\r'));
  EXPECT_EQ(0u, text.find("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Tarvenco]\n\"a\"=hex:ab,"));
  EXPECT_NE(std::string::npos, text.find(",\\\n  ab,"));
  std::string crlf;
  ASSERT_EQ(0, exportTree(kTop, Format::kRegedit4, Options(), &crlf, nullptr));
  std::string stripped = crlf;
  std::erase(stripped, '\r');
  EXPECT_EQ(stripped, text);
}

// Written by Wine 8's `reg export` from a key that `reg import` made: texts
// with characters of code page 1252 beyond Latin-1, a wrapped hex(2), a
// multi-string, a key and a value name of such characters.
TEST_P(RegFileWindows, AFileWrittenByWinesRegExportReadsAndWritesTheSame) {
  const std::string path =
      std::string(TOLVANE_SOURCE_DIR) + "/src/admin/regfile/testdata/wine_reg_export.reg";
  std::ifstream in(path, std::ios::binary);
  if (!in && GetParam() == test::RegistryKind::kNative) GTEST_SKIP() << "cannot read " << path;
  ASSERT_TRUE(in) << path;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Problem problem;
  ASSERT_EQ(0, importText(file, &problem)) << problem.line << ": " << problem.message;
  EXPECT_EQ(
      "[Software\\Tarvenco]\n"
      "[Software\\Tarvenco\\WineExport]\n"
      "   type 1 = default\\x00\n"
      "  Bin type 3 = \\x00\\x01\\xff\n"
      "  Count type 4 = *\\x00\\x00\\x00\n"
      "  Expand type 2 = %APPDATA%\\\\Tarvenco \\x96 \\x80\\x00\n"
      "  Long type 1 = " +
          [] {
            std::string s;
            for (int i = 0; i < 100; ++i) s += "\\xc4";
            return s;
          }() +
          "\\x00\n"
          "  Multi type 7 = one\\x00tw\\x80\\x00\\x00\n"
          "  Path type 1 = C:\\\\Program Files\\\\Tarvenco\\\\\\x00\n"
          "  Q type 11 = \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\n"
          "  Quotes type 1 = \\x80\\x93\\x94\\x96\\x85\\x00\n"
          "[Software\\Tarvenco\\WineExport\\Sub \\x93quoted\\x94 \\x89]\n"
          "  Name \\x99 type 1 = x\\x00\n",
      snapshot(kTop));
  // Written again, it is the same file to the byte.
  std::string text;
  ASSERT_EQ(0, exportTree("Software\\Tarvenco\\WineExport", Format::kRegedit5, &text));
  EXPECT_EQ(render(file), render(text));
}

}  // namespace
}  // namespace tolvane::regfile
