// The fault tests' calls and the configuration they run on.
#include "reliability/fault_cases.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory/memory_registry.h"
#include "regfile/regfile.h"
#if defined(_WIN32)
#include <windows.h>

#include "platform/win32/win32_registry.h"
#include "support/win32_native_registry.h"
#endif

namespace tolvane::reliability {

// Works in two passes: the texts are joined into one tail, each with its closing zero, while their
// offsets are noted; then header and tail are copied into one movable block. The caller owns the
// returned handle and frees it with GlobalFree, as the install cases below do.
TvMemHandle fullBlock(const char* creator, int32_t type) {
  const char* texts[7] = {"full.dll", "fulldir", "full.dat", "FullDB", "someone", "Full", "info"};
  std::string tail;
  int32_t offsets[7];
  for (int i = 0; i < 7; ++i) {
    // An offset counts from the start of the block and is taken before its text is appended.
    // "full.dll" and its zero take 9 bytes, so the second text starts at TV_INFO_HEADER_SIZE + 9
    // and the third, after "fulldir", at + 17.
    offsets[i] = static_cast<int32_t>(TV_INFO_HEADER_SIZE + tail.size());
    tail += texts[i];
    tail.push_back('\0');
  }
  TvMemHandle h = GlobalAlloc(GMEM_MOVEABLE, TV_INFO_HEADER_SIZE + tail.size());
  auto* bytes = static_cast<uint8_t*>(GlobalLock(h));
  ConduitInfoBlock b{};
  b.version = TV_INFO_BLOCK_VERSION;
  b.size = static_cast<int32_t>(TV_INFO_HEADER_SIZE + tail.size());
  b.type = type;
  // Exactly four bytes are copied and no terminator, so creator must point to at least four
  // characters.
  std::memcpy(b.creator, creator, 4);
  b.priority = 3;
  // This order must match that of the texts above; a change to one list alone still compiles but
  // pairs offsets with the wrong texts.
  int32_t* fields[7] = {&b.conduitOffset,  &b.directoryOffset, &b.fileOffset,       &b.remoteOffset,
                        &b.usernameOffset, &b.nameOffset,      &b.informationOffset};
  for (int i = 0; i < 7; ++i) *fields[i] = offsets[i];
  std::memcpy(bytes, &b, sizeof b);
  std::memcpy(bytes + TV_INFO_HEADER_SIZE, tail.data(), tail.size());
  GlobalUnlock(h);
  return h;
}

namespace {

// Writes a value straight through the seam (for set-ups the exports cannot
// make, such as one creator under two keys).
void putDword(const std::string& path, const char* name, uint32_t v) {
  platform::Registry& r = platform::registry();
  // Creating the key and setting its value form one unit, and the key is closed before the commit.
  ASSERT_EQ(platform::kRegOk, r.beginUnit(true));
  platform::RegKey k = nullptr;
  ASSERT_EQ(platform::kRegOk, r.createKey(path.c_str(), platform::kKeyReadWrite, &k));
  const Value d = dwordValue(v);
  ASSERT_EQ(platform::kRegOk, r.setValue(k, name, platform::kRegDword,
                                         reinterpret_cast<const uint8_t*>(d.bytes.data()), 4));
  r.closeKey(k);
  ASSERT_EQ(platform::kRegOk, r.commitUnit());
}

}  // namespace

// A failed ASSERT returns from this function only, so a caller has to check HasFatalFailure before
// it goes on. The clean results in faultCases count on what is set up here.
void livedIn() {
  // Comes first because later steps need registrations that this function does not install, such
  // as "Load", whose removal must return 1.
  ASSERT_EQ(0, TvRestoreWyncrestSettings(1));
  ASSERT_EQ(0, TvSetCreatorPriority("cldr", 7));
  ASSERT_EQ(1, TvRemoveConduitByCreatorID("Load"));
  ASSERT_EQ(0, UiRemoveByCreatorID("note"));
  ASSERT_EQ(0, TvSetComPort(0, "COM3"));
  ASSERT_EQ(0, TvSetCreatorValueString("cost", "Extra", "kept"));
  ASSERT_EQ(0, TvInstallCreator("mine", 0));
  // Two creators now share one conduit name, which is why RemoveTwoByConduitName expects 2.
  ASSERT_EQ(0, TvSetCreatorName("mine", "same.dll"));
  ASSERT_EQ(0, TvSetCreatorName("cnts", "same.dll"));
  ASSERT_EQ(0, TvInstallCreator("dupe", 0));
  // Adds a second key for a creator installed just above, so RemoveCreatorUnderTwoKeys expects 2.
  putDword(std::string(kProductKey) + "\\Application7", "Creator", creatorId("dupe"));
}

// Points up to 300 are tried one by one; with a stride of 13 the next are 313 and 326. Only the
// first character of the variable is looked at, so unset, empty or "0" keeps the stride.
int64_t strideOf(const FaultCase& c, int64_t k) {
  const char* every = std::getenv("TOLVANE_FAULT_EVERY_POINT");
  if (k < 300 || (every && *every == '1')) return 1;
  return c.stride;
}

// Built at the first call, so the list is ready even when test suites are instantiated before
// main. Tests pick cases by index and put the name into the test's name, so names must be unique
// and hold only letters, digits and underscores. A call is repeated for one fault point after
// another, so it must not rely on state kept from an earlier try.
const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"InstallCreator", [] { return TvInstallCreator("newc", 0); }, 0},
      {"InstallCreatorAsApplication", [] { return TvInstallCreator("newa", 2); }, 0},
      {"InstallConduitBlock",
       [] {
         TvMemHandle h = fullBlock("blok", 1);
         const int32_t rc = TvInstallConduit(h);
         GlobalFree(h);
         return rc;
       },
       0},
      {"InstallConduitOfARegisteredCreator",
       [] {
         // The set-up already holds this creator, so even with no fault the expected result is an
         // error code.
         TvMemHandle h = fullBlock("cldr", 0);
         const int32_t rc = TvInstallConduit(h);
         GlobalFree(h);
         return rc;
       },
       TVERR_ALREADY_EXISTS},
      {"SetPriority", [] { return TvSetCreatorPriority("cldr", 9); }, 0},
      {"SetNamedText", [] { return TvSetCreatorValueString("cost", "Extra", "changed"); }, 0},
      {"SetNamedNumber", [] { return TvSetCreatorValueDword("mbox", "Fresh", 5); }, 0},
      {"SetTitle", [] { return TvSetCreatorTitle("task", "Tasks"); }, 0},
      {"SetComPort", [] { return TvSetComPort(1, "COM9"); }, 0},
      {"RemoveComPort", [] { return TvSetComPort(0, ""); }, 0},
      {"SetNotifier", [] { return TvSetNotifierDll(5, "five.dll"); }, 0},
      {"SetPCIdentifier", [] { return TvSetPCIdentifier(1234); }, 0},
      {"SetCorePath", [] { return TvSetCorePath("/elsewhere"); }, 0},
      {"SetExecPath", [] { return TvSetWyncrestExecPath("/opt/w.exe"); }, 0},
      {"SetBackupConduit", [] { return TvSetBackupConduit("other.dll"); }, 0},
      {"InstallModule", [] { return UiInstallCreator("newm"); }, 0},
      {"SetModuleText", [] { return UiSetCreatorString("cldr", "Extra", "t"); }, 0},
      {"RemoveModule", [] { return UiRemoveByCreatorID("task"); }, 0},
      {"RemoveRegistration", [] { return TvRemoveConduitByCreatorID("mbox"); }, 1},
      {"RemoveCreatorUnderTwoKeys", [] { return TvRemoveConduitByCreatorID("dupe"); }, 2},
      {"RemoveTwoByConduitName", [] { return TvRemoveConduitByName("same.dll"); }, 2},
      {"RestoreFillIn", [] { return TvRestoreWyncrestSettings(0); }, 0},
      {"RestoreReset", [] { return TvRestoreWyncrestSettings(1); }, 0, 13},
      {"ImportRegistryFile",
       [] {
         // One import mixes new nested keys, three value types (the number is 42), the deletion of
         // a value ("=-") and the deletion of a whole key ("[-"), so a half-done import would show
         // in several places.
         return regfile::importText(
             "REGEDIT4\r\n\r\n"
             "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Imported\\Deep]\r\n"
             "\"Text\"=\"imported\"\r\n"
             "\"Number\"=dword:0000002a\r\n"
             "\"Bytes\"=hex:01,02,03\r\n"
             "[HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Wyncrest Manager]\r\n"
             "\"DirectComPort\"=-\r\n"
             "\"BackupConduit\"=\"imp.dll\"\r\n"
             "[-HKEY_CURRENT_USER\\Software\\Tarvenco\\Quendel\\Calendar]\r\n",
             nullptr);
       },
       0},
  };
  return cases;
}

size_t FreshRegistry::openKeys() {
#if defined(_WIN32)
  if (onNative()) return platform::win32OpenKeys(*registry_);
#endif
  // A registry that is not a MemoryRegistry yields 0, which then means not counted rather than
  // none open.
  auto* m = dynamic_cast<platform::MemoryRegistry*>(registry_.get());
  return m ? m->openHandles() : 0;
}

std::string FreshRegistry::wholeExport() {
#if defined(_WIN32)
  if (onNative()) return test::nativeExport("");
#endif
  return {};
}

}  // namespace tolvane::reliability
