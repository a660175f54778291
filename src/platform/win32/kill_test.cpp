// Processes killed in the middle of a writing call (TerminateProcess at a
// random moment, as a crash or the task manager would end them): after the
// next call of any process, HKEY_CURRENT_USER is, key by key and value by
// value, as it was before the killed call or as the whole call leaves it,
// never in between, whether the next call is made by a process that holds
// the unit mutex open (it sees the lock abandoned) or by a new process after
// the mutex went with the killed one. Without the journal's replay the same
// kills leave registries half changed.
//
// The moments of the kills are drawn from the span the call takes, narrowed
// to where kills land midway, or follow the journal's appearance. TOLVANE_TEST_TIER=full runs many
// more rounds.
#include <gtest/gtest.h>
#include <tolvane/tolvane.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "platform/platform_defaults.h"
#include "platform/registry_env.h"
#include "platform/win32/journal.h"
#include "platform/win32/unit_lock.h"
#include "platform/win32/win32_registry.h"
#include "support/win32_native_registry.h"
#include "support/win32_spawn.h"

namespace tolvane::platform {
namespace {

constexpr char kVendorHeader[] = "[Software\\Tarvenco";

bool fullTier() {
  const char* tier = std::getenv("TOLVANE_TEST_TIER");
  return tier && std::string(tier) == "full";
}

// An export (nativeExport) split into the product's keys (every key below
// Software\Tarvenco) and everything else of HKEY_CURRENT_USER, the
// journal's key included.
struct Split {
  std::string product;
  std::string rest;
};

Split split(const std::string& full) {
  Split out;
  std::string* into = &out.rest;
  for (size_t at = 0; at < full.size();) {
    size_t end = full.find('\n', at);
    end = end == std::string::npos ? full.size() : end + 1;
    const std::string line = full.substr(at, end - at);
    if (line[0] == '[') {
      const bool vendor = line.compare(0, sizeof kVendorHeader - 1, kVendorHeader) == 0;
      into = vendor ? &out.product : &out.rest;
    }
    *into += line;
    at = end;
  }
  return out;
}

// The first line where two exports part, for a failure message of one
// line instead of two whole exports.
std::string firstDifference(const std::string& want, const std::string& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const size_t from = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
  const auto lineAt = [&](const std::string& text) {
    const size_t end = text.find('\n', from);
    return from >= text.size() ? std::string("(end)") : text.substr(from, end - from);
  };
  return "expected \"" + lineAt(want) + "\", found \"" + lineAt(got) + "\"";
}

bool journalPresent() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, win32::kJournalKeyPath, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  const bool present = RegQueryValueExA(key, win32::kJournalValue, nullptr, nullptr, nullptr,
                                        nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return present;
}

// The writing calls of tolvane_test_helper's call-at, each on the starting
// state below: one value, one new key, one key and several keys deleted,
// the reset restore (many keys and values).
// A call that changes one value cannot be caught half done; what a kill
// after its change shows is that the replay puts back only a journal of a
// unit that did not end.
struct Call {
  const char* name;
  bool oneChange;
};
const Call kCalls[] = {{"priority", true}, {"title", true},           {"install", false},
                       {"remove", false},  {"remove-by-name", false}, {"reset", false}};

// Where the next call after a kill is made.
enum class NextCall {
  kHere,        // this process, which holds the mutex open: the lock is abandoned
  kNewProcess,  // a new process, with no handle of the mutex left anywhere
};

struct Tally {
  int rounds = 0;
  int midway = 0;  // killed with its journal written
  int before = 0;
  int after = 0;
  int between = 0;
};

class KillMidway : public testing::Test {
 protected:
  void SetUp() override {
    reg_ = test::makeNativeRegistryForTest();
    previous_ = substituteRegistry(reg_.get());
    HANDLE mutex = win32::openUnitMutex(&mutexName_);
    ASSERT_NE(nullptr, mutex);
    CloseHandle(mutex);
  }
  void TearDown() override {
    setWin32Recovery(true);
    substituteRegistry(previous_);
    reg_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco");
  }

