// Reading the product key whole, and the rules that find what the library
// cannot see, name or read back in it.
#include "config_check.h"

#include <tolvane/tolvane.h>

#include "admin/access/hive_access.h"
#include "errors.h"
#include "listed_keys.h"
#include "output.h"
#include "text_encoding.h"
#include "value_rules.h"

namespace tolvane::tool {

namespace {

// Both limits are inclusive: a name of 255 characters with 512 bytes of data still fits, and one
// more of either makes the value a misfit.
bool fits(const StoredValue& v) {
  return v.name.size() <= TV_VALUE_NAME_MAX && v.data.size() <= TV_VALUE_DATA_MAX;
}

// "Arguments" (600 bytes), or the start of a long name with its length.
std::string describe(const StoredValue& v) {
  // A name of up to 40 characters is shown whole; one of 41 or more becomes its first 32 and
  // "...", 35 characters in all.
  std::string name = v.name.size() > 40 ? v.name.substr(0, 32) + "..." : v.name;
  std::string text = "\"" + name + "\" (";
  // The name's length is told only when the name is over its limit; otherwise the byte count that
  // follows gives the reason.
  if (v.name.size() > TV_VALUE_NAME_MAX)
    text += "a name of " + std::to_string(v.name.size()) + " characters, ";
  return text + std::to_string(v.data.size()) + " bytes)";
}

// The first byte is the lowest whatever the host's byte order, so the bytes 41 42 43 44 (hex) give
// 0x44434241. Missing bytes count as zero, so empty data gives 0, which checkRecordKey takes for
// no creator. The cast through unsigned char keeps a byte of 0x80 or more from spreading its sign
// over the higher bytes.
uint32_t firstFourBytes(const std::string& data) {
  uint32_t n = 0;
  for (size_t i = 0; i < 4 && i < data.size(); ++i)
    n |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return n;
}

std::string shownCreator(uint32_t id) {
  return creatorNameable(id) ? creatorChars(id) : creatorHex(id);
}

// `key` is the bare name of a direct subkey, as StoredKey holds it; the product path is put before
// it here.
std::string removeAdvice(const std::string& key) {
  return "remove the key (tolvane hive import of a file holding [-HKEY_CURRENT_USER\\" +
         productKeyPath() + "\\" + key + "])";
}

// The result points into `list`, so it holds only while that vector is left unchanged. Null means
// the library's listing does not contain the creator.
const ListedKey* listedWith(const std::vector<ListedKey>& list, uint32_t creator) {
  for (const ListedKey& r : list) {
    if (r.creator == creator) return &r;
  }
  return nullptr;
}

// The findings about one registration or desktop-module key.
void checkRecordKey(const StoredKey& key, size_t firstMisfit, const std::vector<ListedKey>& list,
                    const char* noun, std::vector<Finding>* out) {
  // An index equal to the number of values means "not found", here and for firstMisfit. The tests
  // below go from the broadest obstacle to the narrowest and each returns, so this function adds
  // at most one finding to `out`.
  size_t creatorAt = key.values.size();
  for (size_t i = 0; i < key.values.size(); ++i) {
    if (admin::namesEqual(key.values[i].name, store::kCreatorValue)) {
      creatorAt = i;
      break;
    }
  }
  if (creatorAt == key.values.size()) {
    out->push_back(
        {key.name, kNoCreator,
         std::string("named like a ") + noun + " but holds no \"Creator\", so no call sees it",
         "give it a \"Creator\" or " + removeAdvice(key.name)});
    return;
  }
  // creatorAt is a real index by now, so a firstMisfit that means "none" cannot pass this test.
  // With a misfit at 1 and "Creator" at 2 the creator is hidden; with "Creator" at 0 and a misfit
  // at 1 it is still readable, and findProblems reports the misfit instead.
  if (firstMisfit <= creatorAt) {
    const StoredValue& misfit = key.values[firstMisfit];
    out->push_back({key.name, kHiddenCreator,
                    firstMisfit == creatorAt
                        ? "its \"Creator\" " + describe(misfit) +
                              " is too long for the library's reads, so no call sees this " + noun
                        : "its \"Creator\" comes after the value " + describe(misfit) +
                              ", which is too long for the library's reads, so no call sees this " +
                              noun,
                    "shorten or remove \"" + misfit.name.substr(0, 40) + "\""});
    return;
  }
  const uint32_t id = firstFourBytes(key.values[creatorAt].data);
  if (id == 0) {
    out->push_back(
        {key.name, kNoCreator,
         std::string("its \"Creator\" is 0, so it is not a ") + noun + " and no call sees it",
         "give it a creator or " + removeAdvice(key.name)});
    return;
  }
  const ListedKey* listed = listedWith(list, id);
  if (!listed) {
    out->push_back({key.name, kPastTheList,
                    "creator " + shownCreator(id) +
                        " lies past the 100 the library lists, so no call sees this " + noun,
                    std::string("remove a ") + noun + " that is not needed, or this key"});
    return;
  }
  // The listing names the key the library uses for this creator. If keys A and B hold the same one
  // and the listing names A, then A goes on to the next test and B is reported here.
  if (listed->key != key.name) {
    out->push_back({key.name, kDuplicateCreator,
                    "a second key of creator " + shownCreator(id) + "; the library uses " +
                        listed->key + " and no call reaches this one",
                    removeAdvice(key.name)});
    return;
  }
  if (!creatorNameable(id)) {
    out->push_back(
        {key.name, creatorHasZeroByte(id) ? kZeroByteCreator : kUnnameableCreator,
         "creator " + creatorHex(id) + " " + unnameableReason(id) +
             (creatorHasZeroByte(id) || creatorIsText(id)
                  ? ", so no call can name it by its creator"
                  : ", so it cannot be shown or typed as four characters"),
         removeAdvice(key.name) + " and install it anew under a four-character creator"});
  }
}

// Only data of these types is tested as UTF-8; a number or other binary data may hold bytes that
// are not UTF-8 without being wrong.
bool holdsText(uint32_t type) {
  return type == admin::kTypeText || type == admin::kTypeExpandText || type == 7;
}

// The first name or text of the key that is not UTF-8, and how many are
// not; a hive written under the old rule holds them.
void checkEncoding(const StoredKey& key, std::vector<Finding>* out) {
  // A key gets one finding at most, however many of its texts are wrong: the first is quoted and
  // the others are only counted.
  std::string first;
  size_t count = 0;
  if (!isUtf8(key.name)) {
    first = "its name";
    ++count;
  }
  for (const StoredValue& v : key.values) {
    // A value whose name and text are both not UTF-8 counts once and is described by its name.
    const bool name = !isUtf8(v.name), text = holdsText(v.type) && !isUtf8(v.data);
    if (!name && !text) continue;
    if (first.empty()) {
      first = (name ? "the name of \"" : "the text of \"") + escaped(v.name.substr(0, 40)) + "\"";
    }
    ++count;
  }
  if (count == 0) return;
  out->push_back({key.name, kNotUtf8,
                  first + (count > 1 ? " and " + std::to_string(count - 1) + " more" : "") +
                      " not UTF-8, the hive's encoding (written under the old code-page rule?), "
                      "so programs and the tool read other characters",
                  "tolvane hive convert --from 1252 (or the code page they were written in)"});
}

// Known values of the key stored as another type than the library reads.
void checkTypes(const StoredKey& key, std::vector<Finding>* out) {
  const KeyKind kind = kindOfKey(productKeyPath() + "\\" + key.name);
  for (const StoredValue& v : key.values) {
    // "Creator" is left to checkRecordKey, which judges it by its bytes.
    if (admin::namesEqual(v.name, store::kCreatorValue)) continue;
    const std::string problem = typedWriteProblem(kind, v.name, v.type);
    if (problem.empty()) continue;
    // The advice hangs on the wording of typedWriteProblem: if "is never listed" goes from its
    // message, such a value gets the advice about types instead.
    const bool range = problem.find("is never listed") != std::string::npos;
    out->push_back({key.name, kWrongType, problem,
                    range ? "set it under a number from 0 to 99, or remove it (tolvane key unset)"
                          : "write it anew with its type, or remove it (tolvane key unset)"});
  }
}

}  // namespace

// One call fills the keys and both listings, so they describe the same state of the hive.
// findProblems depends on that: with listings read at another moment, a key just added could pass
// for one past the list.
Snapshot readSnapshot() {
  Snapshot snapshot;
  admin::RawTree product;
  // A failure throws here, before any key is copied, so no partly filled snapshot is returned.
  check(admin::readConfiguration(&product, &snapshot.conduits, &snapshot.modules),
        "configuration check");
  // The product key itself comes first; its direct subkeys follow.
  for (size_t i = 1; i < product.size(); ++i) {
    const admin::RawKey& raw = product[i];
    // The last part of the path is the name. Without a backslash rfind gives npos, and npos + 1
    // wraps to 0, so the whole path is taken.
    StoredKey stored{raw.path.substr(raw.path.rfind('\\') + 1), {}};
    for (const admin::RawValue& v : raw.values) {
      // The length is passed along, so zero bytes inside the data are kept and data.size() is the
      // full stored size that fits() compares.
      stored.values.push_back(
          {v.name, v.type,
           std::string(reinterpret_cast<const char*>(v.data.data()), v.data.size())});
    }
    snapshot.keys.push_back(std::move(stored));
  }
  return snapshot;
}

std::vector<Finding> findProblems(const Snapshot& snapshot) {
  std::vector<Finding> out;
  for (const StoredKey& key : snapshot.keys) {
    // Only the first misfit matters, because the values after it read as absent too; the number of
    // values stands for "none".
    size_t firstMisfit = key.values.size();
    for (size_t i = 0; i < key.values.size(); ++i) {
      if (!fits(key.values[i])) {
        firstMisfit = i;
        break;
      }
    }
    // The name alone decides whether a key is held to the rules for registrations or desktop
    // modules; other keys still get the checks of types, encoding and size.
    const bool conduit = admin::nameStartsWith(key.name, store::kComponentPrefix) ||
                         admin::nameStartsWith(key.name, store::kApplicationPrefix);
    const bool module = admin::nameStartsWith(key.name, store::kModulePrefix);
    // The size is kept because out.back() may be a finding about an earlier key; only growth past
    // it shows that this key added one.
    const size_t before = out.size();
    if (conduit) checkRecordKey(key, firstMisfit, snapshot.conduits, "registration", &out);
    if (module) checkRecordKey(key, firstMisfit, snapshot.modules, "desktop module", &out);
    // This must be settled before checkTypes and checkEncoding run, since either may append a
    // finding and out.back() would then no longer be that of checkRecordKey.
    const bool creatorHidden = out.size() > before && out.back().kind == kHiddenCreator;
    checkTypes(key, &out);
    checkEncoding(key, &out);
    // A hidden-creator finding already names this misfit, so the same value is not reported twice.
    if (firstMisfit < key.values.size() && !creatorHidden) {
      // With five values and the misfit at index 1 this is 5 - 1 - 1 = 3, the values after it. The
      // test above keeps the subtraction from wrapping.
      const size_t after = key.values.size() - firstMisfit - 1;
      out.push_back({key.name, kUnreadableValue,
                     "the value " + describe(key.values[firstMisfit]) +
                         " is too long for the library's reads (names of up to 255 characters, "
                         "data of up to 512 bytes), so it" +
                         (after ? " and the " + std::to_string(after) + " value" +
                                      (after == 1 ? "" : "s") + " after it read"
                                : " reads") +
                         " as absent",
                     "shorten or remove \"" + key.values[firstMisfit].name.substr(0, 40) + "\""});
    }
  }
  return out;
}

}  // namespace tolvane::tool
