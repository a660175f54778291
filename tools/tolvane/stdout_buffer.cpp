// Buffered writes to file descriptor 1 that keep the first failure's errno.
#include "stdout_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace tolvane::tool {

// Collects std::cout's output in a fixed buffer and writes it to descriptor 1 when the buffer
// fills, on a flush and at destruction. The first errno stays in error_, and from then on nothing
// more reaches the descriptor. A StdoutRedirect must end before its StdoutBuffer, since its
// destructor flushes std::cout through it.
StdoutBuffer::StdoutBuffer() {
  setp(buffer_, buffer_ + sizeof buffer_);
}

StdoutBuffer::~StdoutBuffer() {
  drain();
}

bool StdoutBuffer::writeAll(const char* data, size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t n = ::write(1, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
    } else {
      // A write may take only part of the data, so the loop goes on with the rest.
      data += n;
      size -= static_cast<size_t>(n);
    }
  }
  return error_ == 0;
}

bool StdoutBuffer::drain() {
  const bool written = writeAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  // The buffer is emptied even after a failure, which drops the unwritten bytes.
  setp(buffer_, buffer_ + sizeof buffer_);
  return written;
}

StdoutBuffer::int_type StdoutBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StdoutBuffer::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  const auto size = static_cast<size_t>(n);
  // A text that exactly fits is copied; a longer one goes straight to the descriptor, after the
  // buffered bytes so that order is kept.
  if (size <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
  }
  if (!drain() || !writeAll(s, size)) return 0;
  return n;
}

int StdoutBuffer::sync() {
  return drain() ? 0 : -1;
}

StdoutRedirect::StdoutRedirect(StdoutBuffer& buffer) : saved_(std::cout.rdbuf(&buffer)) {}

StdoutRedirect::~StdoutRedirect() {
  std::cout.flush();
  std::cout.rdbuf(saved_);
}

std::string outputFailureLine(int error) {
  return std::string("tolvane: cannot write output: ") + std::strerror(error);
}

}  // namespace tolvane::tool
