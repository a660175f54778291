// A second process for the tests: runs one command on the hive named by
// TOLVANE_HIVE through the library's exports and prints the outcome on one
// line. Commands (add new ones to the table in main):
//   convert <text>               TvConvertStringToCreatorID: "<rc> <id in hex>"
//   restore <mode> [dir]         TvRestoreWyncrestSettings(mode), run in dir: "<rc>"
//   set-exec-path <text>         TvSetWyncrestExecPath: "<rc>"
//   get-exec-path                TvGetWyncrestExecPath: "<rc> <text>"
//   reset-loop <dirA> <dirB>     resets until killed (at most 60 s), below
//   install-at <ready> <start> <creator> <type>   (Windows) signals the
//                                semaphore <ready>, waits for the event
//                                <start>, then TvInstallCreator: "<rc>"
//   hold-lock <mutex>            (Windows) takes the named mutex, prints
//                                "held" and sleeps until killed (at most 60 s)
//   call-at <start> <call>       (Windows) makes one call that reads, prints
//                                "ready", waits for the event <start>, then
//                                makes the writing call <call> (the table in
//                                writingCall): "<rc> <microseconds it took>"
//   foreign-writer <seed> <go> <paused>   (Windows) changes the product's
//                                keys without the library: at each signal
//                                of the event <go>, one to three random
//                                changes (foreignChange), then signals the
//                                event <paused>; ends when <go> stays
//                                unsignalled for 30 s
#include <tolvane/tolvane.h>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool changeDirectory(const char* dir) {
#if defined(_WIN32)
  return _chdir(dir) == 0;
#else
  return chdir(dir) == 0;
#endif
}

int convert(char** args) {
  uint32_t id = 0;
  int32_t rc = TvConvertStringToCreatorID(args[0], &id);
  std::printf("%d %08x\n", rc, id);
  return 0;
}

int restore(char** args, int count) {
  if (count == 2 && !changeDirectory(args[1])) return 3;
  std::printf("%d\n", TvRestoreWyncrestSettings(std::atoi(args[0])));
  return 0;
}

int setExecPath(char** args) {
  std::printf("%d\n", TvSetWyncrestExecPath(args[0]));
  return 0;
}

int getExecPath() {
  char buffer[1024] = "";
  int32_t size = sizeof buffer;
  int32_t rc = TvGetWyncrestExecPath(buffer, &size);
  std::printf("%d %s\n", rc, buffer);
  return 0;
}

// Alternates resets between two current directories, so that the core path
// tells which reset ran last. Before each reset one call marks the hive with
// the sync manager path "pending <dir>", naming the directory of the reset
// about to run; the reset then writes the core path first and the sync
// manager path near its end. Every state between calls is thus the whole
// result of a reset (core path X, default sync manager path) or that plus
// the mark (core path X, "pending Y" with Y not X); a half-done reset would
// show the core path Y beside "pending Y". Prints the number of each reset
// finished. Starts with the directory the hive's core path does not name.
int resetLoop(char** args) {
  const char* dirs[2] = {args[0], args[1]};
  char core[1024] = "";
  int32_t size = sizeof core;
  TvGetCorePath(core, &size);
  int next = std::strcmp(core, dirs[0]) == 0 ? 1 : 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (long done = 0; std::chrono::steady_clock::now() < deadline; ++done, next ^= 1) {
    if (!changeDirectory(dirs[next])) return 3;
    const std::string mark = std::string("pending ") + dirs[next];
    if (TvSetWyncrestExecPath(mark.c_str()) != 0) return 4;
    if (TvRestoreWyncrestSettings(1) != 0) return 5;
    std::printf("%ld\n", done);
    std::fflush(stdout);
  }
  return 0;
}

#if defined(_WIN32)
int installAt(char** args) {
  HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, args[0]);
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, args[1]);
  if (!ready || !start) return 3;
  ReleaseSemaphore(ready, 1, nullptr);
  if (WaitForSingleObject(start, 30000) != WAIT_OBJECT_0) return 4;
  std::printf("%d\n", TvInstallCreator(args[2], std::atoi(args[3])));
  return 0;
}

// The writing calls the kill tests interrupt, by name; -1000 for an
// unknown name.
int32_t writingCall(const std::string& call) {
  if (call == "install") return TvInstallCreator("newc", 1);
  if (call == "priority") return TvSetCreatorPriority("c007", 4);
  if (call == "title") return TvSetCreatorTitle("c003", "a new title, longer than the old one");
  if (call == "remove") return TvRemoveConduitByCreatorID("c004");
  if (call == "remove-by-name") return TvRemoveConduitByName("shared.dll");
  if (call == "reset") return TvRestoreWyncrestSettings(1);
  return -1000;
}

