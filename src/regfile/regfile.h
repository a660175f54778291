// Registry files: export and import of any subtree of the current user's
// registry in the text formats registry editors exchange.
//
// Formats. "REGEDIT4" files are 8-bit text, every byte as it is.
// "Windows Registry Editor Version 5.00" files are UTF-16LE with a
// byte-order mark; the library's names and texts are 8-bit, so the whole
// text is converted as Latin-1 (byte value = code point) both ways, and on
// reading a code point above U+00FF is an error. The same mapping applies to
// the hex(N): data of the string types (see below). Both are read (told apart
// by the byte-order mark and the header line); either is written, REGEDIT4
// by default. Written lines end in CRLF; read lines may end in CRLF or LF.
//
// The text, line by line (leading spaces and tabs allowed everywhere):
//   header         REGEDIT4 | Windows Registry Editor Version 5.00 (line 1)
//   [HKEY_CURRENT_USER\A\B]      key: created with every key above it; the
//                                value lines below apply to it. HKCU is
//                                accepted for HKEY_CURRENT_USER; anything
//                                else is an error. The path runs to the last
//                                ']' of the line, so names may hold ']'.
//   [-HKEY_CURRENT_USER\A\B]     deletes the key with every key below it
//                                (absent: nothing); no value lines may follow
//                                until the next key line.
//   "name"="text"                REG_SZ: the text and one NUL
//   "name"=dword:0000002a        REG_DWORD, 1..8 hex digits, 4 bytes
//   "name"=hex:01,ff             REG_BINARY, bytes as two hex digits each
//   "name"=hex(N):...            any other type N (hex): hex(0) none, hex(1)
//                                string, hex(2) expand string, hex(7)
//                                multi-string, hex(b) qword, ... The bytes
//                                are the registry's bytes exactly, except in
//                                version 5.00 files for hex(1), hex(2) and
//                                hex(7): there, as registry editors write
//                                them, they are UTF-16LE, each registry byte
//                                b the code unit b (bytes b,00). Reading such
//                                data takes an even number of bytes with
//                                every code unit at most U+00FF, one registry
//                                byte each; anything else is an error.
//   "name"=-                     deletes the value (absent: nothing)
//   @=...                        the unnamed value
//   ; comment                    also after a value's data
// Hex data continue on the next line after a trailing '\' (the next line's
// leading spaces are skipped). Quoted names and texts escape '\' and '"' as
// \\ and \"; a name also writes CR and LF as \r and \n (read in texts as
// well); any other escape is an error. Key path components are 1..255
// characters, none empty; names and texts hold no NUL; value names are at
// most 16383 characters.
//
// Writing follows regedit: a REG_SZ whose data are a text and exactly one
// NUL at the end, with no other NUL and no CR or LF, is written as a quoted
// string; a REG_DWORD of exactly 4 bytes as dword:; everything else as hex:
// (REG_BINARY) or hex(N):, wrapped at about 80 columns, so that every byte is
// kept (every byte sequence has its UTF-16 form, so version 5.00 files keep
// them too). Export then import gives back exactly the same keys (with the
// case of their names), value names, types and bytes, in either format.
//
// Import adds to what is there, as regedit does: keys and values the file
// does not name are left alone; a file meant to replace a subtree starts
// with its [-key] line.
//
// Input is outside data: parsing runs in time and memory bounded by the
// input's size, never recurses, and handles any byte sequence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::regfile {

// Results of this module besides the public TVERR_ codes of
// <tolvane/tolvane.h> (which are fixed, and have no code for these).
// importText/apply: the file (or operation list) is malformed; nothing was
// changed, and *problem says where and what.
constexpr int32_t kMalformedFile = -1;
// exportTree: a key name holds a CR or LF byte, which no key line of a
// registry file can carry; nothing was written to *out.
constexpr int32_t kUnrepresentableKey = -2;

enum class Format { kRegedit4, kRegedit5 };

struct Problem {
  int line = 0;         // 1-based line where the bad entry starts
  std::string message;  // what is wrong
};

// One entry of a registry file, in file order.
struct Operation {
  enum class Kind {
    kCreateKey,    // [key]: create keyPath; the value operations after it apply to it
    kDeleteTree,   // [-key]: delete keyPath and every key below it
    kSetValue,     // "name"=data: create or replace `name` of the current key
    kDeleteValue,  // "name"=-: delete `name` of the current key
  };
  Kind kind = Kind::kCreateKey;
  int line = 0;               // 1-based line the entry starts on
  std::string keyPath;        // key operations: relative to HKCU ("" is HKCU itself)
  std::string name;           // value operations: the name ("" for @)
  uint32_t type = 0;          // kSetValue: the value type
  std::vector<uint8_t> data;  // kSetValue: the bytes as the registry holds them

  bool operator==(const Operation&) const = default;
};

// The text of the subtree at `keyPath` (relative to HKCU, e.g.
// "Software\\Tarvenco"; "" for the whole of HKCU): the key itself and every
// key below it, parents first and subkeys in enumeration order, each with its
// values in enumeration order; empty keys too. Key names are written with the
// case they are stored with, whatever the case of `keyPath`. Read in one
// atomic unit. Results: 0 (*out replaced), TVERR_NULL_ARGUMENT (null `out`),
// TVERR_KEY_OPEN_FAILED (no such key, a malformed path, or the registry could
// not be read), TVERR_NO_MEMORY, kUnrepresentableKey. *out is left alone on
// failure.
int32_t exportTree(const std::string& keyPath, Format format, std::string* out);
// REGEDIT4.
int32_t exportTree(const std::string& keyPath, std::string* out);

// Parses and validates a whole file without touching the registry. On
// success *ops holds its entries in file order (every value operation comes
// after a kCreateKey, with no kDeleteTree in between) and the result is true.
// On failure the result is false, *ops is unspecified and *problem (when
// given) names the line and what is wrong. `ops` may be null.
bool parse(std::string_view bytes, std::vector<Operation>* ops, Problem* problem);

// Applies operations, as parse produces them, in one atomic unit (runAtomic):
// keys are created with every key above them, deletions of absent keys and
// values are no-ops, subtrees are deleted depth-first. The list is checked
// first (paths, names, a key before every value operation); a list that fails
// the check gives kMalformedFile with *problem filled and changes nothing.
// When an apply step fails, the whole unit is rolled back (where the registry
// has transactions, i.e. not on the real Windows registry) and the result is
// that step's code: TVERR_KEY_OPEN_FAILED, TVERR_WRITE_FAILED or
// TVERR_DELETE_FAILED; TVERR_NO_MEMORY.
int32_t apply(const std::vector<Operation>& ops, Problem* problem);

// parse, then apply. Results: 0, kMalformedFile (*problem filled, nothing
// changed), or apply's codes. `problem` may be null.
int32_t importText(std::string_view bytes, Problem* problem);

}  // namespace tolvane::regfile
