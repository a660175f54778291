// The Windows default registry is the real HKEY_CURRENT_USER: what goes in
// through the seam is there for any other user of the registry, and the
// other way round. A unit holds the user's unit lock, and a rolled-back
// unit leaves the registry exactly as it was (names, their case, value
// order, types and bytes).
#include "platform/win32/win32_registry.h"

#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/registry_env.h"
#include "platform/win32/unit_lock.h"
#include "support/win32_native_registry.h"

namespace tolvane::platform {
namespace {

// Exercises the default registry against the real one, comparing what passes through the seam with
// direct Win32 calls or a native export of the keys. The base fixture supplies the registry and
// clears the subtree named here after each test. The lock tests bring in a second thread, because
// a Win32 mutex belongs to a thread and would let its owner in again. The derived fixture puts the
// same registry behind the exported calls, so that their locking and results are checked end to
// end.
constexpr const char* kTop = "Software\\Tarvenco";

// The class under test has the same name, but both sit in unnamed namespaces of different source
// files and so do not clash.
class Win32Registry : public testing::Test {
 protected:
  void SetUp() override { reg_ = test::makeNativeRegistryForTest(); }
  void TearDown() override {
    // The limit is one value for the whole process, so a test that shortened it would otherwise
    // shorten it for later tests too.
    win32::setUnitWaitLimit(win32::kUnitWaitLimitMs);
    // Goes before the tree is deleted: the Windows registry's destructor rolls back a unit that a
    // failed ASSERT left open, and that could put keys back after the clean-up.
    reg_.reset();
    // The result is ignored because some tests never make this key.
    RegDeleteTreeA(HKEY_CURRENT_USER, kTop);
  }

  // Returns null after a failed expectation, and the test goes on. The caller closes the key;
  // until then win32OpenKeys counts it.
  RegKey create(const std::string& path) {
    RegKey k = nullptr;
    EXPECT_EQ(kRegOk, reg_->createKey(path.c_str(), kKeyReadWrite, &k)) << path;
    return k;
  }
  // The bytes are stored exactly as given, so text must bring its own terminating NUL, and the
  // string must be built with a length when it holds zeros.
  void put(RegKey k, const char* name, uint32_t type, const std::string& bytes) {
    EXPECT_EQ(kRegOk, reg_->setValue(k, name, type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size())))
        << name;
  }
  // The parent is opened through the seam because inside a unit deleteKey looks up the parent's
  // path among the keys opened there. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void deleteKey(const std::string& parent, const char* name) {
    RegKey p = nullptr;
    ASSERT_EQ(kRegOk, reg_->openKey(parent.c_str(), kKeyWrite, &p)) << parent;
    EXPECT_EQ(kRegOk, reg_->deleteKey(p, name)) << parent << "\\" << name;
    reg_->closeKey(p);
  }

  std::unique_ptr<Registry> reg_;
};

TEST_F(Win32Registry, WritesThroughTheSeamLandInTheCurrentUsersHive) {
  EXPECT_STREQ("HKEY_CURRENT_USER", reg_->location());
  RegKey k = create("Software\\Tarvenco\\Quendel\\Core");
  const char text[] = "C:\\Quendel";
  // sizeof counts the terminator: 10 characters and the NUL make 11 bytes, the size expected when
  // the value is read back.
  put(k, "Path", kRegSz, std::string(text, sizeof text));
  // Four different bytes, so that a swapped byte order would show in the comparison.
  const uint32_t n = 0x01020304;
  put(k, "Count", kRegDword, std::string(reinterpret_cast<const char*>(&n), 4));
  EXPECT_EQ(kRegOk, reg_->closeKey(k));
  EXPECT_EQ(0u, win32OpenKeys(*reg_));

  HKEY hk = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel\\Core", 0,
                                         KEY_READ, &hk));
  char got[64] = {};
  DWORD type = 0, size = sizeof got;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(hk, "Path", nullptr, &type, reinterpret_cast<BYTE*>(got), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(sizeof text, size);
  EXPECT_STREQ(text, got);
  DWORD dw = 0;
  // The query above left the size of the text, 11, in this in-and-out argument; it must again
  // state the 4 bytes that dw can hold.
  size = sizeof dw;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(hk, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&dw), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(n, dw);
  RegCloseKey(hk);
}

