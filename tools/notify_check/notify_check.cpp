// tolvane_notify_check: checks, on the machine it runs on, what the Windows
// DLL's kept listings rely on for programs that write the registry without
// the library: that the change notifications the library arms (the same
// code, change_watch.h) are signalled by the time the writer's registry
// call has returned. Under Wine this holds; how soon Windows signals is not
// documented, so run this on a real Windows machine.
//
// For each kind of change, a writer in another process (this program,
// started again) makes the change `count` times (default 10,000); after
// each, this process looks at once whether a notification fired, and if
// not, waits up to 100 ms more. It prints one line per kind: the changes,
// the misses at once, those seen later, those never seen. Exit code 0 when
// nothing was missed, 1 when anything was, 2 on a failure to run.
//
// It works in a scratch tree of its own, HKEY_CURRENT_USER\Software\
// Tolvane Notify Check, deleted afterwards; the product's keys are not
// touched.
//
// Usage: tolvane_notify_check [count]
//        (tolvane_notify_check writer <kind> <count> <go> <done>: the writer)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/change_watch.h"

namespace {

constexpr char kParent[] = "Software\\Tolvane Notify Check";
constexpr char kTree[] = "Software\\Tolvane Notify Check\\Tree";

// The kinds of change, as the writer makes them; `prepare` (may be null)
// lays out what the change needs before the watch is armed.
struct Kind {
  const char* name;
  void (*prepare)(int i);
  void (*change)(int i);
};

HKEY createKey(const std::string& path) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  return key;
}

void setValue(const std::string& path, const char* name, DWORD value) {
  if (HKEY key = createKey(path)) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
}

void closeCreated(const std::string& path) {
  if (HKEY key = createKey(path)) RegCloseKey(key);
}

std::string tree(const char* below) {
  return std::string(kTree) + "\\" + below;
}

const Kind kKinds[] = {
    {"value set in a subkey", nullptr, [](int i) { setValue(tree("Component0"), "Creator", i); }},
    {"value set in a sub-subkey", nullptr,
     [](int i) { setValue(tree("Component0\\Deep"), "Value", i); }},
    {"value set in the tree's key", nullptr, [](int i) { setValue(kTree, "Top", i); }},
    {"value deleted", [](int i) { setValue(tree("Component1"), "Gone", i); },
     [](int) {
       if (HKEY key = createKey(tree("Component1"))) {
         RegDeleteValueA(key, "Gone");
         RegCloseKey(key);
       }
     }},
    {"subkey created", [](int) { RegDeleteTreeA(HKEY_CURRENT_USER, tree("New").c_str()); },
     [](int) { closeCreated(tree("New")); }},
    {"subkey deleted", [](int) { closeCreated(tree("Old")); },
     [](int) { RegDeleteKeyA(HKEY_CURRENT_USER, tree("Old").c_str()); }},
    {"subtree deleted (RegDeleteTree)",
     [](int) {
       closeCreated(tree("Branch\\Leaf"));
       setValue(tree("Branch\\Leaf"), "v", 1);
     },
     [](int) { RegDeleteTreeA(HKEY_CURRENT_USER, tree("Branch").c_str()); }},
    {"the tree's empty key deleted",
     [](int) {
       RegDeleteTreeA(HKEY_CURRENT_USER, kTree);
       closeCreated(kTree);
     },
     [](int) { RegDeleteKeyA(HKEY_CURRENT_USER, kTree); }},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

int writer(int kind, int count, const char* goName, const char* doneName) {
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, goName);
  HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, doneName);
  if (!go || !done || kind < 0 || kind >= kKindCount) return 2;
  for (int i = 0; i < count; ++i) {
    if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 2;
    kKinds[kind].change(i);
    SetEvent(done);
  }
  return 0;
}

bool startWriter(int kind, int count, const std::string& go, const std::string& done,
                 PROCESS_INFORMATION* pi) {
  char self[MAX_PATH];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return false;
  std::string line = "\"" + std::string(self) + "\" writer " + std::to_string(kind) + " " +
                     std::to_string(count) + " " + go + " " + done;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        pi) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "writer")
    return writer(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (count < 1) {
    std::fprintf(stderr, "usage: tolvane_notify_check [count]\n");
    return 2;
  }
  const std::string tag = std::to_string(GetCurrentProcessId());
  const std::string goName = "Local\\TolvaneNotifyCheckGo." + tag;
  const std::string doneName = "Local\\TolvaneNotifyCheckDone." + tag;
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, goName.c_str());
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, doneName.c_str());
  if (!go || !done) return 2;
  tolvane::platform::win32::ChangeWatch watch(kTree, kParent);
  int totalMissed = 0;
  for (int kind = 0; kind < kKindCount; ++kind) {
    PROCESS_INFORMATION pi{};
    if (!startWriter(kind, count, goName, doneName, &pi)) {
      std::fprintf(stderr, "tolvane_notify_check: the writer did not start\n");
      return 2;
    }
    int atOnce = 0, later = 0, never = 0, unarmed = 0;
    for (int i = 0; i < count; ++i) {
      closeCreated(kTree);
      if (kKinds[kind].prepare) kKinds[kind].prepare(i);
      if (!watch.arm()) {
        ++unarmed;
        continue;
      }
      SetEvent(go);
      if (WaitForSingleObject(done, 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "tolvane_notify_check: the writer stopped answering\n");
        return 2;
      }
      if (watch.fired()) continue;
      ++atOnce;
      bool seen = false;
      for (int waited = 0; waited < 100 && !seen; ++waited) {
        Sleep(1);
        seen = watch.fired();
      }
      ++(seen ? later : never);
    }
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::printf("%-34s %6d changes: %d missed at once (%d seen within 100 ms, %d never)%s\n",
                kKinds[kind].name, count - unarmed, atOnce, later, never,
                unarmed ? (" " + std::to_string(unarmed) + " not armed").c_str() : "");
    totalMissed += atOnce + unarmed;
  }
  watch.disarm();
  RegDeleteTreeA(HKEY_CURRENT_USER, kParent);
  return totalMissed == 0 ? 0 : 1;
}
