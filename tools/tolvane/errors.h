// Result-code names and the one kind of failure the tool reports: a line on
// stderr naming what failed, the code's name and its number, then a
// non-zero exit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "admin/hive_admin.h"

namespace tolvane::tool {

// "TVERR_BAD_CREATOR" for -1012; "unknown code" for a number the library
// does not define.
const char* codeName(int32_t code);

// A short, general description of the code ("creator is malformed or not
// registered").
const char* codeMeaning(int32_t code);

// A failure that ends the command. `code` is the library's result code, or 0
// when the failure is the tool's own (a file that cannot be read, a problem
// found by a check).
class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& line, int32_t code = 0) : std::runtime_error(line), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

// The line for a library failure: "<subject>: <meaning> (<NAME>, <code>)";
// an empty `meaning` takes codeMeaning(code).
std::string failureLine(const std::string& subject, int32_t code, const std::string& meaning = {});

// Returns `rc` when it is not negative; otherwise throws the ToolError of
// failureLine(subject, rc, meaning).
int32_t check(int32_t rc, const std::string& subject, const std::string& meaning = {});

// Returns when an administration step succeeded; otherwise throws its
// failure: the library's refusal through check(), any other as its line.
void require(const admin::Status& status);

// What TVERR_BAD_CREATOR means for a well-formed creator, per list.
inline constexpr const char* kNotAConduit = "creator is not registered";
inline constexpr const char* kNotAModule = "creator is not registered as a desktop module";

// Throws for a creator the library refused as TVERR_BAD_CREATOR, telling a
// malformed text from one that is not in the list (`notListed`: one of the
// two texts above).
[[noreturn]] void failCreator(const std::string& creator, int32_t code, const char* notListed);

// check() for calls that take a creator: TVERR_BAD_CREATOR goes through
// failCreator, any other failure through check() with `subject` (the
// creator when empty).
int32_t checkCreator(int32_t rc, const std::string& creator, const char* notListed,
                     const std::string& subject = {}, const std::string& meaning = {});

// What TVERR_WRITE_FAILED means for a value beyond the library's limits (a
// name of more than 255 characters, a text of 512 or more: the reads could
// not give it back, so it is not stored); empty for a value within them.
// `text` may be null (a number).
std::string limitMeaning(const std::string& name, const std::string* text);

// What TVERR_INDEX_RANGE means for an install into a full list.
inline constexpr const char* kConduitListFull =
    "the list already holds 100 registrations, the most the library can list; remove one first";
inline constexpr const char* kModuleListFull =
    "the list already holds 100 desktop modules, the most the library can list; remove one first";

}  // namespace tolvane::tool