TEST_F(Win32Registry, KeysMadeOutsideAreSeenThroughTheSeam) {
  HKEY hk = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel\\UiModule0", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &hk, nullptr));
  // Five characters and the NUL: 6 bytes.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(hk, "File", 0, REG_SZ, reinterpret_cast<const BYTE*>("m.exe"), 6));
  RegCloseKey(hk);

  RegKey q = nullptr;
  ASSERT_EQ(kRegOk, reg_->openKey("Software\\Tarvenco\\Quendel", kKeyReadWrite, &q));
  char name[260];
  uint32_t len = sizeof name;
  ASSERT_EQ(kRegOk, reg_->enumKey(q, 0, name, &len));
  EXPECT_STREQ("UiModule0", name);
  // The length goes in as the buffer's size and comes back as the characters without the NUL, 9
  // for this name.
  EXPECT_EQ(9u, len);
  RegKey m = nullptr;
  ASSERT_EQ(kRegOk, reg_->openKey("Software\\Tarvenco\\Quendel\\UiModule0", kKeyReadWrite, &m));
  char value[256];
  uint8_t data[512];
  uint32_t nameLen = sizeof value, type = 0, dataLen = sizeof data;
  ASSERT_EQ(kRegOk, reg_->enumValue(m, 0, value, &nameLen, &type, data, &dataLen));
  EXPECT_STREQ("File", value);
  EXPECT_EQ(4u, nameLen);
  EXPECT_EQ(kRegSz, type);
  // Unlike the name's length, the data size includes the stored NUL.
  EXPECT_EQ(6u, dataLen);
  EXPECT_STREQ("m.exe", reinterpret_cast<char*>(data));
  EXPECT_EQ(kRegOk, reg_->closeKey(m));
  EXPECT_EQ(kRegOk, reg_->closeKey(q));
}

TEST_F(Win32Registry, ARolledBackUnitLeavesTheRegistryExactlyAsItWas) {
  // Made outside any unit: values in an order that is not sorted, names in
  // mixed case, a small tree, a value of every kind of data.
  const std::string q = "Software\\Tarvenco\\Quendel";
  RegKey keep = create(q + "\\Keep");
  put(keep, "Zed", kRegBinary, std::string("\x01\x00\xff", 3));
  put(keep, "Bravo", kRegSz, std::string("b\0", 2));
  put(keep, "alpha", kRegDword, std::string("\x07\x00\x00\x00", 4));
  put(keep, "", kRegSz, std::string("default\0", 8));
  reg_->closeKey(keep);
  RegKey leaf = create(q + "\\Gone\\Leaf");
  put(leaf, "File0", kRegSz, std::string("f.dat\0", 6));
  reg_->closeKey(leaf);
  reg_->closeKey(create(q + "\\MiXeD"));
  const std::string before = test::nativeExport("");
  // Makes sure the export shows names in the case they were made with; without that the final
  // comparison could not notice a lost case.
  ASSERT_NE(std::string::npos, before.find("[Software\\Tarvenco\\Quendel\\MiXeD]"));

  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  // Registry names ignore case, so this opens the existing Keep instead of making a second key,
  // and the undo has to match paths the same way.
  keep = create("SOFTWARE\\tarvenco\\QUENDEL\\keep");
  put(keep, "BRAVO", kRegDword, std::string("\x01\x02\x03\x04", 4));
  // Values are listed in the order they were made, so a deleted one must come back in its old
  // place as well as with its old data.
  EXPECT_EQ(kRegOk, reg_->deleteValue(keep, "ALPHA"));
  EXPECT_EQ(kRegOk, reg_->deleteValue(keep, ""));
  put(keep, "New", kRegSz, std::string("n\0", 2));
  put(keep, "Zed", kRegSz, std::string("z\0", 2));
  reg_->closeKey(keep);
  // The leaf goes first because RegDeleteKeyA refuses a key that still has subkeys.
  deleteKey(q + "\\gone", "LEAF");
  deleteKey(q, "GONE");
  deleteKey(q, "mixed");
  // One call makes three missing levels, New, Deep and Er; the rollback has to remove all of them,
  // not just the last.
  RegKey fresh = create(q + "\\New\\Deep\\Er");
  put(fresh, "Creator", kRegDword, std::string("abcd", 4));
  reg_->closeKey(fresh);
  // A key made and removed again, and a removed key made anew.
  reg_->closeKey(create(q + "\\Brief"));
  deleteKey(q, "Brief");
  // The key returns in lower case and with a value it never had; the rollback must bring back the
  // empty MiXeD.
  RegKey again = create(q + "\\mixed");
  put(again, "Other", kRegSz, std::string("o\0", 2));
  reg_->closeKey(again);
  // Guards against a hollow pass: had the unit changed nothing, the comparison after the rollback
  // would prove nothing.
  ASSERT_NE(before, test::nativeExport(""));
  reg_->rollbackUnit();

  EXPECT_EQ(before, test::nativeExport(""));
  EXPECT_EQ(0u, win32OpenKeys(*reg_));
}

