// The free-form settings of the store in use on every registry kind: the
// setters create the product key and the subkey, the getters never do and
// leave their outputs alone when the key is missing, empty texts are stored
// (never removed), and null or empty subkey names reach no key.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <string>

#include "registry/call_scope.h"
#include "store/component_key_store.h"
#include "store/value_names.h"
#include "support/registry_fixture.h"

namespace tolvane::store {
namespace {

// Writes and reads single settings through the store and checks the outcome against the registry
// itself. The setters are verified by rawValue, which walks the key's values without the store's
// reading code, and the getters by filling their outputs with markers first, so that an untouched
// output can be told from a written one. Store calls pass through wrappers that run them inside
// registry::runAtomic. Several tests end by checking that the product key still does not exist,
// which shows that a refused or failed call created nothing.
constexpr char kPreferences[] = "Software\\Tarvenco\\Quendel\\Preferences";

// Gives the tests one store and a raw view of the registry beside it.
class FreeFormSettings : public test::RegistryTest {
 protected:
  // The value's type and data straight from the registry; false when absent.
  bool rawValue(const char* path, const char* name, uint32_t* type, std::string* data) {
    platform::RegKey key = nullptr;
    if (reg().openKey(path, platform::kKeyReadWrite, &key) != platform::kRegOk) return false;
    bool found = false;
    for (uint32_t i = 0; !found; ++i) {
      char fetched[256];
      uint8_t bytes[512];
      // Both sizes are capacities on entry and actual lengths on return, so each pass needs fresh
      // ones.
      uint32_t nameLength = sizeof fetched, dataLength = sizeof bytes;
      // The type goes straight into the caller's variable on each pass, so it means something only
      // when the function returns true; the data is assigned on a match alone.
      if (reg().enumValue(key, i, fetched, &nameLength, type, bytes, &dataLength) !=
          platform::kRegOk)
        break;
      // Exact comparison, stricter than the store's own lookup, so the tests also see the case in
      // which a name was stored.
      if (std::strcmp(fetched, name) != 0) continue;
      // Assigned by length, which keeps terminators and other zero bytes visible to the caller.
      data->assign(reinterpret_cast<char*>(bytes), dataLength);
      found = true;
    }
    reg().closeKey(key);
    return found;
  }

  int32_t setDword(const char* subkey, const char* name, uint32_t value) {
    return registry::runAtomic([&] { return store_.setDwordBySubkey(subkey, name, value); });
  }
  int32_t getDword(const char* subkey, const char* name, uint32_t* result, uint32_t defaultValue) {
    return registry::runAtomic(
        [&] { return store_.getDwordBySubkey(subkey, name, result, defaultValue); });
  }
  int32_t setString(const char* subkey, const char* name, const char* text) {
    return registry::runAtomic([&] { return store_.setStringBySubkey(subkey, name, text); });
  }
  int32_t getString(const char* subkey, const char* name, char* buffer, int32_t* size,
                    const char* defaultText) {
    return registry::runAtomic(
        [&] { return store_.getStringBySubkey(subkey, name, buffer, size, defaultText); });
  }

  ComponentKeyStore store_;
};

TEST_P(FreeFormSettings, ADwordSetterCreatesTheProductKeyAndTheSubkey) {
  ASSERT_FALSE(keyExists(kProductKeyPath));
  ASSERT_EQ(0, setDword("Preferences", "Width", 0x01020304));
  uint32_t type = 0;
  std::string data;
  ASSERT_TRUE(rawValue(kPreferences, "Width", &type, &data));
  EXPECT_EQ(platform::kRegDword, type);
  // The number is stored least significant byte first, so 0x01020304 becomes 04 03 02 01. The
  // explicit length keeps the comparison at four bytes.
  EXPECT_EQ(std::string("\x04\x03\x02\x01", 4), data);

  uint32_t result = 0;
  // Value names are found in any case. Had "WIDTH" not matched "Width", the result would be the
  // default 9.
  EXPECT_EQ(0, getDword("Preferences", "WIDTH", &result, 9));
  EXPECT_EQ(0x01020304u, result);
}

TEST_P(FreeFormSettings, DwordGetterOnMissingKeysAndValues) {
  uint32_t result = 77;
  // The default stands in for a missing value, not for a missing key: here the call fails and 77
  // stays, while below, with the key made, it gives 5.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, getDword("Preferences", "Width", &result, 5));
  EXPECT_EQ(77u, result);
  EXPECT_FALSE(keyExists(kProductKeyPath));  // a getter creates nothing

  makeKey(kPreferences);
  EXPECT_EQ(0, getDword("Preferences", "Width", &result, 5));
  EXPECT_EQ(5u, result);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, getDword("Preferences", "Width", nullptr, 5));
}

TEST_P(FreeFormSettings, EmptyAndNullTextsAreStoredAsTheEmptyText) {
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(text ? "empty" : "null");
    // An older text is stored first, so a setter that ignored an empty text would be caught.
    ASSERT_EQ(0, setString("Preferences", "Title", "old"));
    ASSERT_EQ(0, setString("Preferences", "Title", text));
    uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(rawValue(kPreferences, "Title", &type, &data));
    EXPECT_EQ(platform::kRegSz, type);
    // The empty text is one byte of data, its terminator.
    EXPECT_EQ(std::string(1, '\0'), data);

    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    int32_t size = sizeof buffer;
    // A stored empty text counts as present, so the default is not used.
    EXPECT_EQ(0, getString("Preferences", "Title", buffer, &size, "default"));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(1, size);
  }
}

