// Registry files: export and import of any subtree of the current user's
// registry in the text formats registry editors exchange.
//
// Formats. "REGEDIT4" files are 8-bit text in a Windows code page (1252
// unless Options::codePage names another); "Windows Registry Editor
// Version 5.00" files are UTF-16LE with a byte-order mark. The registry's
// names and texts are 8-bit too, in the registry's code page
// (Options::registryCodePage: UTF-8 for the Linux hive; on Windows the ANSI
// code page, the file's). Between a file and the registry every name, text and key path
// is converted, and so are the hex(1), hex(2) and hex(7) data (in a UTF-16
// file they are UTF-16LE, as Windows writes them); where the two code pages
// are the same, REGEDIT4 files hold the registry's bytes. A character the
// target cannot carry is an error of its line. Written lines end in CRLF (LF on
// request); read lines end in CRLF, LF or CR.
//
// What is read follows what Windows's own registry tools accept. The
// encoding is the file's (a byte-order mark FF FE: UTF-16LE; else 8-bit),
// whichever of the two headers it starts with. Line by line (leading
// spaces and tabs allowed everywhere):
//   header         REGEDIT4 | Windows Registry Editor Version 5.00, exactly,
//                  on line 1 (nothing after it)
//   [HKEY_CURRENT_USER\A\B]      key: created with every key above it; the
//                                value lines below apply to it. HKCU is
//                                accepted for HKEY_CURRENT_USER (any case);
//                                anything else is an error. The path runs to
//                                the last ']' of the line (names may hold
//                                ']'; text after it is ignored); one
//                                trailing '\' is dropped.
//   [-HKEY_CURRENT_USER\A\B]     deletes the key with every key below it
//                                (absent: nothing); no value lines may follow
//                                until the next key line.
//   "name"="text"                REG_SZ: the text and one NUL
//   "name"=dword:0000002a        REG_DWORD, 1..8 hex digits (blanks may
//                                follow the colon), 4 bytes
//   "name"=hex:01,ff             REG_BINARY, bytes of one or two hex digits,
//                                each followed by ',' (a last ',' may stay);
//                                blanks may come before a byte, not before
//                                its ','
//   "name"=hex(N):...            any other type N (hex): hex(0) none, hex(1)
//                                string, hex(2) expand string, hex(7)
//                                multi-string, hex(b) qword, ... hex(2) and
//                                hex(7) data that do not end in a NUL get
//                                one, as Windows gives them. In UTF-16 files
//                                the data of hex(1), hex(2) and hex(7) are
//                                UTF-16LE (an even number of bytes).
//   "name"=-                     deletes the value (absent: nothing)
//   @=...                        the unnamed value
//   ; comment                    also after a value's data
// The keywords dword, hex and hex(N) are lower case, as Windows requires.
// Hex data continue on the next line after a ',' and a '\' (then blanks or
// a comment); blank and comment lines in between are skipped, and the
// file may end there, ending the data. A continuation line that is not hex data
// makes the value bad, and is then read as a line of its own. Quoted names
// and texts escape '\' and '"' as \\ and \"; CR and LF are \r and \n. Windows
// drops the backslash of any other escape ("C:\temp" becomes "C:temp"),
// which loses what was written: here that is an error. Key path
// components are 1..255 characters, none empty; names and texts hold no
// NUL; value names are at most 16383 characters.
//
// Bad lines. By default a file with any bad line is refused whole and
// nothing is imported. With Options::skipBadLines, the lines Windows passes
// over are passed over (each reported) and the rest imported: a bad value
// line; a bad key line with the value lines under it; value lines before
// any key or under a deletion; other text. A file without its header is
// refused in either way.
//
// Writing follows regedit: a REG_SZ whose data are a text and exactly one
// NUL at the end, with no other NUL and no CR or LF, is written as a quoted
// string; a REG_DWORD of exactly 4 bytes as dword:; everything else as hex:
// (REG_BINARY) or hex(N):, wrapped at about 80 columns, so that every byte
// is kept. Export then import gives back exactly the same keys (with the
// case of their names), value names, types and bytes, in either format,
// except that hex(2) and hex(7) data gain a final NUL when they lack one.
// A text that the code page has no characters for (possible only in
// multi-byte code pages and a few single-byte ones; every byte of 1252 has
// one) is written to a REGEDIT4 file as hex(1) bytes; it cannot be written
// to a version 5.00 file, nor such a name or key name to either: export
// then fails with kUnrepresentableText.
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

