// Reading registry files: the text is decoded to 8 bits, split into lines
// and read entry by entry into a list of operations, without recursion and
// with every index checked against the end of its line. The string types'
// hex data of a version 5.00 file are decoded from UTF-16LE once read.
#include <climits>
#include <cstdio>
#include <new>

#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"

namespace tolvane::regfile {

namespace detail {

// Walks the path one component at a time, and empty text passes at once as the root key itself.
// For "A\B" the passes cover [0,1) and [2,3). For "A\" the second pass starts at the end of the
// text, finds length 0 and fails, so a trailing backslash needs no check of its own. *why is
// written only on failure.
bool checkKeyPath(std::string_view path, std::string* why) {
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const size_t stop = end == std::string_view::npos ? path.size() : end;
    const size_t len = stop - start;
    if (len == 0) {
      *why = "empty key name in the path (a leading, trailing or doubled '\\')";
      return false;
    }
    if (len > 255) {
      *why = "key name longer than 255 characters: " + quoteForMessage(path.substr(start, len));
      return false;
    }
    // Line ends are refused along with NUL because a key line could not carry such a name. The
    // parser never meets an LF here, since lines are split on it, but a lone CR inside a line does
    // reach this check.
    for (size_t i = start; i < stop; ++i) {
      const char c = path[i];
      if (c == '\0' || c == '\r' || c == '\n') {
        *why =
            "key name holds a NUL, CR or LF character: " + quoteForMessage(path.substr(start, len));
        return false;
      }
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool checkValueName(std::string_view name, std::string* why) {
  if (name.size() > kMaxValueNameLength) {
    *why = "value name longer than 16383 characters";
    return false;
  }
  if (name.find('\0') != std::string_view::npos) {
    *why = "value name holds a NUL character";
    return false;
  }
  return true;
}

// Keeps messages printable whatever bytes the file holds: anything outside 0x20..0x7E becomes \x
// and two digits, so a tab shows as \x09. Quotes and backslashes are copied as they are, so the
// result is for reading, not for parsing back.
std::string quoteForMessage(std::string_view text, size_t limit) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  size_t shown = 0;
  for (const char ch : text) {
    // The limit counts input characters, not the longer escaped output, and is tested before each
    // one, so text of exactly `limit` characters gets no "...".
    if (shown == limit) {
      out += "...";
      break;
    }
    // Without the cast a byte from 0x80 up could be a negative char, and the shift below would
    // index before the digit table.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    ++shown;
  }
  out += '"';
  return out;
}

}  // namespace detail

namespace {

using detail::equalsNoCase;
using detail::quoteForMessage;

// CR does not count as blank: splitLines takes one CR off each line end, and any other CR stays an
// ordinary character.
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Gives 0..15, or -1 for any other character; callers use the sign as the test for a digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position is compared first because the unsigned subtraction would wrap, and substr would
// throw, for a position past the end.
bool startsWithNoCase(std::string_view s, size_t pos, std::string_view prefix) {
  return pos <= s.size() && s.size() - pos >= prefix.size() &&
         equalsNoCase(s.substr(pos, prefix.size()), prefix);
}

// Returns s.size() when only blanks remain, so callers must compare with the size before they
// index the line.
size_t skipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos;
}

std::string_view trimTrailingBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "U+0101" for a UTF-16 code unit.
std::string codeUnitName(unsigned unit) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string code = "U+";
  // Takes the four hex digits from the top down: 0x0101 gives 0, 1, 0, 1 with shifts 12, 8, 4 and
  // 0.
  for (int shift = 12; shift >= 0; shift -= 4) code += kDigits[(unit >> shift) & 15];
  return code;
}

// The reading of one file: the decoded text, its lines and the first
// problem met.
class Reader {
 public:
  // Neither pointer may be null, as both are used unchecked; parse puts local objects in place of
  // null arguments. A Reader serves a single run, since nothing resets its lines and flags.
  Reader(std::vector<Operation>* ops, Problem* problem) : ops_(ops), problem_(problem) {}

  bool run(std::string_view bytes);

