// Starting the test helper with CreateProcess, its output through a pipe.
#include "support/win32_spawn.h"

#include <cstdio>
#include <vector>

namespace tolvane::test {

namespace {

std::string helperPath() {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A result of 0 means failure and one equal to the buffer size means a cut-off path; either
  // gives an empty path, and the helper's bare file name is returned.
  std::string path(self, n < sizeof self ? n : 0);
  const size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         "tolvane_test_helper.exe";
}

}  // namespace

HelperProcess::~HelperProcess() {
  kill();
  if (output_) CloseHandle(output_);
}

bool HelperProcess::start(const std::string& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  // Both ends were created inheritable; the helper should get only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  const std::string exe = helperPath();
  std::string line = "\"" + exe + "\" " + args;
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  PROCESS_INFORMATION pi{};
  // A loaded machine can refuse a start for a moment (seen under 64-bit
  // Wine); a few tries tell that from a helper that cannot start at all.
  BOOL ok = FALSE;
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    // Waits 100, 200, 300 and then 400 ms, so five failed tries add one second of sleep.
    if (attempt > 0) Sleep(100 * attempt);
    ok = CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi);
  }
  if (!ok) std::fprintf(stderr, "CreateProcess failed: error %lu\n", GetLastError());
  // The helper now has its own copy. While this one stayed open, ReadFile would never report the
  // end of the output and readAll would hang.
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return false;
  }
  thread_ = pi.hThread;
  process_ = pi.hProcess;
  output_ = readEnd;
  return true;
}

// Reads arrive in arbitrary pieces, so bytes beyond the first line end stay in pending_ for the
// next call. Output "a\r\nb" gives "a", then "b" once the pipe closes, then false.
bool HelperProcess::readLine(std::string* line) {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending_.erase(0, end + 1);
      return true;
    }
    char buffer[256];
    DWORD got = 0;
    if (!output_ || !ReadFile(output_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      if (pending_.empty()) return false;
      *line = pending_;
      pending_.clear();
      return true;
    }
    pending_.append(buffer, got);
  }
}

std::string HelperProcess::readAll() {
  std::string all, line;
  while (readLine(&line)) all += line + "\n";
  return all;
}

long HelperProcess::wait(DWORD ms) {
  if (!process_ || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

bool HelperProcess::suspend() {
  // SuspendThread returns the previous suspend count, so 0 is a success and only -1 a failure.
  return thread_ && SuspendThread(thread_) != static_cast<DWORD>(-1);
}

// Leaves output_ open, so what the helper printed before it ended can still be read. Afterwards
// wait returns -1, because process_ is null; a second call does nothing.
void HelperProcess::kill() {
  if (thread_) CloseHandle(thread_);
  thread_ = nullptr;
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 9);
    // TerminateProcess only requests the end; this waits up to ten seconds until the process is
    // gone.
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
  process_ = nullptr;
}

}  // namespace tolvane::test
