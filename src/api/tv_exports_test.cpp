// The conduit exports end to end, from a caller through the manager and the
// store to the registry and back, on every registry kind.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "support/faulty_registry.h"
#include "support/registry_fixture.h"

namespace tolvane {
namespace {

// Calls the C exports as an outside program would, then checks the result codes, the caller's
// buffers and what is left in the registry. A typical test installs a creator, sets values through
// one export and reads them back through another. States that the installs refuse to make, such as
// two keys with one creator, are written straight into the registry. Tests that inject faults swap
// in a wrapper registry and must put the previous one back before they look at the outcome,
// because the exports use whichever registry is current.
class TvExports : public test::RegistryTest {
 protected:
  std::vector<std::string> productSubkeys() { return subkeys("Software\\Tarvenco\\Quendel"); }
  // Writes a 32-bit "Creator" straight into a key, as another program would.
  void rawRegistration(const char* subkey, uint32_t creator) {
    std::string path = std::string("Software\\Tarvenco\\Quendel\\") + subkey;
    // This write does not pass through the manager, so it opens and commits a unit of its own. A
    // failed ASSERT leaves only this helper; the calling test records the failure but goes on.
    ASSERT_EQ(0, reg().beginUnit(true));
    platform::RegKey k = nullptr;
    ASSERT_EQ(0, reg().createKey(path.c_str(), platform::kKeyReadWrite, &k));
    // The number is stored as it lies in memory, four bytes long. The first character of the
    // creator is in bits 24 to 31, so 0x61626364 stands for "abcd".
    ASSERT_EQ(0, reg().setValue(k, "Creator", platform::kRegDword,
                                reinterpret_cast<const uint8_t*>(&creator), 4));
    reg().closeKey(k);
    ASSERT_EQ(0, reg().commitUnit());
  }
};

TEST_P(TvExports, VersionIsTwoWithOrWithoutKeys) {
  EXPECT_EQ(2, TvGetLibVersion());
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  EXPECT_EQ(2, TvGetLibVersion());
}

TEST_P(TvExports, UnregisteredOrMalformedCreatorsAreBadCreatorExceptWhereNotFoundIsTheAnswer) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  // A marker: the failing getters in the loop must not store anything here, which is checked once
  // the loop is done.
  int32_t v = 7;
  char buf[32];
  int32_t size = sizeof buf;
  // "wxyz" is well formed but not installed, while "abc" and "abcde" have the wrong length. These
  // calls do not tell the two cases apart.
  for (const char* c : {"wxyz", "abc", "abcde", ""}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(TVERR_BAD_CREATOR, TvSetCreatorPriority(c, 1));
    EXPECT_EQ(TVERR_BAD_CREATOR, TvGetCreatorPriority(c, &v));
    EXPECT_EQ(TVERR_BAD_CREATOR, TvGetCreatorName(c, buf, &size));
    EXPECT_EQ(TVERR_BAD_CREATOR, TvSetCreatorValueString(c, "X", "y"));
    EXPECT_EQ(TVERR_BAD_CREATOR, TvGetCreatorRegPath(c, buf, &size));
  }
  EXPECT_EQ(7, v);
  // Removal and the type query do tell them apart: a well-formed creator that has no key is "not
  // found", and a text of the wrong length is still a bad creator.
  EXPECT_EQ(TVERR_NOT_FOUND, TvRemoveConduitByCreatorID("wxyz"));
  EXPECT_EQ(TVERR_NOT_FOUND, TvGetCreatorType("wxyz"));
  EXPECT_EQ(TVERR_BAD_CREATOR, TvRemoveConduitByCreatorID("abcde"));
  EXPECT_EQ(TVERR_BAD_CREATOR, TvGetCreatorType("abc"));
  EXPECT_EQ(1, TvGetConduitCount());
}

TEST_P(TvExports, FixedNameValuesRoundTripAndReportTheirDefaults) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  // Neither expected default is -5, so a getter that returned 0 without storing a result would be
  // caught.
  int32_t v = -5;
  EXPECT_EQ(0, TvGetCreatorPriority("abcd", &v));
  // A fresh install reads back priority 2 although no priority was set through the exports.
  EXPECT_EQ(2, v);
  EXPECT_EQ(0, TvGetCreatorIntegrate("abcd", &v));
  EXPECT_EQ(0, v);
  EXPECT_EQ(0, TvSetCreatorPriority("abcd", 9));
  EXPECT_EQ(0, TvGetCreatorPriority("abcd", &v));
  EXPECT_EQ(9, v);

