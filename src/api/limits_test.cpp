// The limits of the setters and the installs, end to end on every registry
// kind: a value that the reads could not give back whole, and a registration
// or desktop module past the end of a full list, are refused, and the
// registry is left exactly as it was.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/global_memory.h"
#include "support/registry_fixture.h"

namespace tolvane {
namespace {

constexpr char kVendorKey[] = "Software\\Tarvenco";
constexpr char kProductKey[] = "Software\\Tarvenco\\Quendel";

const std::string kLongestText(TV_VALUE_DATA_MAX - 1, 't');  // 512 bytes with its NUL
const std::string kTooLongText(TV_VALUE_DATA_MAX, 't');
const std::string kLongestName(TV_VALUE_NAME_MAX, 'N');
const std::string kTooLongName(TV_VALUE_NAME_MAX + 1, 'N');

class Limits : public test::RegistryTest {
 protected:
  // Every key below the vendor key, each with its values' types and bytes.
  using Tree = std::map<std::string, std::map<std::string, std::string>>;
  Tree tree() {
    Tree out;
    std::vector<std::string> pending{kVendorKey};
    while (!pending.empty()) {
      const std::string path = pending.back();
      pending.pop_back();
      platform::RegKey key = nullptr;
      if (reg().openKey(path.c_str(), platform::kKeyReadWrite, &key) != platform::kRegOk) continue;
      auto& values = out[path];
      for (uint32_t i = 0;; ++i) {
        char name[1024];
        uint8_t data[2048];
        uint32_t nameLen = sizeof name, type = 0, dataLen = sizeof data;
        if (reg().enumValue(key, i, name, &nameLen, &type, data, &dataLen) != platform::kRegOk)
          break;
        values[std::string(name, nameLen)] =
            std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data), dataLen);
      }
      reg().closeKey(key);
      for (const std::string& sub : subkeys(path)) pending.push_back(path + "\\" + sub);
    }
    return out;
  }

  // A new information block for `creator` whose title ("Name") is `title`;
  // the caller frees it.
  static TvMemHandle blockWithTitle(const char* creator, const std::string& title) {
    const size_t size = TV_INFO_HEADER_SIZE + title.size() + 1;
    platform::GlobalMemory& memory = platform::globalMemory();
    TvMemHandle handle = memory.alloc(size);
    auto* bytes = static_cast<uint8_t*>(memory.lock(handle));
    ConduitInfoBlock header{};
    header.version = TV_INFO_BLOCK_VERSION;
    header.size = static_cast<int32_t>(size);
    std::memcpy(header.creator, creator, 4);
    header.priority = 2;
    header.conduitOffset = header.directoryOffset = header.fileOffset = header.remoteOffset =
        header.usernameOffset = header.informationOffset = -1;
    header.nameOffset = TV_INFO_HEADER_SIZE;
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + TV_INFO_HEADER_SIZE, title.c_str(), title.size() + 1);
    memory.unlock(handle);
    return handle;
  }

  // Registrations "r000" upwards, straight through the seam as another
  // program would leave them: `components` Component keys, then Application
  // keys up to `total`.
  void rawRegistrations(int total, int components) {
    for (int i = 0; i < total; ++i) {
      char creator[8];
      std::snprintf(creator, sizeof creator, "r%03d", i);
      const bool component = i < components;
      const std::string key = std::string(kProductKey) +
                              (component ? "\\Component" : "\\Application") +
                              std::to_string(component ? i : i - components);
      putDwordAt(key, "Creator", idOf(creator));
    }
  }
  void rawModules(int total) {
    for (int i = 0; i < total; ++i) {
      char creator[8];
      std::snprintf(creator, sizeof creator, "m%03d", i);
      putDwordAt(std::string(kProductKey) + "\\UiModule" + std::to_string(i), "Creator",
                 idOf(creator));
    }
  }
  static uint32_t idOf(const char* text) {
    uint32_t id = 0;
    EXPECT_EQ(0, TvConvertStringToCreatorID(text, &id));
    return id;
  }
};

// One text setter with the getter that reads its value back.
struct TextSetter {
  const char* what;
  std::function<int32_t(const char* text)> set;
  std::function<int32_t(char* buffer, int32_t* size)> get;
};

