// Registry files on every registry kind: round trips in both formats with
// awkward names and data, the exact text written, deletions, a hand-written
// REGEDIT4 fixture, the string types as bytes in REGEDIT4 and as UTF-16 in
// version 5.00 files, malformed files refused with their line and nothing
// changed, rollback on storage failures, and arbitrary bytes parsed safely.
#include "regfile/regfile.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/registry_env.h"
#include "regfile/regfile_fixture.h"

namespace tolvane::regfile {
namespace {

using namespace regfile::fixture;
using Kind = Operation::Kind;

// The round trips' tree, and a neighbour no operation on it may touch (both
// inside the tree the tests on the real registry clear).
constexpr char kTree[] = "Software\\Tarvenco\\Tree";
constexpr char kNeighbour[] = "Software\\Tarvenco\\Neighbour";

// Runs once per registry kind, which GetParam() names. buildAwkwardTree() fills the registry
// through put and makeKey, and roundTrip() takes that tree through export, deletion and import.
// WrittenTextFollowsTheFormatRules builds the same tree and looks for its exact lines. A value
// added to the tree is therefore covered by both round trips at once, but its written form is
// pinned down only when a matching line is added to that test.
class RegFile : public RegFileTest {
 protected:
  // A tree under Software\Tarvenco with names and data chosen to trip a
  // careless reader or writer.
  void buildAwkwardTree() {
    const std::string top = kTree;
    const std::string a = top + "\\Key With Spaces";
    put(top, "", platform::kRegSz, sz("default text"));
    put(top, "Plain", platform::kRegSz, sz("simple"));
    put(top, "Empty text", platform::kRegSz, sz(""));
    put(top, "quote\"in\"name", platform::kRegSz, sz("text with \"quotes\""));
    put(top, "back\\slash\\", platform::kRegSz, sz("C:\\Program Files\\Tarvenco\\"));
    // The next entries are names and texts made of the format's own marks. A reader that splits at
    // the first '=' would cut this name to "x", and one that looks for brackets or semicolons
    // without tracking quotes would take the data for a key line or a comment.
    put(top, "x=y", platform::kRegSz, sz("a=b"));
    put(top, "]", platform::kRegSz, sz("[HKEY_CURRENT_USER\\Not\\A\\Key]"));
    put(top, "[", platform::kRegSz, sz("]"));
    // Must stay distinct from the unnamed value put first: that one is written as @= without
    // quotes, this one as "@"= with them. If the quotes were dropped, the two would merge on
    // import.
    put(top, "@", platform::kRegSz, sz("a value literally named @"));
    put(top, ";not a comment", platform::kRegSz, sz("; nor this"));
    // The quoted text "-" is data, while a bare - after the '=' deletes the value, so the quotes
    // alone decide between keeping and deleting.
    put(top, "-", platform::kRegSz, sz("-"));
    put(top, "=", platform::kRegSz, sz("="));
    put(top, " spaced ", platform::kRegSz, sz("  leading and trailing  "));
    put(top, "tab\there", platform::kRegSz, sz("tab\tthere"));
    put(top, "line\nbreak", platform::kRegSz, sz("no break"));
    put(top, "carriage\rreturn\r", platform::kRegSz, sz("none"));
    put(top, "\x80\xe9\xff high", platform::kRegSz, sz("caf\xe9 \x80\x81\xfe\xff"));
    put(top, "MiXeD CaSe", platform::kRegDword, {0x2a, 0, 0, 0});
    put(top, "Dword max", platform::kRegDword, {0xff, 0xff, 0xff, 0xff});
    // The dword: form holds exactly four bytes. A dword value of another length, here 3, 5 and 0
    // bytes, has to go out as hex(4): or its length would be lost.
    put(top, "Dword short", platform::kRegDword, {1, 2, 3});
    put(top, "Dword long", platform::kRegDword, {1, 2, 3, 4, 5});
    put(top, "Dword empty", platform::kRegDword, {});
    // Windows' 8-bit registry functions supply a missing NUL of a text
    // value themselves (through their UTF-16 conversion): such bytes are
    // kept exactly only where the registry is ours.
    const bool ownRegistry = GetParam() != test::RegistryKind::kNative;
    if (ownRegistry) put(top, "Sz without NUL", platform::kRegSz, bytes("no terminator"));
    // A quoted text comes back as its characters plus one final NUL. Data with a NUL inside, with
    // two at the end or with none cannot be told apart in that form and need hex(1): to survive.
    put(top, "Sz embedded NUL", platform::kRegSz, {'a', 0, 'b', 0});
    put(top, "Sz two NULs", platform::kRegSz, {'a', 0, 0});
    put(top, "Sz CRLF", platform::kRegSz, sz("line one\r\nline two"));
    put(top, "Sz LF", platform::kRegSz, sz("a\nb"));
    put(top, "Sz zero bytes", platform::kRegSz, {});
    put(top, "Sz high bytes and NULs", platform::kRegSz, {0xff, 0, 0x80, 0xe9, 0, 0});
    // Holds each of the 256 byte values once, in order. In version 5.00 files the string types
    // pass through UTF-16, so the round trip holds only if each byte has its own code unit and
    // comes back from it, including bytes that code page 1252 leaves undefined.
    std::vector<uint8_t> every(256);
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
    put(top, "Sz every byte", platform::kRegSz, every);
    put(top, "Binary", platform::kRegBinary, {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff});
    put(top, "Binary empty", platform::kRegBinary, {});
    put(top, "None", platform::kRegNone, {0xde, 0xad});
    put(top, "None empty", platform::kRegNone, {});
    put(top, "Expand", platform::kRegExpandSz, sz("%USERPROFILE%\\Tarvenco"));
    put(top, "Multi", platform::kRegMultiSz, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0});
    if (ownRegistry) put(top, "Expand odd high", platform::kRegExpandSz, {0xff, 0x80, 0x81, 0});
    put(top, "Expand empty", platform::kRegExpandSz, {});
    put(top, "Multi high", platform::kRegMultiSz, {0xe9, 0xff, 0, 0x80, 0xfe, 0, 0});
    // hex(7) and hex(2) data get a final NUL on import when they lack one,
    // so these end in one.
    std::vector<uint8_t> everyNul = every;
    everyNul.push_back(0);
    put(top, "Multi every byte", platform::kRegMultiSz, everyNul);
    put(top, "Qword", platform::kRegQword, {1, 2, 3, 4, 5, 6, 7, 8});
    put(top, "Big endian", platform::kRegDwordBigEndian, {0, 0, 0, 1});
    put(top, "Link", platform::kRegLink, {'x', 0});
    put(top, "Odd type", 0x12345678u, {0x55});
    // The largest 32-bit type number with no data: the type has to be read and written as
    // unsigned, and the value must still be created although nothing follows the colon.
    put(top, "Type max", 0xffffffffu, {});
    std::vector<uint8_t> big(1000);
    // The step of 7 shares no factor with 256, so the bytes (3, 10, 17, ...) go through all 256
    // values before repeating. A thousand bytes also force the hex data over many continuation
    // lines.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
    put(top, "Long binary", platform::kRegBinary, big);
    std::vector<uint8_t> bigNul = big;
    // big ends in 999 * 7 + 3 = 6996, which is 0x54 as a byte, so without this NUL the import
    // would add one and the snapshots would differ.
    bigNul.push_back(0);
    put(top, "Long expand", platform::kRegExpandSz, bigNul);
    put(top, std::string(300, 'n'), platform::kRegBinary, big);  // a long name wraps at once
    // The longest value name the parser takes; the malformed files include one of 16384 characters
    // that is refused.
    put(top, std::string(16383, 'v'), platform::kRegDword, {7, 0, 0, 0});
    put(a, "value", platform::kRegSz, sz("in a key with spaces"));
    makeKey(top + "\\Empty key");
    makeKey(top + "\\quote\"key");
    // Key lines have no quoting, so the key ends at the last ']' of the line and not at the first:
    // this one is written as ...\back]bracket]].
    makeKey(top + "\\back]bracket]");
    makeKey(top + "\\[open");
    makeKey(top + "\\eq=ual");
    makeKey(top + "\\;semi");
    // The dash marks a deletion only directly after the '['. Here it follows a backslash further
    // along the path, so the line must still create the key.
    makeKey(top + "\\-dash");
    makeKey(top + "\\ lead");
    makeKey(top + "\\trail ");
    makeKey(top + "\\@");
    makeKey(top + "\\hi \x80\xe9\xff");
    makeKey(top + "\\MiXeD\\CaSe\\Path");
    // The longest key name; under Wine the ANSI functions refuse whole paths
    // longer than about 260 characters, so a shorter one there.
    makeKey(top + "\\" + std::string(GetParam() == test::RegistryKind::kNative ? 230 : 255, 'k'));
    std::string deep = top + "\\Deep";
    // Makes forty nested levels, L0 to L39, with one value at the bottom, so the export must walk
    // down through keys that hold no values. Their key lines grow well past 80 columns, which is
    // allowed because key lines are not wrapped.
    for (int i = 0; i < 40; ++i) deep += "\\L" + std::to_string(i);
    put(deep, "bottom", platform::kRegDword, {1, 0, 0, 0});
    // A neighbour that no operation on the tree may touch.
    put(kNeighbour, "keep", platform::kRegSz, sz("me"));
  }

