// The stress child: a program of its own over the shared library, as the
// sync manager or an installer is, on the hive TOLVANE_HIVE names. Every
// line it writes to standard output is written after the export it reports
// returned, with one write(2), so a line in the pipe is a call that was
// acknowledged even when the child is killed the next moment.
//
//   stress_child work <worker> <slots> <calls> <seed> <races>
//       prints "ready", waits until descriptor 3 reaches its end, then runs
//       the mixed workload (reliability/workload.h); exit 0 when every
//       result and read was as expected.
//   stress_child crash <first>
//       runs the crash writes first, first+1, ... and prints "A <s>" after
//       each acknowledged one ("E <s> <result>" and exit 1 on a wrong
//       answer), until it is killed (or after 100000 writes).
//   stress_child install <creator>
//       waits on descriptor 3 like work, then prints TvInstallCreator's result.
//   stress_child serve
//       runs the commands that arrive on descriptor 3, one a line, and
//       prints one answer line for each (see serveCommand).
#include <signal.h>
#include <sys/wait.h>
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "reliability/workload.h"

namespace {

void writeLine(const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(1, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Returns when the test closes the start pipe.
void waitForStart() {
  char c;
  while (read(3, &c, 1) > 0 || errno == EINTR) {
  }
}

// Forks; the parent prints "forked" and exits in the ordinary way (unloading
// the library). The child waits until its parent is gone, sets the priority,
// prints "F <result>" and serves the next commands.
void forkAfterExit(const std::string& creator, int32_t value) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    writeLine("E fork");
    return;
  }
  if (pid > 0) {
    writeLine("forked");
    std::exit(0);
  }
  while (getppid() == parent) usleep(1000);
  writeLine("F " + std::to_string(TvSetCreatorPriority(creator.c_str(), value)));
  // Goes on serving the commands of descriptor 3, which it shares.
}

// Forks `n` times while another thread keeps calling the library; each
// child makes one call and must be done within 10 s. Prints "S <ok> <bad>".
void forkWhileBusy(const std::string& creator, int n) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    int32_t v = 0;
    while (!stop.load()) TvGetCreatorPriority(creator.c_str(), &v);
  });
  int ok = 0, bad = 0;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(10);
      int32_t v = 0;
      _exit(TvGetCreatorPriority(creator.c_str(), &v) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      ++ok;
    else
      ++bad;
  }
  stop.store(true);
  busy.join();
  writeLine("S " + std::to_string(ok) + " " + std::to_string(bad));
}

// One command of serve mode.
//   set C N    -> "R <TvSetCreatorPriority result>"
//   get C      -> "V <result> <value>"
//   install C  -> "R <TvInstallCreator(C, 0) result>"
//   forkexit C N, forkbusy C N: as above
//   stream C N -> sets the priority to 1, 2, ... N, then "D <failures>"
//   quit       -> exits 0
void serveCommand(const std::string& line) {
  std::istringstream in(line);
  std::string op, creator;
  int32_t n = 0;
  in >> op >> creator >> n;
  if (op == "set") {
    writeLine("R " + std::to_string(TvSetCreatorPriority(creator.c_str(), n)));
  } else if (op == "get") {
    int32_t v = 0;
    const int32_t rc = TvGetCreatorPriority(creator.c_str(), &v);
    writeLine("V " + std::to_string(rc) + " " + std::to_string(v));
  } else if (op == "install") {
    writeLine("R " + std::to_string(TvInstallCreator(creator.c_str(), 0)));
  } else if (op == "forkexit") {
    forkAfterExit(creator, n);
  } else if (op == "forkbusy") {
    forkWhileBusy(creator, n);
  } else if (op == "stream") {
    int failures = 0;
    for (int32_t i = 1; i <= n; ++i) failures += TvSetCreatorPriority(creator.c_str(), i) != 0;
    writeLine("D " + std::to_string(failures));
  } else if (op == "quit") {
    std::exit(0);
  } else {
    writeLine("E unknown command");
  }
}

void serve() {
  std::string pending;
  char buf[256];
  for (;;) {
    const ssize_t n = read(3, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      serveCommand(line);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "work" && argc == 7) {
    tolvane::reliability::WorkloadOptions o;
    o.worker = std::atoi(argv[2]);
    o.slots = std::atoi(argv[3]);
    o.calls = std::atoi(argv[4]);
    o.seed = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    o.races = std::atoi(argv[6]);
    TvGetConduitCount();  // opens the hive before the start
    writeLine("ready");
    waitForStart();
    const int errors = tolvane::reliability::runWorkload(o, writeLine);
    return errors == 0 ? 0 : 1;
  }
  if (mode == "crash" && argc == 3) {
    const uint64_t first = std::strtoull(argv[2], nullptr, 10);
    for (uint64_t s = first; s < first + 100000; ++s) {
      const int32_t rc = tolvane::reliability::runCrashWrite(s);
      if (rc != 0) {
        writeLine("E " + std::to_string(s) + " " + std::to_string(rc));
        return 1;
      }
      writeLine("A " + std::to_string(s));
    }
    return 0;
  }
  if (mode == "install" && argc == 3) {
    writeLine("ready");
    waitForStart();
    writeLine(std::to_string(TvInstallCreator(argv[2], 0)));
    return 0;
  }
  if (mode == "serve" && argc == 2) {
    serve();
    return 0;
  }
  writeLine("usage: stress_child work|crash|install|serve ...");
  return 2;
}
