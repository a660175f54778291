// Reading registry files: the decoded lines are read entry by entry into a
// list of operations, without recursion and with every index checked
// against the end of its line. Names, texts and key paths are converted to
// the code page as they are read; so are the text types' hex data of a
// UTF-16 file.
#include <climits>
#include <cstdio>
#include <new>

#include "regfile/regfile.h"
#include "regfile/regfile_internal.h"

namespace tolvane::regfile {

namespace {

using detail::equalsNoCase;
using detail::quoteForMessage;
using detail::TextLine;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool startsWith(std::string_view s, size_t pos, std::string_view prefix) {
  return pos <= s.size() && s.substr(pos, prefix.size()) == prefix;
}

size_t skipBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos;
}

// Only blanks or a comment from pos to the end of the line.
bool onlyTrailer(std::string_view line, size_t pos) {
  pos = skipBlanks(line, pos);
  return pos == line.size() || line[pos] == ';';
}

// Reads up to `maxDigits` hex digits at *pos into *value; the count read.
size_t readHexNumber(std::string_view line, size_t* pos, size_t maxDigits, uint32_t* value) {
  size_t digits = 0;
  *value = 0;
  while (*pos < line.size() && hexDigit(line[*pos]) >= 0 && digits <= maxDigits) {
    *value = *value * 16 + static_cast<uint32_t>(hexDigit(line[*pos]));
    ++*pos;
    ++digits;
  }
  return digits;
}

// The reading of one file: its decoded lines, the state of the key the
// value lines apply to, and what was passed over.
class Reader {
 public:
  Reader(const CodePage& fileCodePage, const CodePage& codePage, bool skipBadLines,
         std::vector<Operation>* ops, Problem* problem, std::vector<Problem>* skipped)
      : fileCodePage_(fileCodePage),
        codePage_(codePage),
        skipBadLines_(skipBadLines),
        ops_(ops),
        problem_(problem),
        skipped_(skipped) {}

  bool run(std::string_view bytes);

 private:
  // What the value lines below the last key line apply to.
  enum class KeyState { kNone, kKey, kDeleted, kBadKey };

  static int lineNo(size_t i) { return static_cast<int>(i + 1); }

  // A bad entry at `line`: the end of reading, or one more line passed over.
  bool passOver(int line, std::string why) {
    if (!skipBadLines_) {
      problem_->line = line;
      problem_->message = std::move(why);
      return false;
    }
    if (skipped_) skipped_->push_back(Problem{line, std::move(why)});
    return true;
  }
  // `halfCharacter`: the header line ends in half a UTF-16 character, the
  // odd last byte of a file that is the header line alone.
  bool readHeader(bool halfCharacter);
  // Each reads one entry; false with *why set when it is bad.
  bool readKey(size_t index, size_t pos, std::string* why);
  // readValue: on success *index is the value's last line; on failure it is
  // the next line to read (a continuation line that broke the value is read
  // again as a line of its own).
  bool readValue(size_t* index, size_t pos, std::string* why);
  // The code page's bytes for UTF-8 `text` (a name, text or path).
  bool toCodePage(std::string_view text, std::string* out, std::string* why) const;
  // Reads a quoted string starting at the '"' at *pos; *pos ends after the
  // closing quote.
  // readValue's reading; *index as readHex leaves it.
  bool readValueData(size_t* index, size_t pos, std::string* why);
  static bool readQuoted(std::string_view line, size_t* pos, std::string* out, std::string* why);
  // Reads hex bytes from *pos of line *index, following continuations;
  // *index ends at the last line used (on failure, the line that failed).
  bool readHex(size_t* index, size_t pos, std::vector<uint8_t>* out, std::string* why) const;
  // The code page's bytes for the UTF-16LE hex data of a text type.
  bool narrowHex(uint32_t type, std::vector<uint8_t>* data, std::string* why) const;

  // The 8-bit hex data of a text type in a REGEDIT4 file, in the
  // registry's code page.
  bool convertHex(uint32_t type, std::vector<uint8_t>* data, std::string* why) const;