#include "admin/access/hive_access.h"
#include "regfile/codepage.h"

namespace tolvane::regfile {

// Results of this module besides the public TVERR_ codes of
// <tolvane/tolvane.h> (which are fixed, and have no code for these).
// importText/apply: the file (or operation list) is malformed; nothing was
// changed, and *problem says where and what.
constexpr int32_t kMalformedFile = -1;
// exportTree: a key name holds a CR or LF byte, which no key line of a
// registry file can carry; nothing was written to *out.
constexpr int32_t kUnrepresentableKey = -2;
// exportTree: a name or text has no form in the chosen code page (see
// above); *problem names it. Nothing was written to *out.
constexpr int32_t kUnrepresentableText = -3;
// Any call: the system has no converter for Options::codePage.
constexpr int32_t kUnknownCodePage = -4;

enum class Format { kRegedit4, kRegedit5 };

// The code page of the registry's own names and texts. On Windows the
// 8-bit registry functions use the ANSI code page, taken to be the file's
// (Options::codePage): 0 says so, and is the default. The Linux hive holds
// UTF-8 (kHiveCodePage), what Linux programs and terminals use: its
// administration code names it in Options::registryCodePage.
inline constexpr unsigned kRegistryCodePage = 0;
inline constexpr unsigned kHiveCodePage = 65001;

struct Options {
  unsigned codePage = kDefaultCodePage;  // Windows code-page number of REGEDIT4 files
  // The registry's (kRegistryCodePage; 0: codePage). Between a file and a
  // registry of different code pages every name, text, key path and
  // hex(1), hex(2) and hex(7) data is converted.
  unsigned registryCodePage = kRegistryCodePage;
  unsigned registry() const { return registryCodePage ? registryCodePage : codePage; }
  bool skipBadLines = false;  // import: pass over bad lines
  bool lfLineEnds = false;    // export: LF instead of CRLF
};

struct Problem {
  int line = 0;         // 1-based line where the bad entry starts
  std::string message;  // what is wrong
};

// One entry of a registry file, in file order: a change as the library's
// administration entry points apply it (kCreateKey for [key], kDeleteTree
// for [-key], kSetValue for "name"=data, kDeleteValue for "name"=-).
using Operation = admin::Change;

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
// With options (code page, line ends); also kUnknownCodePage and
// kUnrepresentableText, when *problem (may be null) says what.
int32_t exportTree(const std::string& keyPath, Format format, const Options& options,
                   std::string* out, Problem* problem);

// Parses and validates a whole file without touching the registry. On
// success *ops holds its entries in file order (every value operation comes
// after a kCreateKey, with no kDeleteTree in between) and the result is true.
// On failure the result is false, *ops is unspecified and *problem (when
// given) names the line and what is wrong. `ops` may be null.
bool parse(std::string_view bytes, std::vector<Operation>* ops, Problem* problem);
// With options. With skipBadLines, the lines passed over are appended to
// *skipped (may be null), and only a missing header fails. An unknown code
// page fails with problem->line 0.
bool parse(std::string_view bytes, const Options& options, std::vector<Operation>* ops,
           Problem* problem, std::vector<Problem>* skipped);

// True when the list is one parse could make: valid paths and names, a key
// operation before every value operation and no deletion in between;
// otherwise *problem names the first operation that is not.
bool checkOperations(const std::vector<Operation>& ops, Problem* problem);

// Applies operations, as parse produces them, in one atomic unit:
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
// With options; also kUnknownCodePage. `skipped` may be null.
int32_t importText(std::string_view bytes, const Options& options, Problem* problem,
                   std::vector<Problem>* skipped);

}  // namespace tolvane::regfile
