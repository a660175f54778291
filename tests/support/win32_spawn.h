// Starting the test helper program as a second process on Windows, with
// CreateProcess, and reading what it prints.
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::test {

// One running helper. Owns its process and pipe handles; the destructor
// ends a helper that is still running.
class HelperProcess {
 public:
  HelperProcess() = default;
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts tolvane_test_helper.exe (beside the test program) with the
  // command line `args`, its standard output going into a pipe. False when
  // it could not be started.
  bool start(const std::string& args);
  // Reads one line of its output (without the line end); false at the end.
  bool readLine(std::string* line);
  // Everything it prints until it closes its output.
  std::string readAll();
  // Waits up to `ms` for it to end; its exit code, or -1 on time-out.
  long wait(DWORD ms);
  // Stops its main thread where it is (until kill); false when it could
  // not be stopped.
  bool suspend();
  // Ends it at once, wherever it is (as a crash would).
  void kill();

 private:
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;  // its main thread
  HANDLE output_ = nullptr;
  std::string pending_;
};

}  // namespace tolvane::test