  const CodePage& fileCodePage_;  // REGEDIT4 files
  const CodePage& codePage_;      // the registry's
  const bool skipBadLines_;
  std::vector<Operation>* ops_;
  Problem* problem_;
  std::vector<Problem>* skipped_;
  bool wide_ = false;  // UTF-16LE file
  std::vector<TextLine> lines_;
  KeyState keyState_ = KeyState::kNone;
  int badKeyLine_ = 0;  // the line of the last key line passed over
};

bool Reader::toCodePage(std::string_view text, std::string* out, std::string* why) const {
  size_t bad = 0;
  if (codePage_.encode(text, out, &bad)) return true;
  *why = "character " + describeCharacter(text, bad) + " has no code in code page " +
         std::to_string(codePage_.number());
  return false;
}

bool Reader::readHeader(bool halfCharacter) {
  const TextLine& first = lines_[0];
  const std::string_view header = std::string_view(first.text).substr(skipBlanks(first.text, 0));
  const bool known = header == detail::kHeader4 || header == detail::kHeader5;
  if (first.bad.empty() && known && !halfCharacter) return true;
  problem_->line = 1;
  problem_->message =
      "bad header " + quoteForMessage(header) +
      (known && halfCharacter
           ? ": the line ends in half a UTF-16 character (the file is of odd length)"
           : ": expected \"REGEDIT4\" or \"Windows Registry Editor Version 5.00\" "
             "alone on the first line");
  return false;
}

bool Reader::readKey(size_t index, size_t pos, std::string* why) {
  const std::string_view line = lines_[index].text;
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos || close <= pos) {
    *why = "missing ']' in the key line";
    return false;
  }
  std::string_view inner = line.substr(pos + 1, close - pos - 1);
  const bool deletion = !inner.empty() && inner.front() == '-';
  if (deletion) inner.remove_prefix(1);
  const size_t slash = inner.find('\\');
  const std::string_view root = inner.substr(0, slash);
  if (!equalsNoCase(root, detail::kRootName) && !equalsNoCase(root, detail::kRootShort)) {
    *why = "key outside HKEY_CURRENT_USER: " + quoteForMessage(root);
    return false;
  }
  std::string_view path;
  if (slash != std::string_view::npos) path = inner.substr(slash + 1);
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  Operation op;
  if (!toCodePage(path, &op.keyPath, why)) return false;
  if (!detail::checkKeyPath(op.keyPath, why)) return false;
  if (deletion && op.keyPath.empty()) {
    *why = "HKEY_CURRENT_USER itself cannot be deleted";
    return false;
  }
  op.kind = deletion ? Operation::Kind::kDeleteTree : Operation::Kind::kCreateKey;
  op.line = lineNo(index);
  ops_->push_back(std::move(op));
  keyState_ = deletion ? KeyState::kDeleted : KeyState::kKey;
  return true;
}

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
          *why = "unknown escape \\" + quoteForMessage(line.substr(i + 1, 1)) +
                 " in a quoted string (only \\\\, \\\", \\r and \\n; Windows would drop the "
                 "backslash)";
          return false;
      }
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  *why = "unterminated string: no closing '\"' on the line";
  return false;
}

bool Reader::readHex(size_t* index, size_t pos, std::vector<uint8_t>* out, std::string* why) const {
  size_t li = *index;
  std::string_view cur = lines_[li].text;
  auto fail = [&](std::string message) {
    *why = std::move(message);
    if (li != *index) *why += " (continuation line " + std::to_string(lineNo(li)) + ")";
    *index = li;
    return false;
  };
  bool afterByte = false;  // a byte was read and its ',' not yet
  while (true) {
    if (afterByte) {
      if (pos < cur.size() && cur[pos] == ',') {
        ++pos;
        afterByte = false;
        continue;
      }
      if (onlyTrailer(cur, pos)) break;
      return fail("bad hex data: expected ',' right after a byte, found " +
                  quoteForMessage(cur.substr(pos, 8)));
    }
    pos = skipBlanks(cur, pos);
    if (pos == cur.size() || cur[pos] == ';') break;
    if (cur[pos] == '\\') {
      if (!onlyTrailer(cur, pos + 1)) return fail("bad hex data: text after the continuation '\\'");
      // The next line holding anything but blanks or a comment goes on;
      // the file may end instead.
      size_t next = li + 1;
      while (next < lines_.size() && lines_[next].bad.empty() && onlyTrailer(lines_[next].text, 0))
        ++next;
      if (next == lines_.size()) {
        li = next - 1;
        break;
      }
      li = next;
      cur = lines_[li].text;
      if (!lines_[li].bad.empty()) return fail(lines_[li].bad);
      pos = 0;
      continue;
    }
    const int hi = hexDigit(cur[pos]);
    if (hi < 0)
      return fail("bad hex data: expected hex digits, found " +
                  quoteForMessage(cur.substr(pos, 8)));
    int value = hi;
    ++pos;
    if (pos < cur.size() && hexDigit(cur[pos]) >= 0) value = value * 16 + hexDigit(cur[pos++]);
    if (pos < cur.size() && hexDigit(cur[pos]) >= 0)
      return fail("bad hex data: more than two hex digits in a byte");
    out->push_back(static_cast<uint8_t>(value));
    afterByte = true;
  }
  *index = li;
  return true;
}