std::vector<TextSetter> textSetters() {
  using Set = int32_t (*)(const char*, const char*);
  using Get = int32_t (*)(const char*, char*, int32_t*);
  std::vector<TextSetter> out;
  const auto byCreator = [&](const char* what, Set set, Get get) {
    out.push_back({what, [set](const char* t) { return set("abcd", t); },
                   [get](char* b, int32_t* s) { return get("abcd", b, s); }});
  };
  byCreator("TvSetCreatorName", TvSetCreatorName, TvGetCreatorName);
  byCreator("TvSetCreatorFile", TvSetCreatorFile, TvGetCreatorFile);
  byCreator("TvSetCreatorDirectory", TvSetCreatorDirectory, TvGetCreatorDirectory);
  byCreator("TvSetCreatorRemote", TvSetCreatorRemote, TvGetCreatorRemote);
  byCreator("TvSetCreatorUser", TvSetCreatorUser, TvGetCreatorUser);
  byCreator("TvSetCreatorTitle", TvSetCreatorTitle, TvGetCreatorTitle);
  byCreator("TvSetCreatorInfo", TvSetCreatorInfo, TvGetCreatorInfo);
  byCreator("TvSetCreatorModule", TvSetCreatorModule, TvGetCreatorModule);
  byCreator("TvSetCreatorArgument", TvSetCreatorArgument, TvGetCreatorArgument);
  byCreator("UiSetCreatorModule", UiSetCreatorModule, UiGetCreatorModule);
  byCreator("UiSetCreatorDirectory", UiSetCreatorDirectory, UiGetCreatorDirectory);
  byCreator("UiSetCreatorFile", UiSetCreatorFile, UiGetCreatorFile);
  out.push_back({"TvSetCreatorValueString",
                 [](const char* t) { return TvSetCreatorValueString("abcd", "Zebra", t); },
                 [](char* b, int32_t* s) {
                   return TvGetCreatorValueString("abcd", "Zebra", b, s, nullptr);
                 }});
  out.push_back(
      {"UiSetCreatorString", [](const char* t) { return UiSetCreatorString("abcd", "Zebra", t); },
       [](char* b, int32_t* s) { return UiGetCreatorString("abcd", "Zebra", b, s, nullptr); }});
  for (int32_t kind : {0, 1}) {
    out.push_back({kind ? "TvSetComPort(1)" : "TvSetComPort(0)",
                   [kind](const char* t) { return TvSetComPort(kind, t); },
                   [kind](char* b, int32_t* s) { return TvGetComPort(kind, b, s); }});
  }
  out.push_back({"TvSetBackupConduit", TvSetBackupConduit, TvGetBackupConduit});
  out.push_back({"TvSetNotifierDll", [](const char* t) { return TvSetNotifierDll(3, t); },
                 [](char* b, int32_t* s) { return TvGetNotifierDll(3, b, s); }});
  out.push_back({"TvSetCorePath", TvSetCorePath, TvGetCorePath});
  out.push_back({"TvSetWyncrestExecPath", TvSetWyncrestExecPath, TvGetWyncrestExecPath});
  return out;
}

// Each setter is refused first on an absent value (no key is created: the
// settings and core keys do not exist yet), then takes the longest text and
// gives it back, then keeps it when the longer text is refused.
TEST_P(Limits, EveryTextSetterRefusesATextItsReadCouldNotGiveBack) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  ASSERT_EQ(0, UiInstallCreator("abcd"));
  for (const TextSetter& setter : textSetters()) {
    SCOPED_TRACE(setter.what);
    const Tree before = tree();
    EXPECT_EQ(TVERR_WRITE_FAILED, setter.set(kTooLongText.c_str()));
    EXPECT_EQ(before, tree());

    ASSERT_EQ(0, setter.set(kLongestText.c_str()));
    std::string buffer(1024, '#');
    int32_t size = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(0, setter.get(buffer.data(), &size));
    EXPECT_EQ(TV_VALUE_DATA_MAX, size);
    EXPECT_EQ(kLongestText, buffer.c_str());

    const Tree stored = tree();
    EXPECT_EQ(TVERR_WRITE_FAILED, setter.set(kTooLongText.c_str()));
    EXPECT_EQ(stored, tree());
  }
  // Nothing refused hid a registration or module from its list.
  EXPECT_EQ(1, TvGetConduitCount());
  EXPECT_EQ(1, UiGetCount());
}

// The reproduction: a long "Arguments" sorts before "Creator" and would end
// every later value search at itself, so the registration would vanish.
TEST_P(Limits, ARefusedTextLeavesTheRegistrationListed) {
  ASSERT_EQ(0, TvInstallCreator("cost", 1));
  const Tree before = tree();
  EXPECT_EQ(TVERR_WRITE_FAILED, TvSetCreatorArgument("cost", std::string(600, 'a').c_str()));
  EXPECT_EQ(before, tree());
  EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("cost"));
  EXPECT_EQ(TVERR_ALREADY_EXISTS, TvInstallCreator("cost", 1));
}