int callAt(char** args) {
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, args[0]);
  if (!start) return 3;
  TvGetConduitCount();
  std::printf("ready\n");
  std::fflush(stdout);
  if (WaitForSingleObject(start, 30000) != WAIT_OBJECT_0) return 4;
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  const int32_t rc = writingCall(args[1]);
  QueryPerformanceCounter(&after);
  std::printf(
      "%d %lld\n", rc,
      static_cast<long long>((after.QuadPart - before.QuadPart) * 1000000 / frequency.QuadPart));
  return 0;
}

// One random change of the product's keys, made straight through the
// registry functions: a registration's "Creator" (also 0, or one another
// key has), its "Priority", a value of a key below it, a registration
// created empty or deleted, the product key deleted with everything below
// it, the vendor key left empty, and an empty vendor key deleted and made
// anew with a registration.
void foreignChange(uint32_t (*next)()) {
  static const char* const kVendor = "Software\\Tarvenco";
  static const char* const kProduct = "Software\\Tarvenco\\Quendel";
  const std::string key = std::string(kProduct) +
                          (next() % 3 == 0 ? "\\Application" : "\\Component") +
                          std::to_string(next() % 6);
  const auto setDword = [](const std::string& path, const char* name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  };
  switch (next() % 12) {
    case 0:
    case 1:
    case 2: {
      const DWORD creators[] = {0, 0x61616161, 0x62626262, 0x63636363, 0x64646464};
      setDword(key, "Creator", creators[next() % 5]);
      break;
    }
    case 3:
      setDword(key, "Priority", next() % 5);
      break;
    case 4:
      setDword(key + "\\Sub", "Deep", next());
      break;
    case 5: {
      HKEY k = nullptr;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k,
                          nullptr) == ERROR_SUCCESS)
        RegCloseKey(k);
      break;
    }
    case 6:
    case 7:
      RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
      break;
    case 8:
      if (next() % 3 == 0) RegDeleteTreeA(HKEY_CURRENT_USER, kProduct);
      break;
    case 9:
      if (next() % 3 == 0) {
        RegDeleteTreeA(HKEY_CURRENT_USER, kVendor);
        HKEY k = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kVendor, 0, nullptr, 0, KEY_READ, nullptr, &k,
                            nullptr) == ERROR_SUCCESS)
          RegCloseKey(k);
      }
      break;
    default: {
      // Only an empty key can be deleted by RegDeleteKey.
      if (RegDeleteKeyA(HKEY_CURRENT_USER, kVendor) == ERROR_SUCCESS)
        setDword(std::string(kProduct) + "\\Component0", "Creator", 0x61616161);
      break;
    }
  }
}

uint32_t g_random = 1;
uint32_t nextRandom() {
  g_random = g_random * 1103515245u + 12345u;
  return g_random >> 8;
}

int foreignWriter(char** args) {
  g_random = static_cast<uint32_t>(std::strtoul(args[0], nullptr, 10)) | 1u;
  HANDLE go = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, args[1]);
  HANDLE paused = OpenEventA(EVENT_MODIFY_STATE, FALSE, args[2]);
  if (!go || !paused) return 3;
  while (WaitForSingleObject(go, 30000) == WAIT_OBJECT_0) {
    for (uint32_t n = 1 + nextRandom() % 3; n > 0; --n) foreignChange(nextRandom);
    SetEvent(paused);
  }
  return 0;
}

int holdLock(char** args) {
  HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, args[0]);
  if (!m || WaitForSingleObject(m, 10000) != WAIT_OBJECT_0) return 3;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(60000);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  char** args = argv + 2;
  const int count = argc - 2;
  if (command == "convert" && count == 1) return convert(args);
  if (command == "restore" && (count == 1 || count == 2)) return restore(args, count);
  if (command == "set-exec-path" && count == 1) return setExecPath(args);
  if (command == "get-exec-path" && count == 0) return getExecPath();
  if (command == "reset-loop" && count == 2) return resetLoop(args);
#if defined(_WIN32)
  if (command == "install-at" && count == 4) return installAt(args);
  if (command == "hold-lock" && count == 1) return holdLock(args);
  if (command == "call-at" && count == 2) return callAt(args);
  if (command == "foreign-writer" && count == 3) return foreignWriter(args);
#endif
  return 2;
}