TEST_F(Win32Registry, ACommittedUnitKeepsItsChangesAndTheNextRollbackLeavesThem) {
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  RegKey k = create("Software\\Tarvenco\\Quendel\\Core");
  put(k, "Path", kRegSz, std::string("C:\\q\0", 5));
  reg_->closeKey(k);
  ASSERT_EQ(kRegOk, reg_->commitUnit());
  const std::string committed = test::nativeExport(kTop);
  ASSERT_NE(std::string::npos, committed.find("\"Path\""));

  // beginUnit clears the undo log, so rolling back this empty unit must not reach into the
  // committed one.
  ASSERT_EQ(kRegOk, reg_->beginUnit(false));
  reg_->rollbackUnit();
  EXPECT_EQ(committed, test::nativeExport(kTop));
}

TEST_F(Win32Registry, AChangeOnAKeyOpenedElsewhereIsRefusedInsideAUnit) {
  reg_->closeKey(create("Software\\Tarvenco\\Quendel"));
  // Opened directly, so the handle is not in the registry's list of open keys and pathOf finds no
  // path for it.
  HKEY raw = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel", 0,
                                         KEY_ALL_ACCESS, &raw));
  const std::string before = test::nativeExport(kTop);
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  const uint32_t n = 1;
  // The undo log could not tell which key the handle stands for.
  EXPECT_EQ(kRegInvalidHandle,
            reg_->setValue(raw, "X", kRegDword, reinterpret_cast<const uint8_t*>(&n), 4));
  // The subkey does not exist, yet the answer is the invalid handle: the parent is looked up
  // before the registry is asked.
  EXPECT_EQ(kRegInvalidHandle, reg_->deleteKey(raw, "Anything"));
  reg_->rollbackUnit();
  RegCloseKey(raw);
  EXPECT_EQ(before, test::nativeExport(kTop));
}

TEST_F(Win32Registry, NullOutputPointersAreRefusedBeforeTheRegistryIsCalled) {
  EXPECT_EQ(kRegInvalidParameter, reg_->createKey("Software\\Tarvenco", kKeyReadWrite, nullptr));
  EXPECT_EQ(kRegInvalidParameter, reg_->openKey("Software", kKeyReadWrite, nullptr));
  RegKey k = create("Software\\Tarvenco\\Quendel");
  uint32_t len = 10;
  EXPECT_EQ(kRegInvalidParameter, reg_->enumKey(k, 0, nullptr, &len));
  char name[16];
  uint8_t data[4];
  EXPECT_EQ(kRegInvalidParameter, reg_->enumValue(k, 0, name, nullptr, nullptr, nullptr, nullptr));
  // A data buffer without a size is refused; leaving out both, or the type, is allowed.
  EXPECT_EQ(kRegInvalidParameter, reg_->enumValue(k, 0, name, &len, nullptr, data, nullptr));
  reg_->closeKey(k);
}

// ---- The unit lock --------------------------------------------------------