bool Reader::narrowHex(uint32_t type, std::vector<uint8_t>* data, std::string* why) const {
  char name[24];
  std::snprintf(name, sizeof name, "hex(%x)", static_cast<unsigned>(type));
  if (data->size() % 2 != 0) {
    *why = std::string("UTF-16 ") + name + " data of odd length (" + std::to_string(data->size()) +
           " bytes): a UTF-16 file holds this type as UTF-16LE";
    return false;
  }
  std::string text;
  utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &text);
  std::string narrow;
  if (!toCodePage(text, &narrow, why)) {
    *why = std::string(name) + " data: " + *why;
    return false;
  }
  data->assign(narrow.begin(), narrow.end());
  return true;
}

bool Reader::convertHex(uint32_t type, std::vector<uint8_t>* data, std::string* why) const {
  if (fileCodePage_.number() == codePage_.number()) return true;
  char name[24];
  std::snprintf(name, sizeof name, "hex(%x)", static_cast<unsigned>(type));
  std::string text, narrow;
  size_t bad = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  if (!fileCodePage_.decode(bytes, &text, &bad)) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[bad]));
    *why = std::string(name) + " data: byte " + byte + " has no character in code page " +
           std::to_string(fileCodePage_.number());
    return false;
  }
  if (!toCodePage(text, &narrow, why)) {
    *why = std::string(name) + " data: " + *why;
    return false;
  }
  data->assign(narrow.begin(), narrow.end());
  return true;
}

bool Reader::readValue(size_t* index, size_t pos, std::string* why) {
  const size_t first = *index;
  size_t last = first;
  const bool ok = readValueData(&last, pos, why);
  if (ok) {
    *index = last;
  } else {
    *index = last > first ? last : first + 1;
  }
  return ok;
}

bool Reader::readValueData(size_t* index, size_t pos, std::string* why) {
  const std::string_view line = lines_[*index].text;
  Operation op;
  op.line = lineNo(*index);
  if (line[pos] == '@') {
    ++pos;
  } else {
    std::string name;
    if (!readQuoted(line, &pos, &name, why)) return false;
    if (!toCodePage(name, &op.name, why)) return false;
    if (!detail::checkValueName(op.name, why)) return false;
  }
  pos = skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') {
    *why = "expected '=' after the value name";
    return false;
  }
  pos = skipBlanks(line, pos + 1);
  if (pos >= line.size()) {
    *why = "missing value data after '='";
    return false;
  }
  const char c = line[pos];
  if (c == '-') {
    if (!onlyTrailer(line, pos + 1)) {
      *why = "unexpected text after '-'";
      return false;
    }
    op.kind = Operation::Kind::kDeleteValue;
  } else if (c == '"') {
    std::string text, narrow;
    if (!readQuoted(line, &pos, &text, why)) return false;
    if (!onlyTrailer(line, pos)) {
      *why = "unexpected text after the quoted string";
      return false;
    }
    if (!toCodePage(text, &narrow, why)) return false;
    op.kind = Operation::Kind::kSetValue;
    op.type = 1;  // REG_SZ
    op.data.assign(narrow.begin(), narrow.end());
    op.data.push_back(0);
  } else if (startsWith(line, pos, "dword:")) {
    pos = skipBlanks(line, pos + 6);
    uint32_t value = 0;
    const size_t digits = readHexNumber(line, &pos, 8, &value);
    if (digits == 0 || digits > 8 || !onlyTrailer(line, pos)) {
      *why = "bad dword: expected 1 to 8 hex digits after dword:";
      return false;
    }
    op.kind = Operation::Kind::kSetValue;
    op.type = 4;  // REG_DWORD
    for (int i = 0; i < 4; ++i) op.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
  } else if (startsWith(line, pos, "hex")) {
    pos += 3;
    uint32_t type = 3;  // REG_BINARY
    if (pos < line.size() && line[pos] == '(') {
      ++pos;
      const size_t digits = readHexNumber(line, &pos, 8, &type);
      if (digits == 0 || digits > 8 || pos >= line.size() || line[pos] != ')') {
        *why = "bad hex(N) type: expected 1 to 8 hex digits and ')'";
        return false;
      }
      ++pos;
    }
    if (pos >= line.size() || line[pos] != ':') {
      *why = "bad hex data: expected ':'";
      return false;
    }
    op.kind = Operation::Kind::kSetValue;
    op.type = type;
    size_t last = *index;
    if (!readHex(&last, pos + 1, &op.data, why)) {
      *index = last;
      return false;
    }
    // The value's lines are all read: a failure from here on passes them
    // all over.
    *index = last + 1;
    if (wide_ && detail::isTextType(type) && !narrowHex(type, &op.data, why)) return false;
    if (!wide_ && detail::isTextType(type) && !convertHex(type, &op.data, why)) return false;
    *index = last;
    if (detail::getsFinalNul(type) && !op.data.empty() && op.data.back() != 0) op.data.push_back(0);
  } else {
    *why = "bad value data " + quoteForMessage(line.substr(pos, 16)) +
           ": expected \"text\", dword:, hex:, hex(N): or - (keywords in lower case)";
    return false;
  }
  ops_->push_back(std::move(op));
  return true;
}