  using Set = int32_t (*)(const char*, const char*);
  using Get = int32_t (*)(const char*, char*, int32_t*);
  // Ties a setter and its getter to the registry value they share. A pair that agreed with each
  // other on the wrong name would pass a plain round trip, so the name is checked separately
  // through the generic getter.
  struct Case {
    Set set;
    Get get;
    const char* valueName;
  } const cases[] = {
      {TvSetCreatorName, TvGetCreatorName, "Conduit"},
      {TvSetCreatorFile, TvGetCreatorFile, "File0"},
      {TvSetCreatorDirectory, TvGetCreatorDirectory, "Directory"},
      {TvSetCreatorRemote, TvGetCreatorRemote, "Remote0"},
      {TvSetCreatorUser, TvGetCreatorUser, "Username"},
      {TvSetCreatorTitle, TvGetCreatorTitle, "Name"},
      {TvSetCreatorInfo, TvGetCreatorInfo, "Information"},
      {TvSetCreatorModule, TvGetCreatorModule, "Module"},
      {TvSetCreatorArgument, TvGetCreatorArgument, "Arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valueName);
    char buf[64] = "untouched";
    int32_t size = sizeof buf;
    // The fixed-name getters take no default, so an absent value is an error that leaves both the
    // buffer and the size as they were.
    EXPECT_EQ(TVERR_VALUE_MISSING, c.get("abcd", buf, &size));
    EXPECT_STREQ("untouched", buf);
    EXPECT_EQ(64, size);
    std::string text = std::string("v-") + c.valueName;
    ASSERT_EQ(0, c.set("abcd", text.c_str()));
    ASSERT_EQ(0, c.get("abcd", buf, &size));
    EXPECT_EQ(text, buf);
    // For a stored text the size comes back with the NUL counted: "v-Conduit" has 9 characters and
    // gives 10.
    EXPECT_EQ(static_cast<int32_t>(text.size() + 1), size);
    // The value sits under its own name, readable through the generic call.
    size = sizeof buf;
    ASSERT_EQ(0, TvGetCreatorValueString("abcd", c.valueName, buf, &size, nullptr));
    EXPECT_EQ(text, buf);
  }
}

TEST_P(TvExports, GenericValuesAndTheSixteenBitCapacity) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 1));
  EXPECT_EQ(0, TvSetCreatorValueDword("abcd", "Speed", -3));
  int32_t v = 0;
  // Stored as "Speed" and read as "speed": value names match without regard to case.
  EXPECT_EQ(0, TvGetCreatorValueDword("abcd", "speed", &v, 11));
  EXPECT_EQ(-3, v);
  // An absent number is not an error here. The call succeeds and hands back the default, 11.
  EXPECT_EQ(0, TvGetCreatorValueDword("abcd", "Absent", &v, 11));
  EXPECT_EQ(11, v);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvGetCreatorValueDword("abcd", "Speed", nullptr, 0));

  ASSERT_EQ(0, TvSetCreatorValueString("abcd", "Label", "abc"));
  char buf[8] = "";
  int32_t size = 65536;  // capacity counts only the low 16 bits
  // 65536 has 16 zero low bits, so the capacity counts as 0. The size then reports what is needed:
  // three characters and the NUL, 4.
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, TvGetCreatorValueString("abcd", "Label", buf, &size, nullptr));
  EXPECT_EQ(4, size);
  // The low 16 bits are now 4, exactly enough for "abc" and its NUL.
  size = 65536 + 4;
  EXPECT_EQ(0, TvGetCreatorValueString("abcd", "Label", buf, &size, nullptr));
  EXPECT_STREQ("abc", buf);
  // A default applies only to an absent value.
  size = 3;
  // Capacity 3 holds "xy" and its NUL, but the size comes back as 2. A default is reported without
  // the NUL, unlike a stored text.
  EXPECT_EQ(0, TvGetCreatorValueString("abcd", "None", buf, &size, "xy"));
  EXPECT_STREQ("xy", buf);
  EXPECT_EQ(2, size);
}