  // Twelve registrations with values (every fourth of the conduit
  // "shared.dll"), a core path and a sync manager path.
  void buildStart() {
    if (!reg_) {
      reg_ = makeDefaultRegistry();
      substituteRegistry(reg_.get());
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Tarvenco\\Quendel");
    for (int i = 0; i < 12; ++i) {
      char creator[8];
      std::snprintf(creator, sizeof creator, "c%03d", i);
      ASSERT_EQ(0, TvInstallCreator(creator, i % 2));
      ASSERT_EQ(0, TvSetCreatorPriority(creator, i % 5));
      ASSERT_EQ(0, TvSetCreatorTitle(creator, ("title " + std::to_string(i)).c_str()));
      const std::string conduit = i % 4 == 0 ? "shared.dll" : "own" + std::to_string(i) + ".dll";
      ASSERT_EQ(0, TvSetCreatorValueString(creator, "Conduit", conduit.c_str()));
    }
    ASSERT_EQ(0, TvSetCorePath("C:\\before"));
    ASSERT_EQ(0, TvSetWyncrestExecPath("before.exe"));
  }

  // Drops this process's registry, so that it holds no handle of the mutex.
  void letGoOfTheMutex() {
    substituteRegistry(previous_);
    reg_.reset();
  }

  // Starts the call in a helper, which then waits for `start`.
  bool startCall(test::HelperProcess& helper, const char* call, const std::string& startName) {
    std::string line;
    return helper.start("call-at " + startName + " " + call) && helper.readLine(&line) &&
           line == "ready";
  }

  // The product's keys after the whole call, and how long it takes.
  void runWhole(const char* call, std::string* after, double* micros) {
    buildStart();
    const std::string startName =
        "Local\\TolvaneKillStart." + std::to_string(GetCurrentProcessId());
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, startName.c_str());
    ASSERT_NE(nullptr, start);
    test::HelperProcess helper;
    ASSERT_TRUE(startCall(helper, call, startName));
    SetEvent(start);
    std::string line;
    ASSERT_TRUE(helper.readLine(&line));
    EXPECT_EQ(0, helper.wait(30000));
    CloseHandle(start);
    const int32_t rc = std::atoi(line.c_str());
    EXPECT_GE(rc, 0) << call << " printed " << line;
    *micros = std::atof(line.substr(line.find(' ') + 1).c_str());
    *after = split(test::nativeExport("")).product;
  }

  // Kills `call` at random moments until `wantMidway` kills landed midway
  // or `maxRounds` rounds ran; each round checks the state after the next
  // call. With `expectWhole` false the rounds stop at the first state
  // between before and after (the control).
  Tally killRounds(const char* call, NextCall next, int wantMidway, int maxRounds,
                   bool expectWhole) {
    Tally t;
    std::string whole;
    double micros = 0;
    runWhole(call, &whole, &micros);
    if (HasFatalFailure()) return t;
    std::mt19937 random(12345u + static_cast<unsigned>(GetCurrentProcessId()));
    // The span the kills are drawn from, in microseconds: narrowed on both
    // sides by kills that came too early or too late, never below a fifth
    // of the call.
    double low = 0, high = micros * 1.5 + 100;
    const std::string startName =
        "Local\\TolvaneKillStart." + std::to_string(GetCurrentProcessId());
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (; t.rounds < maxRounds && t.midway < wantMidway; ++t.rounds) {
      SCOPED_TRACE(std::string(call) + " round " + std::to_string(t.rounds));
      buildStart();
      if (HasFatalFailure()) return t;
      const Split before = split(test::nativeExport(""));
      if (next == NextCall::kNewProcess) letGoOfTheMutex();
      HANDLE start = CreateEventA(nullptr, TRUE, FALSE, startName.c_str());
      test::HelperProcess helper;
      if (!start || !startCall(helper, call, startName)) {
        ADD_FAILURE() << "the helper did not start";
        return t;
      }
      // Every other round waits for the journal to appear first, then
      // kills a random moment after: most of those kills land midway. Every
      // fourth stops the helper as soon as the journal is seen and kills it
      // there, so that on a busy machine, where the call may end before a
      // later kill lands, kills still come midway.
      const bool watch = t.rounds % 2 == 1;
      const bool atOnce = t.rounds % 4 == 3;
      double delay = std::uniform_real_distribution<double>(low, high)(random);
      LARGE_INTEGER from;
      QueryPerformanceCounter(&from);
      const auto elapsed = [&] {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - from.QuadPart) * 1e6 /
               static_cast<double>(frequency.QuadPart);
      };
      SetEvent(start);
      if (watch) {
        while (!journalPresent() && elapsed() < 2 * micros + 50000) {
        }
        if (atOnce) helper.suspend();
        delay = atOnce ? 0
                       : elapsed() +
                             std::uniform_real_distribution<double>(0, micros / 10 + 50)(random);
      }
      while (elapsed() < delay) {
      }
      helper.kill();
      CloseHandle(start);
      const bool midway = journalPresent();
      t.midway += midway;

      if (next == NextCall::kHere) {
        EXPECT_GE(TvGetConduitCount(), 0);
      } else {
        HANDLE left = OpenMutexA(SYNCHRONIZE, FALSE, mutexName_.c_str());
        EXPECT_EQ(nullptr, left) << "a handle of the unit mutex outlived the killed helper";
        if (left) CloseHandle(left);
        test::HelperProcess reader;
        if (!reader.start("get-exec-path")) {
          ADD_FAILURE() << "the reading helper did not start";
          return t;
        }
        reader.readAll();
        EXPECT_EQ(0, reader.wait(30000));
      }
      EXPECT_FALSE(journalPresent()) << "the journal outlived the next call";
      const Split now2 = split(test::nativeExport(""));
      EXPECT_TRUE(before.rest == now2.rest)
          << "keys outside the product's changed: " << firstDifference(before.rest, now2.rest);
      const bool isBefore = now2.product == before.product;
      const bool isAfter = now2.product == whole;
      t.before += isBefore;
      t.after += isAfter && !isBefore;
      if (!isBefore && !isAfter) {
        ++t.between;
        if (!expectWhole) return t;
        ADD_FAILURE() << "half done after a kill " << delay << " us into the call ("
                      << (midway ? "journal left" : "no journal") << "):\n"
                      << now2.product;
        return t;
      }
      // Aim the next kills at the part of the call that changes something.
      const double floor = micros / 5;
      if (watch) continue;
      if (!midway && isBefore && delay > low && high - delay > floor) low = delay * 0.8;
      if (!midway && isAfter && delay < high && delay - low > floor) high = delay * 1.2;
    }
    return t;
  }

