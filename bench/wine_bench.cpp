// The Windows side of scripts/bench-wine: fills the real registry (under
// Wine, the prefix's) with the same 100 registrations as the Linux
// benchmarks, through tolvane.dll's own exports, then times the by-creator
// getter TvGetCreatorPriority on the last one, a setter followed by that
// getter (which lists anew after the write) and, for reference, one
// registry open, value enumeration and close. A plain timing loop with
// QueryPerformanceCounter; prints one JSON object on stdout. The filling
// stays in the prefix for the next run (of this DLL or another build's).
// Also times what the user's unit lock adds to every call: one uncontended
// wait and release of the library's named mutex, beside the cheapest call
// that runs a unit (TvGetCorePath of a core key that is not there: one
// failed open).
//
// Usage: tolvane_wine_bench [registrations] [seconds per repetition]
//        tolvane_wine_bench count [registrations] [calls] [kind]   (below)
#include <tolvane/tolvane.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/unit_lock.h"

namespace {

const char kProductKey[] = "Software\\Tarvenco\\Quendel";

std::string numbered(char first, int i) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%03d", first, i % 1000);
  return text;
}

double now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool fail(const char* what) {
  std::fprintf(stderr, "tolvane_wine_bench: %s\n", what);
  return false;
}

// Registration i of the filling, with its values.
bool addRegistration(int i) {
  const std::string c = numbered('b', i);
  if (TvInstallCreator(c.c_str(), i % 2 ? 2 : 0) != 0) return fail("TvInstallCreator failed");
  if (TvSetCreatorName(c.c_str(), (c + "cond.dll").c_str()) != 0 ||
      TvSetCreatorPriority(c.c_str(), i % 5) != 0 ||
      TvSetCreatorDirectory(c.c_str(), ("dir_" + c).c_str()) != 0 ||
      TvSetCreatorFile(c.c_str(), (c + ".dat").c_str()) != 0 ||
      TvSetCreatorRemote(c.c_str(), (c + "DB").c_str()) != 0)
    return fail("a value was not written");
  return true;
}

// The same registrations as the Linux benchmarks' filling. A prefix that
// already holds them (an earlier run's) is kept as it is.
bool fill(int n) {
  int32_t last = -1;
  if (TvGetConduitCount() == n && TvGetCreatorPriority(numbered('b', n - 1).c_str(), &last) == 0 &&
      last == (n - 1) % 5)
    return true;
  RegDeleteTreeA(HKEY_CURRENT_USER, kProductKey);
  for (int i = 0; i < n; ++i)
    if (!addRegistration(i)) return false;
  if (TvGetConduitCount() != n) return fail("the registration count does not match");
  return true;
}

// Median over repetitions of the mean time per call, in microseconds; each
// repetition runs at least `seconds` and at least 10 calls. Negative when a
// call answered wrong.
template <class Call>
double timeCalls(Call call, double seconds, int repetitions, long* totalCalls) {
  std::vector<double> means;
  for (int r = 0; r < repetitions; ++r) {
    long calls = 0;
    const double start = now();
    double elapsed = 0;
    do {
      if (!call()) return -1;
      ++calls;
      elapsed = now() - start;
    } while (elapsed < seconds || calls < 10);
    means.push_back(elapsed / static_cast<double>(calls) * 1e6);
    *totalCalls += calls;
  }
  std::sort(means.begin(), means.end());
  return means[means.size() / 2];
}

}  // namespace

// A registry request that names `mark`, so that a trace of the registry's
// requests (WINEDEBUG=+server) shows where the counted calls begin and end.
void traceMark(const char* mark) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, mark, 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
}

