// `tolvane watch [KEYPATH]`: every change to the keys and values below a key,
// made by any process, printed as it happens until interrupted (exit status
// 128 + the signal's number: 130 for Ctrl-C).
//
// Every writer of the hive raises the shared change counter in the file
// "<hive>-tvgen" to an odd value before its commit and to the next even one
// after it. The watcher reads that counter (its first eight bytes) every
// kPollMs; when it has moved to an even value, the tree is read again and
// compared with the last one. The counter is written through shared
// mappings, and inotify reports no change made through a mapping, so it is
// polled; a poll costs one open and one read.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>

#include "commands.h"
#include "errors.h"
#include "key_path.h"
#include "listed_keys.h"
#include "raw_hive.h"
#include "tree_diff.h"

namespace tolvane::tool {

namespace {

constexpr long kPollMs = 50;
constexpr uint64_t kNoCounter = ~0ull;

// The signal that ends the watch; 0 while it runs.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int sig) {
  g_stop = sig;
}

// Ends the watch on Ctrl-C or a termination request, interrupting the wait.
void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The counter as it is now; kNoCounter while there is no counter file (no
// writer has used the hive yet).
uint64_t counterOf(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoCounter;
  uint64_t value = kNoCounter;
  if (::pread(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = kNoCounter;
  }
  ::close(fd);
  return value;
}

void pause() {
  timespec wait{0, kPollMs * 1000000L};
  ::nanosleep(&wait, nullptr);  // a signal cuts it short, which is what is wanted
}

void watch(Context& ctx, const std::string& keyPath) {
  const std::string key = keyPath.empty() ? productKeyPath() : relativeKeyPath(keyPath);
  const std::string counterFile = ctx.hivePath() + "-tvgen";
  catchSignals();
  // The counter is read before the tree, so that a change made during the
  // read moves it past the value kept and is seen at the next poll.
  uint64_t seen = counterOf(counterFile);
  RawTree last = readTree(key);
  // A key that is not there is a mistyped one, unless the library makes it
  // as the system runs: the product key and the keys below it.
  const std::string product = productKeyPath();
  const bool madeByLibrary = admin::namesEqual(key.substr(0, product.size()), product) &&
                             (key.size() == product.size() || key[product.size()] == '\\');
  if (!key.empty() && last.empty() && !madeByLibrary)
    throw ToolError(noSuchKeyLine(key, ctx.hivePath()));
  std::cerr << "watching " << fullKeyPath(key) << (last.empty() ? " (not there yet)" : "") << " in "
            << ctx.hivePath() << " (Ctrl-C ends)" << std::endl;
  while (!g_stop && std::cout) {
    pause();
    const uint64_t now = counterOf(counterFile);
    if (now == seen || (now != kNoCounter && (now & 1u))) continue;  // unchanged, or mid-commit
    seen = now;
    RawTree current = readTree(key);
    for (const Change& c : compareTrees(last, current)) {
      if (ctx.json) {
        printJsonLine(std::cout, changeJson(c));
      } else {
        std::cout << changeLine(c) << '\n';
      }
    }
    std::cout.flush();
    last = std::move(current);
  }
  // Ended by a signal: the shell's status for it (130 for Ctrl-C).
  if (g_stop) ctx.status = 128 + g_stop;
}

}  // namespace

void addWatchCommand(CLI::App& app, Context& ctx) {
  auto key = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "watch",
      "Print every change below KEYPATH (default Software\\Tarvenco\\Quendel) as any process "
      "makes it: keys and values added, changed (old and new data) and removed, one line each "
      "(--json: one JSON object a line); runs until interrupted");
  cmd->add_option("keypath", *key, "Key relative to HKEY_CURRENT_USER");
  ctx.on(cmd, [&ctx, key] { watch(ctx, *key); });
}

}  // namespace tolvane::tool