// A text or name the value search could not give back creates neither the
// product key nor the subkey; the longest ones are stored.
TEST_P(FreeFormSettings, SettersRefuseWhatTheReadsCouldNotGiveBack) {
  // The data limit includes the terminator: this many characters need one byte more than fits, and
  // one character fewer is the longest text accepted.
  const std::string tooLongText(TV_VALUE_DATA_MAX, 't');
  // The name limit does not include the terminator, so a name of exactly TV_VALUE_NAME_MAX
  // characters is still stored below.
  const std::string tooLongName(TV_VALUE_NAME_MAX + 1, 'N');
  EXPECT_EQ(TVERR_WRITE_FAILED, setString("Preferences", "Title", tooLongText.c_str()));
  EXPECT_EQ(TVERR_WRITE_FAILED, setString("Preferences", tooLongName.c_str(), "x"));
  EXPECT_EQ(TVERR_WRITE_FAILED, setDword("Preferences", tooLongName.c_str(), 1));
  EXPECT_FALSE(keyExists(kProductKeyPath));

  const std::string longestText(TV_VALUE_DATA_MAX - 1, 't');
  ASSERT_EQ(0, setString("Preferences", "Title", longestText.c_str()));
  // The temporary string lives until the end of the full expression, so its pointer stays valid
  // during the call.
  ASSERT_EQ(0, setDword("Preferences", std::string(TV_VALUE_NAME_MAX, 'N').c_str(), 1));
  std::string buffer(1024, '#');
  int32_t size = 1024;
  EXPECT_EQ(0, getString("Preferences", "Title", buffer.data(), &size, nullptr));
  EXPECT_EQ(longestText, buffer.c_str());
}

TEST_P(FreeFormSettings, TextGetterFollowsTheTextReadRules) {
  ASSERT_EQ(0, setString("Preferences", "Title", "abc"));
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  // "abc" needs 4 bytes with its terminator. A size of 3 is refused, the needed 4 is reported, and
  // nothing is copied.
  int32_t size = 3;
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, getString("Preferences", "Title", buffer, &size, nullptr));
  EXPECT_EQ(4, size);
  EXPECT_EQ('z', buffer[0]);
  // The size reported by the refused call is passed back as it stands and is just enough.
  EXPECT_EQ(0, getString("Preferences", "title", buffer, &size, nullptr));
  EXPECT_STREQ("abc", buffer);

  // An absent value: missing unless the default is non-empty.
  std::memset(buffer, 'z', sizeof buffer);
  size = sizeof buffer;
  for (const char* none : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(TVERR_VALUE_MISSING, getString("Preferences", "Other", buffer, &size, none));
    EXPECT_EQ(static_cast<int32_t>(sizeof buffer), size);
    EXPECT_EQ('z', buffer[0]);
  }
  EXPECT_EQ(0, getString("Preferences", "Other", buffer, &size, "dflt"));
  EXPECT_STREQ("dflt", buffer);
  // For a default the size is the character count without the terminator, 4 for "dflt"; a stored
  // text counts its terminator, so "abc" also gives 4.
  EXPECT_EQ(4, size);
}

TEST_P(FreeFormSettings, AMissingKeyLeavesTheTextOutputsUntouched) {
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  int32_t size = sizeof buffer;
  // Even a non-empty default is not delivered when the key itself cannot be opened.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, getString("Preferences", "Title", buffer, &size, "dflt"));
  EXPECT_EQ(static_cast<int32_t>(sizeof buffer), size);
  EXPECT_EQ('z', buffer[0]);
  EXPECT_FALSE(keyExists(kProductKeyPath));
}

TEST_P(FreeFormSettings, NullOrEmptySubkeyNamesReachNoKey) {
  // The product key exists here, so a call that treated an empty subkey name as the product key
  // would succeed and be noticed.
  makeKey(kProductKeyPath);
  for (const char* subkey : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(subkey ? "empty" : "null");
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, setDword(subkey, "Width", 1));
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, setString(subkey, "Title", "t"));
    uint32_t result = 77;
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, getDword(subkey, "Width", &result, 5));
    EXPECT_EQ(77u, result);
    char buffer[4] = "zz";
    int32_t size = sizeof buffer;
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, getString(subkey, "Title", buffer, &size, "d"));
    EXPECT_STREQ("zz", buffer);
    EXPECT_EQ(4, size);
  }
  uint32_t type = 0;
  std::string data;
  // Neither setter wrote its value into the product key itself.
  EXPECT_FALSE(rawValue(kProductKeyPath, "Width", &type, &data));
  EXPECT_FALSE(rawValue(kProductKeyPath, "Title", &type, &data));
}

TEST_P(FreeFormSettings, SettingsStandBesideEachOtherInTheirSubkeys) {
  ASSERT_EQ(0, setString("Wyncrest Manager", "Layout", "wide"));
  ASSERT_EQ(0, setDword("Core", "Flags", 3));
  // A backslash in the subkey name leads one level deeper, and both "Desktop" and "Memo" are
  // created on the way.
  ASSERT_EQ(0, setDword("Desktop\\Memo", "Sort", 2));  // the name is appended unchanged
  uint32_t type = 0;
  std::string data;
  EXPECT_TRUE(rawValue("Software\\Tarvenco\\Quendel\\Wyncrest Manager", "Layout", &type, &data));
  EXPECT_TRUE(rawValue("Software\\Tarvenco\\Quendel\\Core", "Flags", &type, &data));
  EXPECT_TRUE(rawValue("Software\\Tarvenco\\Quendel\\Desktop\\Memo", "Sort", &type, &data));
}

// Instantiates the suite; without it the TEST_P bodies above would not run.
TOLVANE_ON_EVERY_REGISTRY(FreeFormSettings);

}  // namespace
}  // namespace tolvane::store