  // Exports the awkward tree in the given format, deletes it with a small REGEDIT4 file whatever
  // that format is, imports the text and compares snapshots. The snapshot is taken without a path,
  // so it also covers the neighbour key. The import is then repeated over the existing tree, and a
  // second export must give the same text, which shows that the order and form of the output
  // depend only on the registry's contents.
  void roundTrip(Format format) {
    buildAwkwardTree();
    const std::string before = snapshot();
    std::string text;
    ASSERT_EQ(0, exportTree(kTree, format, &text));

    // Away with the tree, then back from the text.
    Problem problem;
    // The deletion goes through importText as well, so this step also tests removing a large, deep
    // subtree by one key line.
    ASSERT_EQ(0, importText("REGEDIT4\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree]\r\n",
                            &problem))
        << problem.line << ": " << problem.message;
    EXPECT_FALSE(keyExists(kTree));
    // The neighbour shares the parent key with the tree, so its survival shows that the deletion
    // stopped at the named key.
    EXPECT_TRUE(keyExists(kNeighbour));
    ASSERT_EQ(0, importText(text, &problem)) << problem.line << ": " << problem.message;
    EXPECT_EQ(before, snapshot());

    // Importing over the same tree changes nothing, and the text is stable.
    ASSERT_EQ(0, importText(text, &problem)) << problem.line << ": " << problem.message;
    EXPECT_EQ(before, snapshot());
    std::string again;
    ASSERT_EQ(0, exportTree(kTree, format, &again));
    EXPECT_EQ(text, again);
  }
};

TOLVANE_ON_EVERY_REGISTRY(RegFile);

TEST_P(RegFile, RoundTripRegedit4KeepsEveryKeyNameTypeAndByte) {
  roundTrip(Format::kRegedit4);
}

TEST_P(RegFile, RoundTripVersion5KeepsEveryKeyNameTypeAndByte) {
  roundTrip(Format::kRegedit5);
}

// Checks the text in two passes: first each line against the general rules on line ends, width and
// indents, then chosen entries against their exact form. The exportTree call without a format
// writes REGEDIT4, as the header check below confirms.
TEST_P(RegFile, WrittenTextFollowsTheFormatRules) {
  buildAwkwardTree();
  std::string text;
  ASSERT_EQ(0, exportTree(kTree, &text));
  // CRLF only, lines at most 80 columns, hex continuations indented by two.
  size_t start = 0;
  int lines = 0;
  bool continuation = false;
  // Each step consumes one line and its CRLF, so the loop ends exactly when the text finishes with
  // CRLF; a last line without one stops the test at the assertion.
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(std::string::npos, end) << "text does not end in CRLF";
    const std::string line = text.substr(start, end - start);
    // The line was cut at the first CR LF pair, so what this can still find is a lone CR or LF,
    // such as an unescaped line break from a value name.
    EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << render(line);
    // Recognises lines that carry one of the very long names by a run of ten letters. The hex
    // lines that continue such a value do not contain the name, so they are still held to 80
    // columns.
    const bool longName = line.find("nnnnnnnnnn") != std::string::npos ||
                          line.find("vvvvvvvvvv") != std::string::npos ||
                          line.find("kkkkkkkkkk") != std::string::npos;
    // Key lines are never wrapped; value lines are, unless a long name alone
    // is in the way.
    if (!longName && line.substr(0, 1) != "[") {
      EXPECT_LE(line.size(), 80u) << render(line);
    }
    // Uses the flag left by the previous line, so it must be tested before the flag is set again
    // for the line that follows.
    if (continuation) {
      EXPECT_EQ("  ", line.substr(0, 2)) << render(line);
    }
    // Only hex data end a line in '\\' (quoted texts end in '"', keys in ']').
    continuation = !line.empty() && line.back() == '\\';
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 60);
  EXPECT_EQ(0u, text.find("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree]\r\n"));
  // The CRLF on both sides makes this match whole lines only, so a prefix or a longer line does
  // not pass. An argument that itself ends in CRLF also demands an empty line after it, as the
  // check of the empty key does. Data long enough to wrap would have to be given with its
  // continuation breaks.
  auto has = [&](const std::string& line) {
    EXPECT_NE(std::string::npos, text.find("\r\n" + line + "\r\n")) << render(line);
  };
  has("@=\"default text\"");
  has("\"quote\\\"in\\\"name\"=\"text with \\\"quotes\\\"\"");
  has("\"back\\\\slash\\\\\"=\"C:\\\\Program Files\\\\Tarvenco\\\\\"");
  has("\"@\"=\"a value literally named @\"");
  // Names have no hex form, so line breaks in them are escaped as \n and \r. Text data with a CRLF
  // goes out as hex(1): instead, as the "Sz CRLF" line further down shows.
  has("\"line\\nbreak\"=\"no break\"");
  has("\"carriage\\rreturn\\r\"=\"none\"");
  has("\"\x80\xe9\xff high\"=\"caf\xe9 \x80\x81\xfe\xff\"");
  has("\"MiXeD CaSe\"=dword:0000002a");
  has("\"Dword max\"=dword:ffffffff");
  has("\"Dword short\"=hex(4):01,02,03");
  has("\"Dword empty\"=hex(4):");
  if (GetParam() != test::RegistryKind::kNative)
    has("\"Sz without NUL\"=hex(1):6e,6f,20,74,65,72,6d,69,6e,61,74,6f,72");
  has("\"Sz embedded NUL\"=hex(1):61,00,62,00");
  has("\"Sz CRLF\"=hex(1):6c,69,6e,65,20,6f,6e,65,0d,0a,6c,69,6e,65,20,74,77,6f,00");
  has("\"Sz zero bytes\"=hex(1):");
  has("\"Empty text\"=\"\"");
  has("\"Binary\"=hex:00,01,7f,80,fe,ff");
  has("\"Binary empty\"=hex:");
  // Type 0 needs its number in parentheses; a bare hex: means binary, type 3.
  has("\"None\"=hex(0):de,ad");
  has("\"Multi\"=hex(7):6f,6e,65,00,74,77,6f,00,00");
  // The number in the parentheses is itself hexadecimal: type 11 is written as b, and the odd type
  // 0x12345678 as its eight digits.
  has("\"Qword\"=hex(b):01,02,03,04,05,06,07,08");
  has("\"Odd type\"=hex(12345678):55");
  has("\"Type max\"=hex(ffffffff):");
  has("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\Empty key]\r\n");
  has("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\back]bracket]]");
  // Parents first, subkeys in enumeration order (case-insensitive).
  const size_t mixed = text.find("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\MiXeD]");
  // The closing bracket in these searches keeps a parent's key line from matching the lines of its
  // children, which start with the same path.
  const size_t mixedCase = text.find("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\MiXeD\\CaSe]");
  const size_t mixedPath =
      text.find("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\MiXeD\\CaSe\\Path]");
  const size_t quoteKey = text.find("[HKEY_CURRENT_USER\\Software\\Tarvenco\\Tree\\quote\"key]");
  ASSERT_NE(std::string::npos, mixed);
  EXPECT_LT(mixed, mixedCase);
  EXPECT_LT(mixedCase, mixedPath);
  EXPECT_LT(mixedPath, quoteKey);
  EXPECT_EQ(std::string::npos, text.find("Neighbour"));
}