// Usage: tolvane_wine_bench count [registrations] [calls] [kind]: `calls`
// calls of one kind, each between the marks TolvaneTraceBegin and
// TolvaneTraceEnd, with what readies it made before the first mark:
//   getter        TvGetCreatorPriority of the last registration, nothing
//                 changed since the call before (the default)
//   after-write   the same getter right after a setter of the first one
//   setter        TvSetCreatorPriority of the last one, after a getter (of
//                 the first registration, here and below)
//   install       TvInstallCreator of the registrations' last (the 100th
//                 of 100), after a getter; removed again afterwards
//   remove        TvRemoveConduitByCreatorID of the last, after a getter;
//                 installed again afterwards
// The filling is as it was when the run ends.
int countRun(int n, int calls, const std::string& kind) {
  if (n < 1 || n > 100 || calls < 1) return fail("bad arguments"), 2;
  if (!fill(n)) return 1;
  const std::string creator = numbered('b', n - 1);
  const std::string other = numbered('b', 0);
  const int32_t want = (n - 1) % 5;
  const auto getter = [&] {
    int32_t value = -1;
    return TvGetCreatorPriority(creator.c_str(), &value) == 0 && value == want;
  };
  // Readies the listing; the last registration may be missing meanwhile.
  const auto otherGetter = [&] {
    int32_t value = -1;
    return TvGetCreatorPriority(other.c_str(), &value) == 0;
  };
  bool ok = true;
  if (kind == "install") ok = TvRemoveConduitByCreatorID(creator.c_str()) == 1;
  for (int i = 0; i < calls && ok; ++i) {
    if (kind == "after-write") {
      ok = TvSetCreatorPriority(other.c_str(), 0) == 0;
    } else if (kind == "remove") {
      ok = i == 0 || addRegistration(n - 1);
      ok = ok && otherGetter();
    } else if (kind != "getter") {
      ok = otherGetter();
    }
    if (!ok) break;
    traceMark("TolvaneTraceBegin");
    if (kind == "getter" || kind == "after-write")
      ok = getter();
    else if (kind == "setter")
      ok = TvSetCreatorPriority(creator.c_str(), want) == 0;
    else if (kind == "install")
      ok = TvInstallCreator(creator.c_str(), (n - 1) % 2 ? 2 : 0) == 0;
    else if (kind == "remove")
      ok = TvRemoveConduitByCreatorID(creator.c_str()) == 1;
    else
      return fail("unknown kind of call"), 2;
    traceMark("TolvaneTraceEnd");
    if (ok && kind == "install") ok = TvRemoveConduitByCreatorID(creator.c_str()) == 1;
  }
  if (!ok) return fail(("the " + kind + " call answered wrong").c_str()), 1;
  if ((kind == "install" || kind == "remove") && !addRegistration(n - 1)) return 1;
  std::printf("{\"registrations\": %d, \"calls\": %d}\n", n, calls);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "count")
    return countRun(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 10,
                    argc > 4 ? argv[4] : "getter");
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int repetitions = 5;
  if (n < 1 || n > 100 || seconds <= 0) return fail("bad arguments"), 2;
  if (!fill(n)) return 1;

  const std::string creator = numbered('b', n - 1);
  const int32_t want = (n - 1) % 5;
  long getterCalls = 0;
  const double getterUs = timeCalls(
      [&] {
        int32_t value = -1;
        return TvGetCreatorPriority(creator.c_str(), &value) == 0 && value == want;
      },
      seconds, repetitions, &getterCalls);
  if (getterUs < 0) return fail("TvGetCreatorPriority answered wrong"), 1;

  // A write and the getter after it, which lists anew: the setter of the
  // first registration, then the getter of the last.
  const std::string first = numbered('b', 0);
  long pairCalls = 0;
  const double pairUs = timeCalls(
      [&] {
        int32_t value = -1;
        return TvSetCreatorPriority(first.c_str(), 0) == 0 &&
               TvGetCreatorPriority(creator.c_str(), &value) == 0 && value == want;
      },
      seconds / 4, repetitions, &pairCalls);
  if (pairUs < 0) return fail("the setter and getter answered wrong"), 1;

  // One open, one value enumeration and one close of a registration key.
  const std::string keyPath = std::string(kProductKey) + "\\Component0";
  long primitiveCalls = 0;
  const double primitiveUs = timeCalls(
      [&] {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
            ERROR_SUCCESS)
          return false;
        char name[256];
        BYTE data[512];
        DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
        const LONG rc = RegEnumValueA(key, 0, name, &nameLen, nullptr, &type, data, &dataLen);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS;
      },
      seconds / 4, repetitions, &primitiveCalls);
  if (primitiveUs < 0) return fail("the registry open, enumeration or close failed"), 1;

  // The unit lock alone, and the cheapest call that holds it.
  tolvane::platform::win32::UnitLock lock;
  long lockCalls = 0;
  const double lockUs = timeCalls(
      [&] {
        if (lock.acquire() != ERROR_SUCCESS) return false;
        lock.release();
        return true;
      },
      seconds / 4, repetitions, &lockCalls);
  if (lockUs < 0) return fail("the unit lock could not be had"), 1;
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel\\Core");
  long shortCalls = 0;
  const double shortUs = timeCalls(
      [&] {
        char text[64];
        int32_t size = sizeof text;
        return TvGetCorePath(text, &size) == TVERR_KEY_OPEN_FAILED;
      },
      seconds / 4, repetitions, &shortCalls);
  if (shortUs < 0) return fail("TvGetCorePath answered wrong"), 1;

  std::printf(
      "{\"registrations\": %d, \"getter_us\": %.3f, \"getter_calls\": %ld, "
      "\"setter_then_getter_us\": %.3f, \"setter_then_getter_calls\": %ld, "
      "\"open_enum_close_us\": %.3f, \"open_enum_close_calls\": %ld, "
      "\"unit_lock_us\": %.3f, \"unit_lock_calls\": %ld, "
      "\"shortest_call_us\": %.3f, \"shortest_call_calls\": %ld, \"repetitions\": %d}\n",
      n, getterUs, getterCalls, pairUs, pairCalls, primitiveUs, primitiveCalls, lockUs, lockCalls,
      shortUs, shortCalls, repetitions);
  return 0;
}