TEST_P(TvExports, RemoveByCreatorTakesEveryKeyOfTheCreator) {
  // Two keys of one creator, under both subkey prefixes, with another creator's key between them.
  rawRegistration("Component0", 0x636E7473);  // cnts
  rawRegistration("Component1", 0x61626364);  // abcd
  rawRegistration("Application4", 0x636E7473);
  // Three keys but two creators: keys that share a creator count once.
  EXPECT_EQ(2, TvGetConduitCount());
  // A successful removal returns the number of keys it deleted, not 0.
  EXPECT_EQ(2, TvRemoveConduitByCreatorID("cnts"));
  EXPECT_EQ(std::vector<std::string>{"Component1"}, productSubkeys());
  EXPECT_EQ(TVERR_NOT_FOUND, TvRemoveConduitByCreatorID("cnts"));
}

TEST_P(TvExports, RemoveByCreatorEndsWhenARemovalFails) {
  rawRegistration("Component0", 0x636E7473);
  test::FaultyRegistry faulty(reg());
  // The wrapper is a local object, so the previous registry has to be back in place before this
  // test returns.
  platform::Registry* previous = platform::substituteRegistry(&faulty);
  faulty.failAlways(test::FaultyRegistry::kDeleteKey, platform::kRegAccessDenied);
  // The caller gets the error code itself, not a count of the keys removed so far.
  EXPECT_EQ(TVERR_DELETE_FAILED, TvRemoveConduitByCreatorID("cnts"));
  platform::substituteRegistry(previous);
  // Read through the real registry again, to show that the key outlived the failed delete.
  EXPECT_EQ(1, TvGetConduitCount());
}

TEST_P(TvExports, RegPathNeedsRoomForItsNul) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  const std::string path = "Software\\Tarvenco\\Quendel\\Component0";
  char buf[64];
  std::memset(buf, 'z', sizeof buf);
  // The path has 36 characters. A capacity of 36 leaves no room for the NUL and is refused, while
  // 37 is enough.
  int32_t size = static_cast<int32_t>(path.size());
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, TvGetCreatorRegPath("abcd", buf, &size));
  EXPECT_EQ(static_cast<int32_t>(path.size()), size);
  EXPECT_EQ('z', buf[0]);
  size = static_cast<int32_t>(path.size() + 1);
  EXPECT_EQ(0, TvGetCreatorRegPath("abcd", buf, &size));
  EXPECT_EQ(path, buf);
  // The size comes back without the NUL, 36, so it cannot be passed on unchanged as the capacity
  // of another call.
  EXPECT_EQ(static_cast<int32_t>(path.size()), size);
}