// Another thread's hold on the user's unit mutex, through a handle of its
// own, as another process would hold it. The handle stays open until the
// holder goes, so that an abandoned mutex is not destroyed with it.
class OtherHolder {
 public:
  // Takes the mutex and keeps it until release(); with `abandon`, the thread
  // ends while holding it instead.
  explicit OtherHolder(bool abandon = false) {
    // A thread of its own is needed: a wait by the test's thread on a mutex it already owns would
    // succeed at once.
    thread_ = std::thread([this, abandon] {
      mutex_ = win32::openUnitMutex(nullptr);
      held_ = mutex_ && WaitForSingleObject(mutex_, 5000) == WAIT_OBJECT_0;
      // Signalled even when the mutex was not obtained, so that the constructor never hangs; tests
      // check held() for the outcome.
      SetEvent(taken_);
      // Ending the thread without ReleaseMutex is what makes Windows mark the mutex abandoned.
      if (abandon) return;
      WaitForSingleObject(done_, INFINITE);
      if (held_) ReleaseMutex(mutex_);
    });
    // mutex_ and held_ are written before the event is set, so they can be read from here on.
    WaitForSingleObject(taken_, INFINITE);
    // The event is set while the thread still runs; only after the join is the mutex certain to be
    // abandoned.
    if (abandon) thread_.join();
  }
  ~OtherHolder() {
    // Joins the thread first, since it may still be using the handles closed below.
    release();
    if (mutex_) CloseHandle(mutex_);
    CloseHandle(taken_);
    CloseHandle(done_);
  }
  bool held() const { return held_; }
  // May be called again, as the destructor does after an explicit release: the event just stays
  // set and a joined thread is skipped.
  void release() {
    SetEvent(done_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Manual-reset events, initially unset: once set they stay so, whichever side arrives first.
  HANDLE taken_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex_ = nullptr;
  bool held_ = false;
  std::thread thread_;
};

// Whether another thread finds the lock free right now (it takes the lock
// and gives it back at once).
bool lockIsFree() {
  bool free = false;
  // Asks from a new thread because the caller may hold the mutex itself. The join at the end makes
  // capturing locals by reference sound.
  std::thread([&] {
    HANDLE m = win32::openUnitMutex(nullptr);
    if (!m) return;
    const DWORD w = WaitForSingleObject(m, 0);
    // An abandoned mutex counts as free, but taking it here uses up the abandoned state: a later
    // waiter sees an ordinary free mutex.
    free = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
    if (free) ReleaseMutex(m);
    CloseHandle(m);
  }).join();
  return free;
}

TEST_F(Win32Registry, TheLockIsNamedAfterTheUsersSidInTheGlobalNamespace) {
  std::string name, again;
  HANDLE m = win32::openUnitMutex(&name);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0u, name.find("Global\\Tolvane.Registry.S-1-")) << name;
  // Opened again while it exists: ours (the owner check passes), the same name.
  HANDLE second = win32::openUnitMutex(&again);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(name, again);
  CloseHandle(second);
  CloseHandle(m);
  // The same object for every opener of the process (and of the user).
  HANDLE a = win32::openUnitMutex(nullptr);
  // Holds the mutex through one handle; the check below opens another by name and must find it
  // taken.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
  EXPECT_FALSE(lockIsFree());
  ReleaseMutex(a);
  CloseHandle(a);
  EXPECT_TRUE(lockIsFree());
}

TEST_F(Win32Registry, AMutexOfThatNameOwnedBySomeoneElseIsNotUsed) {
  std::string name;
  HANDLE mine = win32::openUnitMutex(&name);
  ASSERT_NE(nullptr, mine);
  // The mutex goes with its last handle. Were it still there, the CreateMutexA below would open it
  // instead of making one with another owner.
  CloseHandle(mine);
  // A squatter's mutex: owned by the administrators' group, open to all.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("O:BAD:(A;;GA;;;WD)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE squat = CreateMutexA(&sa, FALSE, name.c_str());
  LocalFree(sd);
  if (!squat)
    GTEST_SKIP() << "this account cannot make a mutex owned by another (" << GetLastError() << ")";
  std::string used;
  HANDLE m = win32::openUnitMutex(&used);
  ASSERT_NE(nullptr, m);
  // The owner check turned down the global object, so openUserObject went on to the session's
  // namespace.
  EXPECT_EQ(0u, used.find("Local\\Tolvane.Registry.S-1-")) << used;
  CloseHandle(m);
  CloseHandle(squat);
}

TEST_F(Win32Registry, AUnitHoldsTheLockUntilItEnds) {
  EXPECT_TRUE(lockIsFree());
  // The lock is taken for a unit that only reads as well; beginUnit ignores its argument.
  ASSERT_EQ(kRegOk, reg_->beginUnit(false));
  EXPECT_FALSE(lockIsFree());
  EXPECT_EQ(kRegOk, reg_->commitUnit());
  EXPECT_TRUE(lockIsFree());
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  EXPECT_EQ(kRegInvalidParameter, reg_->beginUnit(true));  // units never nest
  // The refused nested call must not release the lock of the unit under way.
  EXPECT_FALSE(lockIsFree());
  reg_->rollbackUnit();
  EXPECT_TRUE(lockIsFree());
}

TEST_F(Win32Registry, AUnitWaitsForTheLockAndGivesUpAtItsLimit) {
  win32::setUnitWaitLimit(300);
  OtherHolder other;
  ASSERT_TRUE(other.held());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kRegLockViolation, reg_->beginUnit(true));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Below the limit of 300 ms to allow for the coarse timing of waits, yet far above an immediate
  // refusal.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  other.release();
  // The failed attempt left no unit open, so the same registry can begin one once the lock is
  // free.
  ASSERT_EQ(kRegOk, reg_->beginUnit(true));
  EXPECT_EQ(kRegOk, reg_->commitUnit());
}