TEST_P(RegFile, ExactTextOfASmallTreeInBothFormats) {
  const std::string top = kTop;
  put(top, "", platform::kRegSz, sz("root"));
  put(top, "Count", platform::kRegDword, {0x2a, 0, 0, 0});
  makeKey(top + "\\Empty");
  put(top + "\\Sub", "Multi", platform::kRegMultiSz, {'a', 0, 'b', 0, 0});
  // Put after "Multi" but expected before it in the text: values are written in name order, not in
  // the order they were set.
  put(top + "\\Sub", "Bin", platform::kRegBinary, {0x00, 0x01, 0xff});
  std::vector<uint8_t> run(30);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i);
  put(top + "\\Sub", "Run", platform::kRegBinary, run);
  // The wrap follows from the 80 columns. "Run"=hex: takes 10, each byte with its comma 3, so 23
  // bytes reach 10 + 69 = 79 and the backslash fills column 80. The remaining 7 of the 30 bytes,
  // 17 to 1d, go to the next line after two spaces.
  const std::string expected =
      "REGEDIT4\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco]\r\n"
      "@=\"root\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Empty]\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Sub]\r\n"
      "\"Bin\"=hex:00,01,ff\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00\r\n"
      "\"Run\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
      "  17,18,19,1a,1b,1c,1d\r\n"
      "\r\n";
  std::string text;
  // The key is asked for in another case than it was created in, and the text must still show the
  // stored spelling.
  ASSERT_EQ(0, exportTree("software\\TARVENCO", Format::kRegedit4, &text));
  EXPECT_EQ(render(expected), render(text));

  std::string wide;
  ASSERT_EQ(0, exportTree(kTop, Format::kRegedit5, &wide));
  // The same, but the multi-string's bytes as UTF-16 code units.
  std::string expected5 = expected;
  // Replaces the 8 characters of REGEDIT4, leaving the line break after them.
  expected5.replace(0, 8, "Windows Registry Editor Version 5.00");
  // Only the string types change between the formats. The multi-string's 5 bytes become 5 code
  // units and so 10 bytes, while the binary values keep theirs, and with them the place where
  // "Run" wraps.
  const std::string multi4 = "\"Multi\"=hex(7):61,00,62,00,00\r\n";
  // Without this check a changed fixture would make find return npos, and replace would throw
  // instead of failing with a clear message.
  ASSERT_NE(std::string::npos, expected5.find(multi4));
  expected5.replace(expected5.find(multi4), multi4.size(),
                    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n");
  EXPECT_EQ(render(widen(expected5)), render(wide));

  // Just the empty key; and the whole of HKCU.
  ASSERT_EQ(0, exportTree(top + "\\empty", &text));
  // The exported key is written with its full path from HKEY_CURRENT_USER and in its stored case,
  // although the request said "empty". A key without values is still followed by a blank line.
  EXPECT_EQ("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\Empty]\r\n\r\n", text);
  if (GetParam() == test::RegistryKind::kNative) return;  // not the user's whole HKCU
  ASSERT_EQ(0, exportTree("", &text));
  EXPECT_EQ(0u, text.find("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]\r\n"));
  EXPECT_NE(std::string::npos, text.find("\r\n[HKEY_CURRENT_USER\\Software]\r\n"));
  // Skips the first 12 characters, the 8 of REGEDIT4 and two CRLFs, because in the export of the
  // whole root this subtree comes after other key lines.
  EXPECT_NE(std::string::npos, text.find(expected.substr(12)));
}

// Export must look up the path as given: doubled, leading and trailing backslashes are not tidied
// away but fail like a missing key, and so does a component of 256 characters. The caller's string
// is written only on success, so its old contents must survive each failure.
TEST_P(RegFile, ExportOfAMissingOrMalformedKeyIsAnError) {
  makeKey(kTop);
  std::string text = "untouched";
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree("Software\\Missing", &text));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree("Software\\Tarvenco\\Missing\\Deeper", &text));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree("Software\\\\Tarvenco", &text));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree("Software\\Tarvenco\\", &text));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree("\\Software", &text));
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, exportTree(std::string(256, 'k'), &text));
  EXPECT_EQ("untouched", text);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, exportTree(kTop, nullptr));
}

// Value names can escape a line break, but key lines have no escapes, so such a key cannot be
// written at all. One bad subkey makes the whole export fail instead of being left out, and the
// result is the same when the bad key is the one asked for.
TEST_P(RegFile, AKeyNameWithALineBreakCannotBeExported) {
  if (GetParam() == test::RegistryKind::kNative) GTEST_SKIP() << "keeps the real registry tidy";
  makeKey(std::string(kTop) + "\\line\nbreak");
  makeKey(std::string(kTop) + "\\cr\r");
  std::string text = "untouched";
  EXPECT_EQ(kUnrepresentableKey, exportTree(kTop, &text));
  EXPECT_EQ(kUnrepresentableKey, exportTree(std::string(kTop) + "\\LINE\nBREAK", &text));
  EXPECT_EQ(kUnrepresentableKey, exportTree(std::string(kTop) + "\\cr\r", &text));
  EXPECT_EQ("untouched", text);
  // Nor can an import name them.
  Problem problem;
  EXPECT_EQ(kMalformedFile,
            importText("REGEDIT4\r\n[HKCU\\Software\\Tarvenco\\cr\r]\r\n", &problem));
  EXPECT_EQ(2, problem.line);
}