 private:
  // Always returns false, so a caller can record the problem and give up in one return statement.
  // The first failure ends the run, so no later one overwrites it.
  bool fail(int line, std::string message) {
    problem_->line = line;
    problem_->message = std::move(message);
    return false;
  }
  // Line number of the line at index i.
  static int lineNo(size_t i) { return static_cast<int>(i + 1); }

  bool decode(std::string_view bytes);
  void splitLines();
  bool readHeader();
  bool readKey(size_t index, std::string_view line, size_t pos);
  bool readValue(size_t* index, std::string_view line, size_t pos);
  // Reads a quoted string starting at the '"' at *pos; *pos ends after the
  // closing quote. false with *why set when malformed.
  static bool readQuoted(std::string_view line, size_t* pos, std::string* out, std::string* why);
  // Reads comma-separated hex bytes from *pos of line *index, following '\'
  // continuations; *index ends at the last line used.
  bool readHex(size_t* index, size_t pos, std::vector<uint8_t>* out, std::string* why);
  // The 8-bit data of a string type's UTF-16LE hex bytes in place: an even
  // count, every code unit at most U+00FF. false with *why set otherwise.
  static bool narrowHex(uint32_t type, std::vector<uint8_t>* data, std::string* why);
  // Only blanks or a comment from pos to the end of the line.
  static bool onlyTrailer(std::string_view line, size_t pos) {
    // The size test comes first in the return below, so a position at the end of the line is
    // accepted without reading past it.
    pos = skipBlanks(line, pos);
    return pos == line.size() || line[pos] == ';';
  }

  std::vector<Operation>* ops_;
  Problem* problem_;
  bool wide_ = false;      // UTF-16LE file
  // text_ and lines_ point into this buffer, so it must not change once decode has set text_, and
  // a Reader must not be copied or moved during a run.
  std::string wideText_;   // the decoded text of a UTF-16LE file
  std::string_view text_;  // the 8-bit text
  // Views into text_ without their line ends. For a file without the byte-order mark they point
  // straight into the caller's bytes, which must therefore outlive the run.
  std::vector<std::string_view> lines_;
  // A value line needs this flag set and keyDeleted_ clear; readKey updates both after its
  // operation has been added.
  bool haveKey_ = false;     // a key line was read
  bool keyDeleted_ = false;  // the last key line was a deletion
};

// Chooses the encoding by the first two bytes alone; readHeader later checks that the header
// agrees. In UTF-16 the bytes 41 00 become the single byte 41.
bool Reader::decode(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    wide_ = true;
    const size_t units = (bytes.size() - 2) / 2;
    wideText_.reserve(units);
    // Lines do not exist yet at this stage, so LFs are counted here to give a bad character its
    // line number.
    int line = 1;
    for (size_t i = 0; i < units; ++i) {
      const unsigned unit =
          static_cast<unsigned char>(bytes[2 + 2 * i]) |
          (static_cast<unsigned>(static_cast<unsigned char>(bytes[3 + 2 * i])) << 8);
      if (unit > 0xFF) {
        return fail(line, "character " + codeUnitName(unit) +
                              " above U+00FF: names and texts are 8-bit (Latin-1)");
      }
      if (unit == '\n') ++line;
      wideText_.push_back(static_cast<char>(unit));
    }
    // Tested after the whole units, so a bad character earlier in the text is reported before the
    // stray last byte.
    if ((bytes.size() - 2) % 2 != 0)
      return fail(line, "UTF-16 text of odd length: the last byte is half a character");
    text_ = wideText_;
  } else {
    text_ = bytes;
  }
  return true;
}

