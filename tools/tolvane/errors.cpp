// Names and descriptions of the library's result codes, and the failure line.
#include "errors.h"

#include <tolvane/tolvane.h>

namespace tolvane::tool {

namespace {

// The texts are string literals, so the pointers that codeName and codeMeaning hand out stay valid
// for the whole run.
struct CodeInfo {
  int32_t code;
  const char* name;
  const char* meaning;
};

// A code without a row here is still reported, but as "unknown code" with the general meaning.
constexpr CodeInfo kCodes[] = {
    {TVERR_INDEX_RANGE, "TVERR_INDEX_RANGE", "list position out of range"},
    {TVERR_DELETE_FAILED, "TVERR_DELETE_FAILED",
     "nothing was there to remove, or it was not removed"},
    {TVERR_NOT_FOUND, "TVERR_NOT_FOUND", "creator is not registered"},
    {TVERR_NO_MEMORY, "TVERR_NO_MEMORY", "global memory could not be had"},
    {TVERR_ALREADY_EXISTS, "TVERR_ALREADY_EXISTS", "creator is already registered"},
    {TVERR_KEY_OPEN_FAILED, "TVERR_KEY_OPEN_FAILED", "registry key is not available"},
    {TVERR_WRITE_FAILED, "TVERR_WRITE_FAILED", "value was not written"},
    {TVERR_BAD_HANDLE, "TVERR_BAD_HANDLE", "information block is not valid"},
    {TVERR_BUFFER_TOO_SMALL, "TVERR_BUFFER_TOO_SMALL", "text is too long"},
    {TVERR_VALUE_MISSING, "TVERR_VALUE_MISSING", "value is not set"},
    {TVERR_BAD_CREATOR, "TVERR_BAD_CREATOR", "creator is malformed or not registered"},
    {TVERR_NULL_ARGUMENT, "TVERR_NULL_ARGUMENT", "a required argument is missing"},
    {TVERR_BAD_BACKUP_KIND, "TVERR_BAD_BACKUP_KIND", "backup kind must be 0"},
    {TVERR_BAD_PORT_KIND, "TVERR_BAD_PORT_KIND", "port kind must be 0 (direct) or 1 (modem)"},
    {TVERR_UNSUPPORTED, "TVERR_UNSUPPORTED", "operation is not provided"},
};

const CodeInfo* find(int32_t code) {
  for (const CodeInfo& c : kCodes) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

}  // namespace

const char* codeName(int32_t code) {
  const CodeInfo* c = find(code);
  return c ? c->name : "unknown code";
}

const char* codeMeaning(int32_t code) {
  const CodeInfo* c = find(code);
  return c ? c->meaning : "the library reported a failure";
}

// With the subject "ABCD", the code -1012 and no meaning, the line is "ABCD: creator is malformed
// or not registered (TVERR_BAD_CREATOR, -1012)".
std::string failureLine(const std::string& subject, int32_t code, const std::string& meaning) {
  return subject + ": " + (meaning.empty() ? codeMeaning(code) : meaning) + " (" + codeName(code) +
         ", " + std::to_string(code) + ")";
}

// Zero and positive results pass through unchanged, so a call that answers with a number can be
// wrapped in place.
int32_t check(int32_t rc, const std::string& subject, const std::string& meaning) {
  if (rc < 0) throw ToolError(failureLine(subject, rc, meaning), rc);
  return rc;
}

void failCreator(const std::string& creator, int32_t code, const char* notListed) {
  uint32_t id = 0;
  // The conversion is run only for its verdict on the text and `id` is dropped; a text that
  // converts was refused because it is not in the list.
  const bool wellFormed = TvConvertStringToCreatorID(creator.c_str(), &id) == 0;
  const char* meaning = wellFormed ? notListed : "creator must be exactly four characters";
  throw ToolError(failureLine(creator, code, meaning), code);
}

int32_t checkCreator(int32_t rc, const std::string& creator, const char* notListed,
                     const std::string& subject, const std::string& meaning) {
  // This comes before check(), which would not tell a malformed creator from an unlisted one. For
  // this code `subject` and `meaning` are not used: the line names the creator itself.
  if (rc == TVERR_BAD_CREATOR) failCreator(creator, rc, notListed);
  return check(rc, subject.empty() ? creator : subject, meaning);
}

std::string limitMeaning(const std::string& name, const std::string* text) {
  // The name is tested first, so it is the one blamed when both are too long. The bounds differ: a
  // name of exactly 255 characters passes, while a text passes up to 511 and is refused at 512.
  if (name.size() > TV_VALUE_NAME_MAX) {
    return "a value name of more than " + std::to_string(TV_VALUE_NAME_MAX) +
           " characters could not be read back, so nothing was stored";
  }
  if (text && text->size() >= TV_VALUE_DATA_MAX) {
    return "a text of " + std::to_string(TV_VALUE_DATA_MAX) +
           " characters or more could not be read back, so nothing was stored";
  }
  return {};
}

void require(const admin::Status& status) {
  if (status.ok()) return;
  // A negative code throws inside check(), with its name and number in the line. Code 0, or a
  // positive one that check() lets through, reaches the throw below and shows the reason alone, so
  // no failed status returns to the caller.
  if (status.code != 0) check(status.code, status.subject, status.reason);
  throw ToolError(status.reason, status.code);
}

}  // namespace tolvane::tool