// Covers deletion of a subtree several levels deep, of single values and of things that are not
// there. The last kind must succeed without effect, and in particular must not create the missing
// key's parents on the way.
TEST_P(RegFile, DeletionsOfKeysAndValues) {
  const std::string top = kTop;
  put(top, "keep", platform::kRegSz, sz("k"));
  put(top, "Drop", platform::kRegSz, sz("d"));
  put(top, "", platform::kRegSz, sz("unnamed"));
  put(top + "\\Gone\\A\\B", "x", platform::kRegDword, {1, 0, 0, 0});
  makeKey(top + "\\Gone\\A\\C");
  makeKey(top + "\\Gone\\D");
  put(top + "\\Stay", "y", platform::kRegDword, {2, 0, 0, 0});
  put(top + "\\GoneToo", "z", platform::kRegDword, {3, 0, 0, 0});
  const std::string file =
      "REGEDIT4\n"
      "\n"
      "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\gone]\n"  // whole subtree, any case
      "[-HKCU\\Software\\Tarvenco\\GoneToo]\n"
      "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Never\\There]\n"  // absent: nothing
      "[HKEY_CURRENT_USER\\Software\\Tarvenco]\n"
      "\"DROP\"=-\n"
      "@=-\n"
      "\"absent\"=-\n";
  Problem problem;
  ASSERT_EQ(0, importText(file, &problem)) << problem.line << ": " << problem.message;
  // "DROP"=- removed "Drop" because names compare without regard to case, and @=- removed the
  // unnamed value. "Stay" shows that siblings of the deleted keys are left alone.
  const std::string expected =
      "[Software\\Tarvenco]\n"
      "  keep type 1 = k\\x00\n"
      "[Software\\Tarvenco\\Stay]\n"
      "  y type 4 = \\x02\\x00\\x00\\x00\n";
  EXPECT_EQ(expected, snapshot(top));
  EXPECT_FALSE(keyExists(top + "\\Never"));
}

TEST_P(RegFile, AHandWrittenRegedit4FileParsesToExactlyItsEntries) {
  // Written by hand from the format rules, with LF and CRLF line ends,
  // comments, blank lines, HKCU, hex digits in either case and continuations.
  const std::string file =
      "REGEDIT4\r\n"
      "; exported by hand\r\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel]\r\n"
      "@=\"Quendel sync\"\r\n"
      "\"Version\"=dword:00000002\r\n"
      "\"Short\"=dword:FF\n"
      "\"Path\"=\"C:\\\\Quendel\\\\\\\"data\\\"\"\n"
      "  \"Indented\" = \"x\"   ; trailing comment\n"
      "\"Bytes\"=hex:01,02,\\\n"
      "    03,\\\n"
      "\t04\n"
      "\"Expand\"=hex(2):25,00\n"
      "\"Nothing\"=hex(0):\n"
      "\"Q\"=hex(B):ff,ff,ff,ff,ff,ff,ff,7f\n"
      "\"Old\"=-\n"
      "\n"
      "[-HKCU\\Software\\Tarvenco\\Obsolete]\n"
      "[HKCU\\Software\\Tarvenco\\Quendel\\Conduits\\Component0]\n"
      "\"Name\"=\"caf\xe9\"\n";
  std::vector<Operation> ops;
  Problem problem;
  ASSERT_TRUE(parse(file, &ops, &problem)) << problem.line << ": " << problem.message;
  auto key = [](Kind kind, int line, std::string path) {
    Operation op;
    op.kind = kind;
    op.line = line;
    op.keyPath = std::move(path);
    return op;
  };
  // Leaves keyPath empty on purpose: a value operation does not name its key but belongs to the
  // nearest key operation before it in the list. The order of the list is therefore part of its
  // meaning.
  auto set = [](int line, std::string name, uint32_t type, std::vector<uint8_t> data) {
    Operation op;
    op.kind = Kind::kSetValue;
    op.line = line;
    op.name = std::move(name);
    op.type = type;
    op.data = std::move(data);
    return op;
  };
  Operation drop;
  drop.kind = Kind::kDeleteValue;
  drop.line = 16;
  drop.name = "Old";
  const std::vector<Operation> expected = {
      key(Kind::kCreateKey, 4, "Software\\Tarvenco\\Quendel"),
      set(5, "", 1, sz("Quendel sync")),
      set(6, "Version", 4, {2, 0, 0, 0}),
      set(7, "Short", 4, {0xff, 0, 0, 0}),
      set(8, "Path", 1, sz("C:\\Quendel\\\"data\"")),
      set(9, "Indented", 1, sz("x")),
      set(10, "Bytes", 3, {1, 2, 3, 4}),
      set(13, "Expand", 2, {0x25, 0}),
      set(14, "Nothing", 0, {}),
      set(15, "Q", 11, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
      drop,
      key(Kind::kDeleteTree, 18, "Software\\Tarvenco\\Obsolete"),
      key(Kind::kCreateKey, 19, "Software\\Tarvenco\\Quendel\\Conduits\\Component0"),
      set(20, "Name", 1, sz("caf\xe9")),
  };
  // Stops here on a wrong count, since the loop below indexes both lists by the same number.
  ASSERT_EQ(expected.size(), ops.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].kind, ops[i].kind) << i;
    EXPECT_EQ(expected[i].line, ops[i].line) << i;
    EXPECT_EQ(expected[i].keyPath, ops[i].keyPath) << i;
    EXPECT_EQ(expected[i].name, ops[i].name) << i;
    EXPECT_EQ(expected[i].type, ops[i].type) << i;
    EXPECT_EQ(expected[i].data, ops[i].data) << i;
  }
  // The loop names the field that differs; this comparison also brings in the operation's own
  // equality, on which the version 5.00 check further down relies.
  EXPECT_TRUE(ops == expected);

  // Applied, it gives exactly these keys and values.
  put("Software\\Tarvenco\\Obsolete\\Sub", "x", platform::kRegDword, {1, 0, 0, 0});
  // Gives the file's two deletions something to remove: "Old"=- must hit this "old", and the
  // obsolete key has a subkey that must go with it. Neither may appear in the snapshot below.
  put("Software\\Tarvenco\\Quendel", "old", platform::kRegDword, {1, 0, 0, 0});
  ASSERT_EQ(0, importText(file, &problem)) << problem.line << ": " << problem.message;
  // The unnamed value shows as an empty name, hence the three spaces before its type. "Conduits"
  // has no line of its own in the file; it exists because creating Component0 creates the missing
  // parents.
  const std::string registry =
      "[Software\\Tarvenco]\n"
      "[Software\\Tarvenco\\Quendel]\n"
      "   type 1 = Quendel sync\\x00\n"
      "  Bytes type 3 = \\x01\\x02\\x03\\x04\n"
      "  Expand type 2 = %\\x00\n"
      "  Indented type 1 = x\\x00\n"
      "  Nothing type 0 = \n"
      "  Path type 1 = C:\\\\Quendel\\\\\"data\"\\x00\n"
      "  Q type 11 = \\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x7f\n"
      "  Short type 4 = \\xff\\x00\\x00\\x00\n"
      "  Version type 4 = \\x02\\x00\\x00\\x00\n"
      "[Software\\Tarvenco\\Quendel\\Conduits]\n"
      "[Software\\Tarvenco\\Quendel\\Conduits\\Component0]\n"
      "  Name type 1 = caf\\xe9\\x00\n";
  EXPECT_EQ(registry, snapshot(kTop));

  // The same text as a version 5.00 file reads the same, except the
  // expand string: there its two bytes are the one code unit '%', which
  // gets its final NUL.
  std::string wideFile = file;
  wideFile.replace(0, 8, "Windows Registry Editor Version 5.00");
  std::vector<Operation> wideOps;
  ASSERT_TRUE(parse(widen(wideFile), &wideOps, &problem)) << problem.line << problem.message;
  std::vector<Operation> expected5 = expected;
  // The index 7 is fixed by the order of the expected list above; this check stops the test if an
  // entry is added or moved before it.
  ASSERT_EQ("Expand", expected5[7].name);
  expected5[7].data = {0x25, 0};
  EXPECT_TRUE(wideOps == expected5);
}