void Reader::splitLines() {
  size_t start = 0;
  // The <= lets empty text through once, which gives one empty line for readHeader to reject. It
  // also allows the last pass that starts right after a final LF: "A\r\nB\r\n" gives "A" and "B"
  // and no third line.
  while (start <= text_.size()) {
    const size_t end = text_.find('\n', start);
    std::string_view line =
        text_.substr(start, (end == std::string_view::npos ? text_.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos) {
      // The text after the last LF; nothing when the text ends in a line end.
      if (!line.empty() || lines_.empty()) lines_.push_back(line);
      break;
    }
    lines_.push_back(line);
    start = end + 1;
  }
}

// Ties the encoding to the version: 8-bit for REGEDIT4, UTF-16 for 5.00. Past this point wide_
// therefore also means "version 5.00", which readValue relies on when it narrows string data.
bool Reader::readHeader() {
  const std::string_view header = trimTrailingBlanks(lines_.empty() ? "" : lines_[0]);
  if (header == detail::kHeader4) {
    if (wide_) return fail(1, "REGEDIT4 file in UTF-16: REGEDIT4 files are 8-bit text");
    return true;
  }
  if (header == detail::kHeader5) {
    if (!wide_) return fail(1, "version 5.00 file without the UTF-16LE byte-order mark");
    return true;
  }
  return fail(1, "bad header " + quoteForMessage(header) +
                     ": expected \"REGEDIT4\" or \"Windows Registry Editor Version 5.00\"");
}

bool Reader::readKey(size_t index, std::string_view line, size_t pos) {
  const int no = lineNo(index);
  // The bracket must be the last character apart from blanks, so a key line cannot end in a
  // comment as a value line can.
  std::string_view inner = trimTrailingBlanks(line.substr(pos + 1));
  if (inner.empty() || inner.back() != ']')
    return fail(no, "missing ']' at the end of the key line");
  inner.remove_suffix(1);
  const bool deletion = !inner.empty() && inner.front() == '-';
  if (deletion) inner.remove_prefix(1);
  // Without a backslash `slash` is npos, `root` takes the whole text and `path` stays empty, which
  // stands for HKEY_CURRENT_USER itself.
  const size_t slash = inner.find('\\');
  const std::string_view root = inner.substr(0, slash);
  if (!equalsNoCase(root, detail::kRootName) && !equalsNoCase(root, detail::kRootShort))
    return fail(no, "key outside HKEY_CURRENT_USER: " + quoteForMessage(root));
  std::string_view path;
  if (slash != std::string_view::npos) {
    path = inner.substr(slash + 1);
    // Checked here because checkKeyPath accepts an empty path as the root, so "[HKCU\]" would
    // otherwise pass as "[HKCU]".
    if (path.empty()) return fail(no, "empty key name after HKEY_CURRENT_USER\\");
  }
  std::string why;
  if (!detail::checkKeyPath(path, &why)) return fail(no, why);
  if (deletion && path.empty()) return fail(no, "HKEY_CURRENT_USER itself cannot be deleted");
  Operation op;
  op.kind = deletion ? Operation::Kind::kDeleteTree : Operation::Kind::kCreateKey;
  op.line = no;
  op.keyPath.assign(path);
  ops_->push_back(std::move(op));
  haveKey_ = true;
  keyDeleted_ = deletion;
  return true;
}

// Appends to *out without clearing it, and moves *pos only on success. The new position may equal
// the line's size, so the caller must check before reading there.
bool Reader::readQuoted(std::string_view line, size_t* pos, std::string* out, std::string* why) {
  size_t i = *pos + 1;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\0') {
      *why = "NUL character inside a quoted string";
      return false;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape; the break leads to the
      // "unterminated string" failure.
      if (i + 1 >= line.size()) break;
      const char e = line[i + 1];
      switch (e) {
        case '\\':
        case '"':
          out->push_back(e);
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        default:
          *why = "unknown escape \\" + quoteForMessage(std::string_view(&line[i + 1], 1)) +
                 " in a quoted string (only \\\\, \\\", \\r and \\n)";
          return false;
      }
      // Skips the backslash and its character together, so an escaped quote is not taken for the
      // closing one: a\"b" gives a"b.
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  *why = "unterminated string: no closing '\"' on the line";
  return false;
}

// Alternates between expecting a byte and expecting a comma, with afterByte telling which. Data
// may end in either state, so "hex:" gives no bytes and "01," gives one, while "01,,02" fails at
// the second comma. Each pass moves forward in the line or to the next line, so the loop ends.
bool Reader::readHex(size_t* index, size_t pos, std::vector<uint8_t>* out, std::string* why) {
  size_t li = *index;
  std::string_view cur = lines_[li];
  bool afterByte = false;
  while (true) {
    pos = skipBlanks(cur, pos);
    if (pos == cur.size() || cur[pos] == ';') break;
    const char c = cur[pos];
    if (c == '\\') {
      // Only blanks may follow the backslash; a comment there is an error.
      if (skipBlanks(cur, pos + 1) != cur.size()) {
        *why = "bad hex data: '\\' before the end of the line";
        return false;
      }
      if (li + 1 >= lines_.size()) {
        *why = "truncated continuation: the file ends after a '\\'";
        return false;
      }
      ++li;
      cur = lines_[li];
      pos = skipBlanks(cur, 0);
      if (pos == cur.size() || cur[pos] == ';') {
        *why = "truncated continuation: line " + std::to_string(lineNo(li)) +
               " after a '\\' holds no data";
        return false;
      }
      // afterByte survives the line change, so the comma may stand before the backslash, as the
      // export writes it, or at the start of the next line.
      continue;
    }
    if (afterByte) {
      if (c != ',') {
        *why = "bad hex data: expected ',' between bytes, found " +
               quoteForMessage(cur.substr(pos, 8));
        return false;
      }
      ++pos;
      afterByte = false;
      continue;
    }
    const int hi = hexDigit(c);
    // A lone digit at the end of the line gets -1 here instead of a read past the end, and fails
    // as bad data.
    const int lo = pos + 1 < cur.size() ? hexDigit(cur[pos + 1]) : -1;
    if (hi < 0 || lo < 0) {
      *why = "bad hex data: expected two hex digits, found " + quoteForMessage(cur.substr(pos, 8));
      return false;
    }
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    pos += 2;
    afterByte = true;
  }
  *index = li;
  return true;
}

bool Reader::narrowHex(uint32_t type, std::vector<uint8_t>* data, std::string* why) {
  char name[24];
  std::snprintf(name, sizeof name, "hex(%x)", static_cast<unsigned>(type));
  if (data->size() % 2 != 0) {
    *why = std::string("UTF-16 ") + name + " data of odd length (" + std::to_string(data->size()) +
           " bytes): a version 5.00 file holds this type as UTF-16LE";
    return false;
  }
  const size_t units = data->size() / 2;
  // Narrowing in place works because unit i is written at i while later passes read from 2i + 2
  // on: 41 00 00 00 becomes 41 00. After a failure the data may be half converted, but readValue
  // then drops the operation.
  for (size_t i = 0; i < units; ++i) {
    const uint8_t lo = (*data)[2 * i];
    const uint8_t hi = (*data)[2 * i + 1];
    if (hi != 0) {
      *why = std::string("UTF-16 ") + name + " data: character " +
             codeUnitName(lo | (static_cast<unsigned>(hi) << 8)) +
             " above U+00FF: texts are 8-bit (Latin-1)";
      return false;
    }
    (*data)[i] = lo;
  }
  data->resize(units);
  return true;
}

// Expects `pos` on the '@' or the opening quote. Errors carry the line the entry starts on, even
// when the fault is in a continuation. The operation is added only at the end, so a bad entry
// leaves none behind.
bool Reader::readValue(size_t* index, std::string_view line, size_t pos) {
  const int no = lineNo(*index);
  if (!haveKey_) return fail(no, "value before any key line");
  if (keyDeleted_) return fail(no, "value under a key deletion ([-...]) line");
  Operation op;
  op.line = no;
  std::string why;
  // op.name stays empty for '@', so a quoted empty name ("") means the same unnamed value.
  if (line[pos] == '@') {
    ++pos;
  } else {
    if (!readQuoted(line, &pos, &op.name, &why)) return fail(no, why);
    if (!detail::checkValueName(op.name, &why)) return fail(no, why);
  }
  pos = skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') return fail(no, "expected '=' after the value name");
  pos = skipBlanks(line, pos + 1);
  if (pos >= line.size()) return fail(no, "missing value data after '='");

  const char c = line[pos];
  if (c == '-') {
    if (!onlyTrailer(line, pos + 1)) return fail(no, "unexpected text after '-'");
    op.kind = Operation::Kind::kDeleteValue;
  } else if (c == '"') {
    std::string text;
    if (!readQuoted(line, &pos, &text, &why)) return fail(no, why);
    if (!onlyTrailer(line, pos)) return fail(no, "unexpected text after the quoted string");
    op.kind = Operation::Kind::kSetValue;
    op.type = 1;  // REG_SZ
    op.data.assign(text.begin(), text.end());
    // The quoted form leaves out the terminating NUL, so it is added back: "ab" is stored as 61 62
    // 00 and "" as 00.
    op.data.push_back(0);
  } else if (startsWithNoCase(line, pos, "dword:")) {
    pos += 6;
    uint32_t value = 0;
    size_t digits = 0;
    while (pos < line.size() && hexDigit(line[pos]) >= 0) {
      // Stopping at the ninth digit keeps the value within 32 bits, so the multiplication cannot
      // overflow.
      if (++digits > 8) return fail(no, "bad dword: more than 8 hex digits");
      value = value * 16 + static_cast<uint32_t>(hexDigit(line[pos]));
      ++pos;
    }
    if (digits == 0) return fail(no, "bad dword: expected 1 to 8 hex digits after dword:");
    if (!onlyTrailer(line, pos)) return fail(no, "bad dword: unexpected text after the digits");
    op.kind = Operation::Kind::kSetValue;
    op.type = 4;  // REG_DWORD
    // Lowest byte first: dword:0000002a is 42 and is stored as 2a 00 00 00.
    for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  } else if (startsWithNoCase(line, pos, "hex")) {
    pos += 3;
    uint32_t type = 3;  // REG_BINARY
    if (pos < line.size() && line[pos] == '(') {
      ++pos;
      type = 0;
      size_t digits = 0;
      while (pos < line.size() && hexDigit(line[pos]) >= 0) {
        if (++digits > 8) return fail(no, "bad hex(N) type: more than 8 hex digits");
        type = type * 16 + static_cast<uint32_t>(hexDigit(line[pos]));
        ++pos;
      }
      if (digits == 0 || pos >= line.size() || line[pos] != ')')
        return fail(no, "bad hex(N) type: expected hex digits and ')'");
      ++pos;
    }
    if (pos >= line.size() || line[pos] != ':') return fail(no, "bad hex data: expected ':'");
    ++pos;
    op.kind = Operation::Kind::kSetValue;
    op.type = type;
    // On success *index has moved to the last continuation line, so run goes on with the line
    // after it.
    if (!readHex(index, pos, &op.data, &why)) return fail(no, why);
    if (wide_ && detail::utf16InVersion5(type) && !narrowHex(type, &op.data, &why))
      return fail(no, why);
  } else {
    return fail(no, "bad value data " + quoteForMessage(line.substr(pos, 16)) +
                        ": expected \"text\", dword:, hex:, hex(N): or -");
  }
  ops_->push_back(std::move(op));
  return true;
}

bool Reader::run(std::string_view bytes) {
  // Line numbers are ints; a file of at most INT_MAX bytes cannot have enough line ends to
  // overflow them.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return fail(1, "file too large");
  if (!decode(bytes)) return false;
  splitLines();
  if (!readHeader()) return false;
  for (size_t i = 1; i < lines_.size(); ++i) {
    const std::string_view line = lines_[i];
    const size_t pos = skipBlanks(line, 0);
    if (pos == line.size() || line[pos] == ';') continue;
    const char c = line[pos];
    if (c == '[') {
      if (!readKey(i, line, pos)) return false;
    } else if (c == '"' || c == '@') {
      // Passes the loop's own index, because a value may use up several lines.
      if (!readValue(&i, line, pos)) return false;
    } else {
      return fail(lineNo(i), "unexpected text " + quoteForMessage(line.substr(pos, 16)) +
                                 ": expected [key], \"name\"=data, @=data or a ; comment");
    }
  }
  return true;
}

}  // namespace

bool parse(std::string_view bytes, std::vector<Operation>* ops, Problem* problem) {
  // Declared outside the try block so that they outlive the Reader and `problem` is still valid in
  // the handler.
  std::vector<Operation> local;
  Problem ignored;
  if (!ops) ops = &local;
  if (!problem) problem = &ignored;
  ops->clear();
  try {
    Reader reader(ops, problem);
    return reader.run(bytes);
  } catch (const std::bad_alloc&) {
    problem->line = 0;
    problem->message = "out of memory";
    return false;
  }
}

}  // namespace tolvane::regfile
