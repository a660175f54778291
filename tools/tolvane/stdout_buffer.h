// Standard output that remembers why it failed: the tool's std::cout writes
// through this buffer straight to file descriptor 1, so that a full disk or
// a closed pipe is reported by its cause ("No space left on device") at the
// end of the command instead of being lost with the stream's bad bit.
#pragma once

#include <streambuf>
#include <string>

namespace tolvane::tool {

class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer();
  ~StdoutBuffer() override;
  StdoutBuffer(const StdoutBuffer&) = delete;
  StdoutBuffer& operator=(const StdoutBuffer&) = delete;

  // The errno of the first write that failed; 0 while every write succeeded.
  // Once a write failed, everything after it is dropped and reported failed.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* data, size_t size);

  char buffer_[16384];
  int error_ = 0;
};

// Points std::cout at `buffer` for as long as the object lives.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(StdoutBuffer& buffer);
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  std::streambuf* saved_;
};

// "tolvane: cannot write output: <the system's reason>" for errno `error`.
std::string outputFailureLine(int error);

}  // namespace tolvane::tool
