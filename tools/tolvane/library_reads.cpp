// Buffer handling for the library's text and list getters.
#include "library_reads.h"

#include <cstring>

#include "errors.h"

namespace tolvane::tool {

namespace {
// Hides the caller-buffer rules: a getter is told the capacity, and when that is too small it
// reports the size to retry with. A text gets one retry, a list as many as it needs. readText
// hands its result code back, while the other readers pass theirs to a check that names the
// subject or creator.
constexpr int32_t kFirstCapacity = 256;
constexpr int32_t kLargestCapacity = 0xFFFF;
}  // namespace

TextRead readText(const TextGetter& getter) {
  int32_t capacity = kFirstCapacity;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<char> buffer(static_cast<size_t>(capacity), '\0');
    int32_t size = capacity;
    TextRead r;
    r.rc = getter(buffer.data(), &size);
    // A reported size of 300 leads to a second call with 300 bytes. A size that is no larger than
    // the capacity, or above the limit, returns the error at once, as does a second refusal.
    if (r.rc == TVERR_BUFFER_TOO_SMALL && size > capacity && size <= kLargestCapacity &&
        attempt == 0) {
      capacity = size;
      continue;
    }
    // The search for the NUL stops at the buffer's end, so the text never runs past it.
    if (r.rc >= 0) r.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return r;
  }
  return {TVERR_BUFFER_TOO_SMALL, {}};
}

std::optional<std::string> readOptionalText(const TextGetter& getter, const std::string& subject) {
  TextRead r = readText(getter);
  if (r.rc == TVERR_VALUE_MISSING) return std::nullopt;
  check(r.rc, subject);
  return r.text;
}

std::vector<CreatorListEntry> readCreatorList(ListGetter getter, const std::string& subject) {
  // The list can grow between two calls (another process installing); ask
  // again, with the size reported, until it fits.
  std::vector<CreatorListEntry> list(16);
  for (;;) {
    int32_t size = static_cast<int32_t>(list.size());
    int32_t rc = getter(list.data(), &size);
    // Asking for a size larger than the list makes each retry grow; without that test the same
    // call could repeat for ever.
    if (rc == TVERR_BUFFER_TOO_SMALL && size > static_cast<int32_t>(list.size())) {
      list.assign(static_cast<size_t>(size), CreatorListEntry{});
      continue;
    }
    check(rc, subject);
    // On success size is the number of entries filled, so the spare ones are cut off.
    list.resize(static_cast<size_t>(size));
    return list;
  }
}

std::string creatorOf(const CreatorListEntry& entry) {
  // Reads at most four characters, so the field needs no NUL after them.
  return std::string(entry.creator, strnlen(entry.creator, 4));
}

std::string conduitKeyPath(const std::string& creator) {
  char buffer[1024];
  int32_t size = sizeof buffer;
  checkCreator(TvGetCreatorRegPath(creator.c_str(), buffer, &size), creator, kNotAConduit);
  return std::string(buffer, static_cast<size_t>(size));
}

std::string lastKeyName(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tolvane::tool