TEST_P(TvExports, CountsListsAndPositions) {
  EXPECT_EQ(0, TvGetConduitCount());  // no product key at all
  // Type 2 makes an application and type 0 a component. This creator is installed first yet listed
  // second, which shows that the list does not follow install order.
  ASSERT_EQ(0, TvInstallCreator("abcd", 2));
  ASSERT_EQ(0, TvInstallCreator("wxyz", 0));
  EXPECT_EQ(TVERR_ALREADY_EXISTS, TvInstallCreator("abcd", 0));
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvInstallCreator(nullptr, 0));
  EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("abcd"));
  EXPECT_EQ(KIND_COMPONENT, TvGetCreatorType("wxyz"));

  CreatorListEntry list[2];
  // Fills the entries with a marker byte, so that bytes the fill leaves alone can be recognised.
  std::memset(list, 0x7E, sizeof list);
  int32_t size = 0;
  // A capacity of 0 asks for the count. The size then holds 2, which serves as the capacity of the
  // next call.
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, TvGetCreatorIDList(list, &size));
  EXPECT_EQ(2, size);
  EXPECT_EQ(0x7E, static_cast<unsigned char>(list[0].creator[0]));
  EXPECT_EQ(0, TvGetCreatorIDList(list, &size));
  EXPECT_STREQ("wxyz", list[0].creator);  // "Component" keys come first
  EXPECT_EQ(0u, list[0].kind);
  EXPECT_STREQ("abcd", list[1].creator);
  EXPECT_EQ(1u, list[1].kind);
  // The text and its NUL take bytes 0 to 4 of the creator field, so byte 5 still holds the marker.
  EXPECT_EQ(0x7E, static_cast<unsigned char>(list[1].creator[5]));

  char buf[8] = "";
  // Four characters and the NUL. This call leaves the size as it was, so the later calls can reuse
  // it.
  size = 5;
  EXPECT_EQ(0, TvGetConduitCreatorID(1, buf, &size));
  EXPECT_STREQ("abcd", buf);
  EXPECT_EQ(5, size);
  // Positions start at 0, so with two creators 2 is the first one out of range.
  EXPECT_EQ(TVERR_INDEX_RANGE, TvGetConduitCreatorID(2, buf, &size));
  EXPECT_EQ(TVERR_INDEX_RANGE, TvGetConduitCreatorID(-1, buf, &size));
  size = 4;
  EXPECT_EQ(TVERR_BUFFER_TOO_SMALL, TvGetConduitCreatorID(0, buf, &size));
}

// Passes each call on to another GlobalMemory and counts the allocations, so a test can tell
// whether a call got as far as allocating. It keeps a reference, so the wrapped object must
// outlive it.
class CountingMemory : public platform::GlobalMemory {
 public:
  explicit CountingMemory(platform::GlobalMemory& inner) : inner_(inner) {}
  platform::MemHandle alloc(size_t bytes) override {
    ++allocs;
    return inner_.alloc(bytes);
  }
  void* lock(platform::MemHandle h) override { return inner_.lock(h); }
  bool unlock(platform::MemHandle h) override { return inner_.unlock(h); }
  bool free(platform::MemHandle h) override { return inner_.free(h); }
  size_t size(platform::MemHandle h) override { return inner_.size(h); }
  int allocs = 0;

 private:
  platform::GlobalMemory& inner_;
};

TEST_P(TvExports, InformationBlockRoundTripsThroughTheExports) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 1));
  ASSERT_EQ(0, TvSetCreatorName("abcd", "x.dll"));
  ASSERT_EQ(0, TvSetCreatorPriority("abcd", 4));
  ASSERT_EQ(0, TvSetCreatorTitle("abcd", "Title"));

  CountingMemory counting(platform::globalMemory());
  platform::GlobalMemory* prev = platform::substituteGlobalMemory(&counting);
  EXPECT_EQ(TVERR_NULL_ARGUMENT, TvGetConduitByCreator("abcd", nullptr));
  EXPECT_EQ(0, counting.allocs);
  // A marker rather than a real handle; it must come back unchanged when the creator is refused.
  TvMemHandle h = reinterpret_cast<TvMemHandle>(0x1);
  EXPECT_EQ(TVERR_BAD_CREATOR, TvGetConduitByCreator("wxyz", &h));
  EXPECT_EQ(reinterpret_cast<TvMemHandle>(0x1), h);
  ASSERT_EQ(0, TvGetConduitByCreator("abcd", &h));
  // One allocation serves the whole block, its texts included.
  EXPECT_EQ(1, counting.allocs);
  // The handle stays valid after the swap because the wrapper took it from this same memory.
  platform::substituteGlobalMemory(prev);

  // A refused install leaves the block usable, and the same handle installs once the creator's
  // keys are gone.
  EXPECT_EQ(TVERR_ALREADY_EXISTS, TvInstallConduit(h));
  EXPECT_EQ(1, TvRemoveConduitByCreatorID("abcd"));
  ASSERT_EQ(0, TvInstallConduit(h));
  // Installing does not take over the block; the caller still has to free it.
  EXPECT_TRUE(platform::globalMemory().free(h));
  EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("abcd"));
  int32_t v = 0;
  EXPECT_EQ(0, TvGetCreatorPriority("abcd", &v));
  EXPECT_EQ(4, v);
  char buf[16];
  int32_t size = sizeof buf;
  EXPECT_EQ(0, TvGetCreatorTitle("abcd", buf, &size));
  EXPECT_STREQ("Title", buf);
  EXPECT_EQ(TVERR_BAD_HANDLE, TvInstallConduit(nullptr));
}