bool Reader::run(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    problem_->line = 1;
    problem_->message = "file too large";
    return false;
  }
  bool oddByte = false;
  detail::splitLines(bytes, fileCodePage_, &lines_, &wide_, &oddByte);
  // The half character is on the last line, or after it when the text ends
  // with a line end. On the header line it leaves the header not alone
  // there, which refuses the file in either mode, as any other text after
  // the header does.
  const bool endsLine = bytes.size() >= 5 && bytes[bytes.size() - 2] == '\0' &&
                        (bytes[bytes.size() - 3] == '\n' || bytes[bytes.size() - 3] == '\r');
  const size_t oddLine = lines_.size() - (endsLine ? 0 : 1);
  if (!readHeader(oddByte && oddLine == 0)) return false;
  std::string why;
  for (size_t i = 1; i < lines_.size(); ++i) {
    const TextLine& line = lines_[i];
    const size_t pos = skipBlanks(line.text, 0);
    const bool keyLine = pos < line.text.size() && line.text[pos] == '[';
    const bool valueLine =
        pos < line.text.size() && (line.text[pos] == '"' || line.text[pos] == '@');
    if (!line.bad.empty()) {
      if (keyLine) {
        keyState_ = KeyState::kBadKey;
        badKeyLine_ = lineNo(i);
      }
      if (!passOver(lineNo(i), line.bad)) return false;
      continue;
    }
    if (pos == line.text.size() || line.text[pos] == ';') continue;
    if (keyLine) {
      why.clear();
      if (!readKey(i, pos, &why)) {
        keyState_ = KeyState::kBadKey;
        badKeyLine_ = lineNo(i);
        if (!passOver(lineNo(i), why)) return false;
      }
    } else if (valueLine) {
      switch (keyState_) {
        case KeyState::kNone:
          if (!passOver(lineNo(i), "value before any key line")) return false;
          continue;
        case KeyState::kDeleted:
          if (!passOver(lineNo(i), "value under a key deletion ([-...]) line")) return false;
          continue;
        case KeyState::kBadKey:
          if (!passOver(lineNo(i), "value under the key line " + std::to_string(badKeyLine_) +
                                       ", which was passed over"))
            return false;
          continue;
        case KeyState::kKey:
          break;
      }
      size_t next = i;
      why.clear();
      if (!readValue(&next, pos, &why)) {
        if (!passOver(lineNo(i), why)) return false;
        i = next - 1;
        continue;
      }
      i = next;
    } else {
      if (!passOver(lineNo(i), "unexpected text " + quoteForMessage(line.text.substr(pos, 16)) +
                                   ": expected [key], \"name\"=data, @=data or a ; comment"))
        return false;
    }
  }
  if (oddByte &&
      !passOver(lineNo(oddLine), "UTF-16 text of odd length: the last byte is half a character"))
    return false;
  return true;
}

}  // namespace

bool parse(std::string_view bytes, const Options& options, std::vector<Operation>* ops,
           Problem* problem, std::vector<Problem>* skipped) {
  std::vector<Operation> local;
  Problem ignored;
  if (!ops) ops = &local;
  if (!problem) problem = &ignored;
  ops->clear();
  try {
    const CodePage fileCodePage(options.codePage);
    const CodePage registryCodePage(options.registry());
    for (const CodePage* c : {&fileCodePage, &registryCodePage}) {
      if (c->ok()) continue;
      problem->line = 0;
      problem->message = "unknown code page " + std::to_string(c->number());
      return false;
    }
    Reader reader(fileCodePage, registryCodePage, options.skipBadLines, ops, problem, skipped);
    return reader.run(bytes);
  } catch (const std::bad_alloc&) {
    problem->line = 0;
    problem->message = "out of memory";
    return false;
  }
}

bool parse(std::string_view bytes, std::vector<Operation>* ops, Problem* problem) {
  return parse(bytes, Options(), ops, problem, nullptr);
}

}  // namespace tolvane::regfile