// One key as registry editors write it, in each format. The string types'
// hex data are the registry's bytes in REGEDIT4 and UTF-16LE in version 5.00
// (where the line wrap splits a code unit, as regedit's does); every other
// type's are bytes in both.
constexpr char kEditorKey[] = "Software\\Tarvenco\\Editor";

// One format with the text that both import and export must agree on for the key kEditorKey.
struct EditorFile {
  Format format;
  std::string text;  // 8-bit; a version 5.00 file is widen(text)
};

// Both texts describe the same registry contents, listed in kEditorRegistry. In the second, each
// byte of a string type becomes one little-endian code unit through code page 1252: e9 turns into
// e9,00, but 80 is the euro sign U+20AC and turns into ac,20. "Expand" shows the wrap: 16 columns
// of name and type plus 21 bytes at 3 columns make 79, and the backslash is the 80th. As 21 is
// odd, the code unit 74,00 is cut in half there.
std::vector<EditorFile> editorFiles() {
  return {
      {Format::kRegedit4,
       "REGEDIT4\r\n"
       "\r\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Editor]\r\n"
       "\"Bin\"=hex:01,00,ff\r\n"
       "\"Dword as hex\"=hex(4):01,00,00\r\n"
       "\"Expand\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,73,79,73,74,65,6d,33,32,\\\r\n"
       "  5c,71,75,65,6e,64,65,6c,2e,65,78,65,00\r\n"
       "\"High\"=hex(7):63,61,66,e9,00,ff,80,00,00\r\n"
       "\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\r\n"
       "\"Name\"=\"caf\xe9\"\r\n"
       "\"None\"=hex(0):61,00,62\r\n"
       "\"Text\"=hex(1):61,00,62,00\r\n"
       "\"Unterminated\"=hex(1):6e,6f,20,4e,55,4c\r\n"
       "\r\n"},
      {Format::kRegedit5,
       "Windows Registry Editor Version 5.00\r\n"
       "\r\n"
       "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Editor]\r\n"
       "\"Bin\"=hex:01,00,ff\r\n"
       "\"Dword as hex\"=hex(4):01,00,00\r\n"
       "\"Expand\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
       "  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,5c,00,71,00,\\\r\n"
       "  75,00,65,00,6e,00,64,00,65,00,6c,00,2e,00,65,00,78,00,65,00,00,00\r\n"
       "\"High\"=hex(7):63,00,61,00,66,00,e9,00,00,00,ff,00,ac,20,00,00,00,00\r\n"
       "\"List\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\r\n"
       "\"Name\"=\"caf\xe9\"\r\n"
       "\"None\"=hex(0):61,00,62\r\n"
       "\"Text\"=hex(1):61,00,00,00,62,00,00,00\r\n"
       "\"Unterminated\"=hex(1):6e,00,6f,00,20,00,4e,00,55,00,4c,00\r\n"
       "\r\n"},
  };
}

// The registry both files stand for.
constexpr char kEditorRegistry[] =
    "[Software\\Tarvenco\\Editor]\n"
    "  Bin type 3 = \\x01\\x00\\xff\n"
    "  Dword as hex type 4 = \\x01\\x00\\x00\n"
    "  Expand type 2 = %SystemRoot%\\\\system32\\\\quendel.exe\\x00\n"
    "  High type 7 = caf\\xe9\\x00\\xff\\x80\\x00\\x00\n"
    "  List type 7 = one\\x00two\\x00\\x00\n"
    "  Name type 1 = caf\\xe9\\x00\n"
    "  None type 0 = a\\x00b\n"
    "  Text type 1 = a\\x00b\\x00\n"
    "  Unterminated type 1 = no NUL\n";

// Without the lines that name the text value stored without its NUL: the
// real registry's 8-bit functions may supply the NUL themselves (64-bit
// Wine does), so such bytes are compared only where the registry is ours.
std::string withoutUnterminated(const std::string& text) {
  // Copies the text line by line with the line ends kept, leaving out the matching ones. This
  // works because the value takes a single line in both files; if its data were long enough to
  // wrap, the continuation lines would stay behind.
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // Moves past the newline so that it belongs to the line, or to the end of the text when the
    // last line has none.
    end = end == std::string::npos ? text.size() : end + 1;
    // Matches both forms of the line: 13 characters with the opening quote in a registry file, 14
    // with the two leading spaces in a snapshot.
    if (text.compare(at, 13, "\"Unterminated") != 0 && text.compare(at, 14, "  Unterminated") != 0)
      out.append(text, at, end - at);
    at = end;
  }
  return out;
}

TEST_P(RegFile, StringTypesAreBytesInRegedit4AndUtf16InVersion5) {
  const bool ownRegistry = GetParam() != test::RegistryKind::kNative;
  const std::string editorRegistry =
      ownRegistry ? kEditorRegistry : withoutUnterminated(kEditorRegistry);
  for (const EditorFile& f : editorFiles()) {
    const bool version5 = f.format == Format::kRegedit5;
    SCOPED_TRACE(version5 ? "version 5.00" : "REGEDIT4");
    // The line has to be removed before widening, because the filter compares 8-bit text and would
    // find nothing in UTF-16.
    const std::string source = ownRegistry ? f.text : withoutUnterminated(f.text);
    const std::string file = version5 ? widen(source) : source;
    Problem problem;
    // Clears what the previous format's round left behind, so the two rounds do not depend on each
    // other.
    ASSERT_EQ(0, importText("REGEDIT4\r\n[-HKCU\\Software\\Tarvenco]\r\n", &problem))
        << problem.message;

    // Values set through the registry are written exactly as the file has them.
    const std::string key = kEditorKey;
    put(key, "Bin", platform::kRegBinary, {0x01, 0x00, 0xff});
    put(key, "Dword as hex", platform::kRegDword, {0x01, 0x00, 0x00});
    put(key, "Expand", platform::kRegExpandSz, sz("%SystemRoot%\\system32\\quendel.exe"));
    put(key, "High", platform::kRegMultiSz, {'c', 'a', 'f', 0xe9, 0, 0xff, 0x80, 0, 0});
    put(key, "List", platform::kRegMultiSz, {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0});
    put(key, "Name", platform::kRegSz, sz("caf\xe9"));
    put(key, "None", platform::kRegNone, {'a', 0, 'b'});
    put(key, "Text", platform::kRegSz, {'a', 0, 'b', 0});
    if (ownRegistry) put(key, "Unterminated", platform::kRegSz, bytes("no NUL"));
    // Confirms first that the values set by hand are the contents the files stand for; otherwise a
    // failure below could not be put down to the writer or the reader.
    ASSERT_EQ(editorRegistry, snapshot(key));
    std::string text;
    ASSERT_EQ(0, exportTree(key, f.format, &text));
    EXPECT_EQ(render(file), render(text));

    // The file read into an empty tree gives exactly these bytes.
    std::vector<Operation> ops;
    ASSERT_TRUE(parse(file, &ops, &problem)) << problem.line << ": " << problem.message;
    // One key operation and nine values, or eight where the unterminated text is left out. That
    // value comes last, so the indexes 3 and 5 below hold in both cases.
    ASSERT_EQ(ownRegistry ? 10u : 9u, ops.size());
    EXPECT_EQ(sz("%SystemRoot%\\system32\\quendel.exe"), ops[3].data);
    // The length is given because the text has NULs inside: three letters and a NUL, three letters
    // and a NUL, and the final NUL make 9 bytes.
    EXPECT_EQ(bytes(std::string_view("one\0two\0\0", 9)), ops[5].data);
    // The values set by hand must go before the import, or they would hide anything the import
    // failed to write.
    ASSERT_EQ(0, importText("REGEDIT4\r\n[-HKCU\\Software\\Tarvenco]\r\n", &problem))
        << problem.message;
    ASSERT_EQ(0, importText(file, &problem)) << problem.line << ": " << problem.message;
    EXPECT_EQ(editorRegistry, snapshot(key));
  }
}

