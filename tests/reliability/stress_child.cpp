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
#include <tolvane/tolvane.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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
  writeLine("usage: stress_child work|crash|install ...");
  return 2;
}