TEST_P(TvExports, SharedSettingsThroughTheExports) {
  char buf[32];
  int32_t size = sizeof buf;
  // Nothing has been written yet, so the key itself is missing. That is a different code from a
  // missing value in a key that exists, as with notifier 4 below.
  EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvGetComPort(0, buf, &size));
  EXPECT_EQ(0, TvSetComPort(0, "COM1"));
  size = 16;
  EXPECT_EQ(0, TvGetComPort(0, buf, &size));
  EXPECT_STREQ("COM1", buf);
  EXPECT_EQ(5, size);
  EXPECT_EQ(TVERR_BAD_PORT_KIND, TvSetComPort(2, "COM2"));
  EXPECT_EQ(0, TvSetNotifierDll(3, "x.dll"));
  size = sizeof buf;
  EXPECT_EQ(TVERR_VALUE_MISSING, TvGetNotifierDll(4, buf, &size));
  int32_t id = 0;
  // An identifier that was never set reads as -1 with a success code.
  EXPECT_EQ(0, TvGetPCIdentifier(&id));
  EXPECT_EQ(-1, id);
  EXPECT_EQ(0, TvSetPCIdentifier(42));
  EXPECT_EQ(0, TvGetPCIdentifier(&id));
  EXPECT_EQ(42, id);
  EXPECT_EQ(0, TvSetWyncrestExecPath("/opt/w"));
  EXPECT_EQ(0, TvSetCorePath("/opt/core"));
  size = sizeof buf;
  EXPECT_EQ(0, TvGetWyncrestExecPath(buf, &size));
  EXPECT_STREQ("/opt/w", buf);
  EXPECT_EQ(0, TvSetCorePath(""));
  EXPECT_EQ(TVERR_DELETE_FAILED, TvSetCorePath(""));
  EXPECT_EQ(0, TvSetBackupConduit("b.dll"));
  size = sizeof buf;
  EXPECT_EQ(0, TvGetBackupConduit(buf, &size));
  EXPECT_STREQ("b.dll", buf);
}

TEST_P(TvExports, AStorageFailureInsideACallRollsTheWholeCallBack) {
  test::FaultyRegistry faulty(reg());
  platform::Registry* previous = platform::substituteRegistry(&faulty);
  // The install's second registry write fails: nothing of it stays.
  faulty.failAlways(test::FaultyRegistry::kSet, platform::kRegWriteFault);
  EXPECT_EQ(TVERR_WRITE_FAILED, TvInstallCreator("abcd", 0));
  faulty.clear();
  platform::substituteRegistry(previous);
  // The key had been created before the value write failed, so an empty list shows that the
  // creation was undone too.
  EXPECT_TRUE(productSubkeys().empty());
  EXPECT_EQ(0, TvGetConduitCount());
}

// The TEST_P bodies run only for the parameters supplied here.
TOLVANE_ON_EVERY_REGISTRY(TvExports);

}  // namespace
}  // namespace tolvane