// The root has an empty path, which both spellings in the file, the long name and HKCU, must give.
// The two sections name the same key, so the export joins their values under one key line, with
// the unnamed value first.
TEST_P(RegFile, ValuesOfHkcuItselfGoBothWays) {
  if (GetParam() == test::RegistryKind::kNative) GTEST_SKIP() << "keeps the real HKCU tidy";
  Problem problem;
  ASSERT_EQ(0, importText("REGEDIT4\r\n[HKEY_CURRENT_USER]\r\n\"Top\"=dword:00000001\r\n"
                          "[HKCU]\r\n@=\"root\"\r\n",
                          &problem))
      << problem.message;
  std::string text;
  ASSERT_EQ(0, exportTree("", &text));
  EXPECT_EQ("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]\r\n@=\"root\"\r\n\"Top\"=dword:00000001\r\n\r\n",
            text);
}

// The second key line spells the root in lower case, since the root is matched without regard to
// case, while the rest of each path is stored as typed. "Two" appears only as the parent of
// "Levels".
TEST_P(RegFile, ImportCreatesEmptyKeysAndKeepsTheCaseGiven) {
  Problem problem;
  ASSERT_EQ(0, importText("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco\\MiXeD]\r\n"
                          "[hkey_current_user\\Software\\Tarvenco\\Two\\Levels]\r\n",
                          &problem))
      << problem.message;
  EXPECT_EQ(
      "[Software\\Tarvenco]\n[Software\\Tarvenco\\MiXeD]\n[Software\\Tarvenco\\Two]\n"
      "[Software\\Tarvenco\\Two\\Levels]\n",
      snapshot(kTop));
}

// One file that must be refused, with the line and part of the message the parser has to report.
// The text is a std::string because some cases contain NUL bytes, which a plain pointer would cut
// short.
struct Malformed {
  const char* what;
  std::string text;
  int line;
  const char* message;  // a part of the expected message
};

// Valid entries before the bad one: a partial apply would show.
std::string malformedHead() {
  return "REGEDIT4\r\n"
         "\r\n"
         "[HKEY_CURRENT_USER\\Software\\Tarvenco]\r\n"         // line 3
         "\"keep\"=-\r\n"                                      // line 4
         "\"new\"=\"value\"\r\n"                               // line 5
         "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Sub]\r\n"   // line 6
         "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Made]\r\n";  // line 7
}