  std::unique_ptr<Registry> reg_;
  Registry* previous_ = nullptr;
  std::string mutexName_;
};

TEST_F(KillMidway, TheNextCallPutsBackWhatAKilledCallHalfDid) {
  const bool full = fullTier();
  const struct {
    const char* name;
    NextCall next;
  } nexts[] = {{"next call in a process holding the mutex", NextCall::kHere},
               {"next call in a new process", NextCall::kNewProcess}};
  for (const auto& n : nexts) {
    for (const Call& call : kCalls) {
      // The one-change calls rarely have their journal written when the
      // kill comes; the default run gives them a few rounds, in one of the
      // two ways of making the next call.
      if (!full && call.oneChange && n.next == NextCall::kNewProcess) continue;
      SCOPED_TRACE(std::string(n.name) + ", " + call.name);
      const int rounds = full ? 400 : call.oneChange ? 8 : 40;
      const Tally t = killRounds(call.name, n.next, full ? 40 : 2, rounds, true);
      std::printf(
          "[kill] %s, %s: %d kills, %d midway; after the next call %d before, %d after, "
          "%d between\n",
          n.name, call.name, t.rounds, t.midway, t.before, t.after, t.between);
      std::fflush(stdout);
      if (!call.oneChange) {
        EXPECT_GE(t.midway, 1) << "no kill landed in the middle of the call";
      }
      if (HasFailure()) return;
    }
  }
}

// The control: with the replay off, kills midway through the calls that
// change several keys leave half-changed registries.
TEST_F(KillMidway, WithoutTheReplayKilledCallsAreLeftHalfDone) {
  setWin32Recovery(false);
  for (const char* call : {"remove-by-name", "reset"}) {
    SCOPED_TRACE(call);
    const Tally t = killRounds(call, NextCall::kHere, 1000, fullTier() ? 400 : 150, false);
    std::printf("[kill] without the replay, %s: %d kills, %d midway, %d half done\n", call,
                t.rounds, t.midway, t.between);
    std::fflush(stdout);
    EXPECT_GE(t.between, 1) << "no kill left the registry half changed";
  }
}

}  // namespace
}  // namespace tolvane::platform