TEST_F(Win32Registry, ALockWhoseHolderEndedWithoutReleasingItIsTakenOver) {
  OtherHolder gone(/*abandon=*/true);
  ASSERT_TRUE(gone.held());
  win32::UnitLock lock;
  ASSERT_EQ(ERROR_SUCCESS, lock.acquire());
  EXPECT_EQ(1u, lock.abandonedTakeovers());
  lock.release();
  ASSERT_EQ(ERROR_SUCCESS, lock.acquire());
  // Still 1: the first takeover cleared the abandoned state, and this lock was released properly
  // in between.
  EXPECT_EQ(1u, lock.abandonedTakeovers());
  lock.release();
}

// ---- Exported calls on the real registry ----------------------------------

class Win32Calls : public Win32Registry {
 protected:
  void SetUp() override {
    // Base first: it makes the registry that is then put behind the exported calls.
    Win32Registry::SetUp();
    previous_ = substituteRegistry(reg_.get());
  }
  void TearDown() override {
    // The previous registry goes back in before the base destroys this one, or the exported calls
    // would be left with a dangling pointer.
    substituteRegistry(previous_);
    Win32Registry::TearDown();
  }
  Registry* previous_ = nullptr;
};

TEST_F(Win32Calls, EveryCallTakesTheLockOnceAndGivesItBack) {
  // The restore runs other exports inside its own unit: they join it.
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
  } calls[] = {
      {"TvInstallCreator", [] { return TvInstallCreator("abcd", 0); }, 0},
      {"TvInstallCreator again", [] { return TvInstallCreator("abcd", 0); }, TVERR_ALREADY_EXISTS},
      {"TvGetConduitCount", [] { return TvGetConduitCount(); }, 1},
      {"TvRestoreWyncrestSettings(1)", [] { return TvRestoreWyncrestSettings(1); }, 0},
      {"TvSetCreatorPriority of a stranger", [] { return TvSetCreatorPriority("zzzz", 1); },
       TVERR_BAD_CREATOR},
  };
  // The rows run in order and build on each other: the first installs the creator that the second
  // finds present and the third counts.
  for (const auto& c : calls) {
    EXPECT_EQ(c.result, c.call()) << c.name;
    // Checked after failing calls too, since an error path must also give the lock back.
    EXPECT_TRUE(lockIsFree()) << c.name;
  }
  EXPECT_EQ(0u, win32OpenKeys(*reg_));
}

TEST_F(Win32Calls, ACallThatCannotHaveTheLockChangesNothingAndSaysSo) {
  ASSERT_EQ(0, TvInstallCreator("abcd", 0));
  const std::string before = test::nativeExport(kTop);
  // Shortened only after the first install, so that each refused call below gives up quickly.
  win32::setUnitWaitLimit(200);
  {
    // The inner block ends the hold: the destructor releases the mutex before the call that is
    // expected to succeed.
    OtherHolder other;
    ASSERT_TRUE(other.held());
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvInstallCreator("efgh", 0));
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvSetCreatorPriority("abcd", 5));
    // Even a call that only counts needs the lock and reports its absence as an error, not as a
    // count.
    EXPECT_EQ(TVERR_KEY_OPEN_FAILED, TvGetConduitCount());
  }
  EXPECT_EQ(before, test::nativeExport(kTop));
  EXPECT_EQ(0, TvInstallCreator("efgh", 0));
  // The creator installed at the start and the one just added; the refused install left nothing
  // behind.
  EXPECT_EQ(2, TvGetConduitCount());
}

TEST_F(Win32Calls, ACallGoesOnWhenTheLocksLastHolderEndedWithoutReleasingIt) {
  OtherHolder gone(/*abandon=*/true);
  ASSERT_TRUE(gone.held());
  win32::setUnitWaitLimit(2000);
  // The wait reports the mutex as abandoned, which still grants it; beginUnit then runs its
  // recovery before the install goes ahead.
  EXPECT_EQ(0, TvInstallCreator("abcd", 0));
  EXPECT_EQ(1, TvGetConduitCount());
  EXPECT_TRUE(lockIsFree());
}

}  // namespace
}  // namespace tolvane::platform