std::vector<Malformed> malformedFiles() {
  const std::string head = malformedHead();
  // The same head in a version 5.00 file, then `tail`.
  std::string head5 = head;
  // The longer header still takes one line, so the line numbers of the cases stay the same.
  head5.replace(0, 8, "Windows Registry Editor Version 5.00");
  // Widens head and tail together, as the result must be one UTF-16 text with a single mark at its
  // start. The cases that splice in raw code units widen the rest separately and drop its first
  // two bytes for the same reason.
  auto wide5 = [&](const std::string& tail) { return widen(head5 + tail); };
  return {
      {"unterminated string", head + "\"a\"=\"text\r\n", 8, "unterminated string"},
      {"unterminated name", head + "\"a=\"text\"\r\n", 8, "expected '='"},
      {"name cut at the line end", head + "\"a\\\r\n", 8, "unterminated string"},
      {"unknown escape", head + "\"a\"=\"t\\x\"\r\n", 8, "unknown escape"},
      {"NUL in a string", head + std::string("\"a\"=\"t\0\"\r\n", 10), 8, "NUL"},
      {"bad hex digit", head + "\"a\"=hex:0g\r\n", 8, "bad hex"},
      {"three hex digits", head + "\"a\"=hex:123\r\n", 8, "bad hex"},
      {"doubled comma", head + "\"a\"=hex:01,,02\r\n", 8, "bad hex"},
      {"bad hex on a continuation line", head + "\"a\"=hex:01,\\\r\n  02,zz\r\n", 8, "bad hex"},
      {"text after a backslash", head + "\"a\"=hex:01,\\ 02\r\n", 8, "bad hex"},
      {"bad hex type", head + "\"a\"=hex(g):00\r\n", 8, "hex(N)"},
      {"hex type too long", head + "\"a\"=hex(123456789):00\r\n", 8, "hex(N)"},
      {"hex type unclosed", head + "\"a\"=hex(2:00\r\n", 8, "hex(N)"},
      {"hex without colon", head + "\"a\"=hex 00\r\n", 8, "expected ':'"},
      {"bad dword digits", head + "\"a\"=dword:xyz\r\n", 8, "bad dword"},
      {"dword too long", head + "\"a\"=dword:123456789\r\n", 8, "bad dword"},
      {"dword empty", head + "\"a\"=dword:\r\n", 8, "bad dword"},
      {"dword trailing text", head + "\"a\"=dword:12 34\r\n", 8, "bad dword"},
      {"unknown data", head + "\"a\"=qword:1\r\n", 8, "bad value data"},
      {"missing data", head + "\"a\"=\r\n", 8, "missing value data"},
      {"text after a string", head + "\"a\"=\"x\" y\r\n", 8, "unexpected text"},
      {"missing ]", head + "[HKEY_CURRENT_USER\\Software\\x\r\n", 8, "missing ']'"},
      {"key outside HKCU", head + "[HKEY_LOCAL_MACHINE\\Software\\x]\r\n", 8,
       "outside HKEY_CURRENT_USER"},
      {"deletion outside HKCU", head + "[-HKEY_USERS\\x]\r\n", 8, "outside HKEY_CURRENT_USER"},
      {"root near miss", head + "[HKEY_CURRENT_USERS\\x]\r\n", 8, "outside HKEY_CURRENT_USER"},
      {"empty brackets", head + "[]\r\n", 8, "outside HKEY_CURRENT_USER"},
      {"empty component", head + "[HKCU\\Software\\\\x]\r\n", 8, "empty key name"},
      {"component too long", head + "[HKCU\\" + std::string(256, 'k') + "]\r\n", 8,
       "longer than 255"},
      {"value name too long", head + "\"" + std::string(16384, 'v') + "\"=-\r\n", 8,
       "longer than 16383"},
      {"key too deep",
       head + "[HKCU" +
           [] {
             std::string p;
             // One level more than the 512 allowed; LongAndDeepInputStaysBounded shows that
             // exactly 512 are accepted.
             for (int i = 0; i < 513; ++i) p += "\\k";
             return p;
           }() +
           "]\r\n",
       8, "deeper than 512 levels"},
      {"deleting HKCU", head + "[-HKEY_CURRENT_USER]\r\n", 8, "cannot be deleted"},
      {"value under a deletion", head + "[-HKCU\\Software\\x]\r\n\"a\"=-\r\n", 9, "key deletion"},
      {"garbage line", head + "name=value\r\n", 8, "unexpected text"},
      {"value line after a continuation", head + "\"a\"=hex:01,\\\r\n\r\n\"b\"=-\r\n", 8,
       "(continuation line 10)"},
      {"value before any key", "REGEDIT4\r\n\r\n\"a\"=\"b\"\r\n[HKCU\\Software\\T]\r\n", 3,
       "before any key"},
      {"bad header", "REGEDIT5\r\n\r\n[HKCU\\Software\\T]\r\n", 1, "bad header"},
      {"no header", "[HKCU\\Software\\T]\r\n\"a\"=\"b\"\r\n", 1, "bad header"},
      {"empty file", "", 1, "bad header"},
      {"comment before the header", "; x\r\nREGEDIT4\r\n", 1, "bad header"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFREGEDIT4\r\n", 1, "bad header"},
      {"UTF-16 odd length",
       widen("Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\T]\r\n") + "A", 4,
       "odd length"},
      {"UTF-16 header with half a character after it",
       widen("Windows Registry Editor Version 5.00") + "\r", 1, "bad header"},
      {"UTF-16 big-endian", "\xFE\xFF" + std::string("\0R\0E", 4), 1, "bad header"},
      {"UTF-16 above U+00FF",
       widen("Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\T]\r\n\"a\"=\"") +
           std::string("\x01\x01", 2) + widen("\"\r\n").substr(2),
       4, "U+0101"},
      {"UTF-16 surrogate",
       widen("Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\T]\r\n\"a\"=\"") +
           std::string("\x3d\xd8\x00\xde", 4) + widen("\"\r\n").substr(2),
       4, "character U+1F600 has no code in code page 1252"},
      {"version 5 hex(2) of odd length", wide5("\"a\"=hex(2):25,00,00\r\n"), 8,
       "UTF-16 hex(2) data of odd length"},
      {"version 5 hex(1) of one byte", wide5("\"a\"=hex(1):61\r\n"), 8,
       "UTF-16 hex(1) data of odd length"},
      {"version 5 hex(7) of odd length after a continuation",
       wide5("\"a\"=hex(7):61,00,\\\r\n  00\r\n"), 8, "UTF-16 hex(7) data of odd length"},
      {"version 5 hex(2) above U+00FF", wide5("\"a\"=hex(2):25,00,01,01,00,00\r\n"), 8,
       "hex(2) data: character U+0101 has no code in code page 1252"},
      {"version 5 hex(1) with only the high byte set", wide5("\"a\"=hex(1):00,ff\r\n"), 8,
       "hex(1) data: character U+FF00"},
      {"version 5 hex(7) surrogate", wide5("\"a\"=hex(7):61,00,3d,d8,00,de,00,00,00,00\r\n"), 8,
       "hex(7) data: character U+1F600"},
  };
}

TEST_P(RegFile, MalformedFilesAreRefusedWithTheirLineAndChangeNothing) {
  const std::string top = kTop;
  // The head deletes this value and the "Sub" key below, and sets "new", so each of its entries
  // would leave a visible trace if an import began applying before the whole file was read.
  put(top, "keep", platform::kRegSz, sz("kept"));
  put(top + "\\Sub", "x", platform::kRegDword, {1, 0, 0, 0});
  const std::string before = snapshot();
  for (const Malformed& m : malformedFiles()) {
    SCOPED_TRACE(m.what);
    Problem problem;
    std::vector<Operation> ops;
    // Calls the parser directly first and then goes through importText, which must refuse with the
    // same line and message and so pass the parser's problem on unaltered.
    EXPECT_FALSE(parse(m.text, &ops, &problem));
    EXPECT_EQ(m.line, problem.line) << problem.message;
    EXPECT_NE(std::string::npos, problem.message.find(m.message)) << problem.message;
    Problem imported;
    EXPECT_EQ(kMalformedFile, importText(m.text, &imported));
    EXPECT_EQ(problem.line, imported.line);
    EXPECT_EQ(problem.message, imported.message);
    EXPECT_EQ(before, snapshot());
  }
  // The head alone is fine (the files above fail only at their bad entry).
  EXPECT_TRUE(parse(malformedHead(), nullptr, nullptr));
}

// A list built in code has not been through the parser, so apply must enforce the same rules
// itself, and over the whole list before the first change. The bad entry therefore stands after
// valid ones, and its own line number must come back.
TEST_P(RegFile, ApplyChecksAHandMadeListFirst) {
  makeKey(kTop);
  const std::string before = snapshot();
  Operation create;
  create.kind = Kind::kCreateKey;
  create.keyPath = "Software\\Tarvenco\\New";
  create.line = 1;
  Operation value;
  value.kind = Kind::kSetValue;
  value.name = "v";
  value.type = 1;
  value.data = sz("x");
  value.line = 2;
  Operation badPath = create;
  badPath.keyPath = "Software\\\\Bad";
  badPath.line = 3;
  Problem problem;
  EXPECT_EQ(kMalformedFile, apply({create, value, badPath}, &problem));
  EXPECT_EQ(3, problem.line);
  EXPECT_EQ(kMalformedFile, apply({value, create}, &problem));
  EXPECT_EQ(2, problem.line);
  // The path stays empty, which means the root itself, and the root may not be deleted.
  Operation removeRoot;
  removeRoot.kind = Kind::kDeleteTree;
  removeRoot.line = 4;
  EXPECT_EQ(kMalformedFile, apply({create, removeRoot}, &problem));
  EXPECT_EQ(4, problem.line);
  EXPECT_EQ(before, snapshot());
  // The pair that was valid all along now goes through, so the refusals above were due to the bad
  // entries alone.
  EXPECT_EQ(0, apply({create, value}, &problem));
  EXPECT_EQ("[Software\\Tarvenco\\New]\n  v type 1 = x\\x00\n",
            snapshot("Software\\Tarvenco\\New"));
}

// Makes the first, second, third and so on registry call of the import fail, one per run, and
// compares the whole registry with its starting state after each. The file mixes value and key
// deletions with new values and keys, so the rollback must restore a deleted subtree as well as
// remove what was added.
TEST_P(RegFile, AStorageFailureAtAnyStepRollsTheWholeImportBack) {
  const std::string top = kTop;
  put(top, "keep", platform::kRegSz, sz("kept"));
  put(top, "drop", platform::kRegSz, sz("dropped"));
  put(top + "\\Old\\A\\B", "x", platform::kRegDword, {1, 0, 0, 0});
  makeKey(top + "\\Old\\C");
  const std::string before = snapshot();
  const std::string file =
      "REGEDIT4\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco]\r\n"
      "\"drop\"=-\r\n"
      "\"new\"=hex:01,02\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Old]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Fresh\\Key]\r\n"
      "@=\"x\"\r\n";
  // A storage failure, and an ordinary refusal (which the registry calls do
  // not count as a storage failure, but which fails the import all the same).
  for (const long error : {long{platform::kRegWriteFault}, long{platform::kRegAccessDenied}}) {
    SCOPED_TRACE(error);
    int failures = 0;
    // Each failed run must leave the registry as it was, or the next run would start from another
    // state. The limit of 200 only keeps the loop finite; it normally ends through the break.
    for (int64_t n = 1; n < 200; ++n) {
      int32_t rc = 0;
      // A false result means that the import finished before reaching call n. That run met no
      // failure, so it must have succeeded, and its changes are now in the registry.
      if (!withFailure(n, error, [&] { rc = importText(file, nullptr); })) {
        EXPECT_EQ(0, rc);
        break;
      }
      ++failures;
      EXPECT_TRUE(rc == TVERR_KEY_OPEN_FAILED || rc == TVERR_WRITE_FAILED ||
                  rc == TVERR_DELETE_FAILED)
          << n << ": " << rc;
      EXPECT_EQ(before, snapshot()) << "failure at registry call " << n;
    }
    // Guards against a loop that ends at once because no failure was injected, which would
    // otherwise pass without testing anything.
    EXPECT_GT(failures, 10);
    if (error == platform::kRegWriteFault) {
      // Back to the start for the second round.
      ASSERT_EQ(0, importText("REGEDIT4\r\n[-HKCU\\Software\\Tarvenco]\r\n", nullptr));
      put(top, "keep", platform::kRegSz, sz("kept"));
      put(top, "drop", platform::kRegSz, sz("dropped"));
      put(top + "\\Old\\A\\B", "x", platform::kRegDword, {1, 0, 0, 0});
      makeKey(top + "\\Old\\C");
      ASSERT_EQ(before, snapshot());
    }
  }
  // The last run of the second round was not disturbed, so the registry now holds the complete
  // result of the file.
  EXPECT_EQ(
      "[Software\\Tarvenco]\n"
      "  keep type 1 = kept\\x00\n"
      "  new type 3 = \\x01\\x02\n"
      "[Software\\Tarvenco\\Fresh]\n"
      "[Software\\Tarvenco\\Fresh\\Key]\n"
      "   type 1 = x\\x00\n",
      snapshot(top));
}

// Uses the same counting as the import test, with read faults. Whichever call fails, the caller
// gets one error code and no partial text.
TEST_P(RegFile, AStorageFailureDuringExportIsReported) {
  put(kTop, "a", platform::kRegSz, sz("x"));
  put(std::string(kTop) + "\\Sub", "b", platform::kRegSz, sz("y"));
  int failures = 0;
  for (int64_t n = 1; n < 100; ++n) {
    // Set anew for each run, so the check after a failure is not fooled by text from an earlier
    // one.
    std::string text = "untouched";
    int32_t rc = 0;
    if (!withFailure(n, platform::kRegReadFault, [&] { rc = exportTree(kTop, &text); })) {
      EXPECT_EQ(0, rc);
      EXPECT_NE("untouched", text);
      break;
    }
    ++failures;
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, rc) << n;
    EXPECT_EQ("untouched", text) << n;
  }
  EXPECT_GT(failures, 5);
}