// The setters that take the caller's value name, for numbers and texts.
TEST_P(Limits, ValueNamesLongerThanTheSearchTakesAreRefused) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  ASSERT_EQ(0, UiInstallCreator("abcd"));
  struct Case {
    const char* what;
    std::function<int32_t(const char* name, int32_t value)> setDword;
    std::function<int32_t(const char* name, int32_t* result)> getDword;
    std::function<int32_t(const char* name, const char* text)> setText;
  } const cases[] = {
      {"conduit", [](const char* n, int32_t v) { return TvSetCreatorValueDword("abcd", n, v); },
       [](const char* n, int32_t* r) { return TvGetCreatorValueDword("abcd", n, r, -1); },
       [](const char* n, const char* t) { return TvSetCreatorValueString("abcd", n, t); }},
      {"module", [](const char* n, int32_t v) { return UiSetCreatorDword("abcd", n, v); },
       [](const char* n, int32_t* r) { return UiGetCreatorDword("abcd", n, r, -1); },
       [](const char* n, const char* t) { return UiSetCreatorString("abcd", n, t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree before = tree();
    EXPECT_EQ(TVERR_WRITE_FAILED, c.setDword(kTooLongName.c_str(), 7));
    EXPECT_EQ(TVERR_WRITE_FAILED, c.setText(kTooLongName.c_str(), "x"));
    EXPECT_EQ(before, tree());

    ASSERT_EQ(0, c.setDword(kLongestName.c_str(), 7));
    int32_t number = 0;
    EXPECT_EQ(0, c.getDword(kLongestName.c_str(), &number));
    EXPECT_EQ(7, number);
  }
  EXPECT_EQ(1, TvGetConduitCount());
  EXPECT_EQ(1, UiGetCount());
}

TEST_P(Limits, AnInformationBlockWithATooLongTextInstallsNothing) {
  TvMemHandle refused = blockWithTitle("abcd", kTooLongText);
  const Tree before = tree();
  EXPECT_EQ(TVERR_WRITE_FAILED, TvInstallConduit(refused));
  EXPECT_EQ(before, tree());
  EXPECT_EQ(0, TvGetConduitCount());
  EXPECT_TRUE(platform::globalMemory().free(refused));

  TvMemHandle longest = blockWithTitle("abcd", kLongestText);
  ASSERT_EQ(0, TvInstallConduit(longest));
  EXPECT_TRUE(platform::globalMemory().free(longest));
  std::string buffer(1024, '#');
  int32_t size = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(0, TvGetCreatorTitle("abcd", buffer.data(), &size));
  EXPECT_EQ(kLongestText, buffer.c_str());
}

// A full list of registrations, Component and Application keys together:
// every install is refused with nothing written, a listed creator is still
// told it exists, and one removal makes room again.
TEST_P(Limits, InstallsIntoAFullRegistrationListAreRefused) {
  rawRegistrations(TV_LIST_MAX, 60);
  ASSERT_EQ(TV_LIST_MAX, TvGetConduitCount());
  const Tree before = tree();
  EXPECT_EQ(TVERR_INDEX_RANGE, TvInstallCreator("new1", 0));
  EXPECT_EQ(TVERR_INDEX_RANGE, TvInstallCreator("new1", 1));
  TvMemHandle block = blockWithTitle("new1", "title");
  EXPECT_EQ(TVERR_INDEX_RANGE, TvInstallConduit(block));
  EXPECT_EQ(before, tree());
  EXPECT_EQ(TVERR_ALREADY_EXISTS, TvInstallCreator("r099", 1));
  EXPECT_EQ(TVERR_BAD_CREATOR, TvInstallCreator("abc", 0));
  // Every creator that was listed still is, the last Application key too.
  EXPECT_EQ(KIND_APPLICATION, TvGetCreatorType("r099"));

  EXPECT_EQ(1, TvRemoveConduitByCreatorID("r000"));
  EXPECT_EQ(0, TvInstallConduit(block));
  EXPECT_TRUE(platform::globalMemory().free(block));
  EXPECT_EQ(TV_LIST_MAX, TvGetConduitCount());
  EXPECT_EQ(TVERR_INDEX_RANGE, TvInstallCreator("new2", 0));
}

TEST_P(Limits, InstallsIntoAFullModuleListAreRefused) {
  rawModules(TV_LIST_MAX - 1);
  ASSERT_EQ(0, UiInstallCreator("m099"));
  ASSERT_EQ(TV_LIST_MAX, UiGetCount());
  const Tree before = tree();
  EXPECT_EQ(TVERR_INDEX_RANGE, UiInstallCreator("new1"));
  EXPECT_EQ(before, tree());
  EXPECT_EQ(TVERR_ALREADY_EXISTS, UiInstallCreator("m050"));
  // The conduit list is a list of its own: it still takes registrations.
  EXPECT_EQ(0, TvInstallCreator("new1", 0));
  EXPECT_EQ(0, UiRemoveByCreatorID("m000"));
  EXPECT_EQ(0, UiInstallCreator("new1"));
  EXPECT_EQ(TV_LIST_MAX, UiGetCount());
}

TOLVANE_ON_EVERY_REGISTRY(Limits);

}  // namespace
}  // namespace tolvane