// Needs no registry, because parse only turns text into operations, so it runs once and not per
// registry kind.
TEST(RegFileParse, ArbitraryBytesNeverCrashAndFailCleanly) {
  // Mutations of a valid file in both encodings, and plain noise: parse must
  // end with a verdict (and a line within the file when it refuses).
  const std::string valid =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Tarvenco]\r\n@=\"x\\\\y\\\"z\"\r\n"
      "\"b\"=hex(7):61,00,\\\r\n  62,00,00\r\n\"d\"=dword:0000002a\r\n\"e\"=-\r\n"
      "[-HKCU\\Software\\Tarvenco\\Old]\r\n";
  // The same in a version 5.00 file, with the multi-string in UTF-16.
  std::string wide = valid;
  wide.replace(0, 8, "Windows Registry Editor Version 5.00");
  const std::string multi4 = "hex(7):61,00,\\\r\n  62,00,00";
  ASSERT_NE(std::string::npos, wide.find(multi4));
  // Doubles the multi-string for UTF-16: 61,00 becomes 61,00,00,00 and 62,00,00 becomes six bytes.
  // Left as it was, its 5 bytes would be refused for their odd length.
  wide.replace(wide.find(multi4), multi4.size(), "hex(7):61,00,00,00,\\\r\n  62,00,00,00,00,00");
  const std::vector<std::string> seeds = {valid, widen(wide)};
  // The fixed seed gives the same sequence on each run, so a failing input can be reproduced.
  std::mt19937 rng(12345);
  std::vector<Operation> ops;
  // Both seeds must be valid to begin with; otherwise the mutations would mostly test one early
  // refusal.
  ASSERT_TRUE(parse(seeds[0], &ops, nullptr));
  ASSERT_TRUE(parse(seeds[1], &ops, nullptr));
  const char kInteresting[] = "[]\\\"@=-;:,()\r\n \t0fFxhexdword\xff\xfe";
  for (int round = 0; round < 20000; ++round) {
    std::string s = seeds[round % 2];
    const int edits = 1 + static_cast<int>(rng() % 6);
    // Stops on an empty string, which the cutting edits below can produce, because the next
    // position is taken modulo the size.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          // Picks among characters that mean something in the format, which reach deeper into the
          // parser than random bytes do. The - 1 leaves out the literal's final NUL.
          s[at] = kInteresting[rng() % (sizeof kInteresting - 1)];
          break;
        case 2:
          // May ask for more characters than are left; erase then stops at the end of the string.
          s.erase(at, 1 + rng() % 8);
          break;
        case 3:
          s.resize(at);
          break;
      }
    }
    Problem problem;
    if (!parse(s, &ops, &problem)) {
      EXPECT_GE(problem.line, 1);
      EXPECT_LE(static_cast<size_t>(problem.line), s.size() + 1);
      EXPECT_FALSE(problem.message.empty());
    }
  }
  for (int round = 0; round < 2000; ++round) {
    // Half of the rounds begin with a valid header, so that the noise gets past the header check
    // and into the entries.
    std::string s = round % 2 ? "REGEDIT4\n" : "";
    const size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng());
    Problem problem;
    // The verdict does not matter here, only that the call returns; the operations are not wanted
    // either, hence the null.
    parse(s, nullptr, &problem);
  }
}

TEST(RegFileParse, LongAndDeepInputStaysBounded) {
  // The deepest key path the registry holds, long lines and many
  // continuations are iterated, never recursed into.
  std::string path = "HKEY_CURRENT_USER";
  for (int i = 0; i < 512; ++i) path += "\\k";
  std::string file = "REGEDIT4\n[" + path + "]\n\"a\"=hex:00";
  // Each turn adds one byte on its own continuation line, so with the first 00 the value has
  // 100001 bytes.
  for (int i = 0; i < 100000; ++i) file += ",\\\n  ff";
  file += "\n";
  std::vector<Operation> ops;
  Problem problem;
  ASSERT_TRUE(parse(file, &ops, &problem)) << problem.line << ": " << problem.message;
  ASSERT_EQ(2u, ops.size());
  EXPECT_EQ(100001u, ops[1].data.size());
  // A file of nothing but continuations ends with its data, as Windows
  // reads it; so does one of continuations and blank lines.
  std::string endless = "REGEDIT4\n[HKCU\\a]\n\"a\"=hex:";
  for (int i = 0; i < 100000; ++i) endless += "00,\\\n";
  ASSERT_TRUE(parse(endless, &ops, &problem)) << problem.line << ": " << problem.message;
  // The text ends right after a comma, a backslash and a line break, and the 100000 bytes read so
  // far are still accepted.
  EXPECT_EQ(100000u, ops[1].data.size());
  std::string blanks = "REGEDIT4\n[HKCU\\a]\n\"a\"=hex:00,\\\n";
  // Lines with only a space and a comment are passed over while the data wait to be continued, so
  // just the first byte remains. An entry in that place is refused instead, as the malformed files
  // show.
  for (int i = 0; i < 100000; ++i) blanks += " ;\r\n";
  ASSERT_TRUE(parse(blanks, &ops, &problem)) << problem.line << ": " << problem.message;
  EXPECT_EQ(1u, ops[1].data.size());
}

}  // namespace
}  // namespace tolvane::regfile
