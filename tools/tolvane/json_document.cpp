// The one-document rule of --json output.
#include "json_document.h"

#include <ostream>

#include "output.h"

namespace tolvane::tool {

// Decides by the first character that is not whitespace: a brace or bracket opens the way to
// next_, anything else is kept for finish. Single characters and whole runs both come through
// take, and leading whitespace waits in held_ until the choice is made. The owner must call
// finish, since held text reaches next_ only there; a second call does nothing.
void JsonDocumentBuffer::take(const char* s, size_t n) {
  if (mode_ == Mode::kPassing) {
    next_->sputn(s, static_cast<std::streamsize>(n));
    return;
  }
  held_.append(s, n);
  if (mode_ != Mode::kUndecided) return;
  const size_t first = held_.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return;
  // A document of the command's own starts with an object or an array.
  if (held_[first] == '{' || held_[first] == '[') {
    mode_ = Mode::kPassing;
    next_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
    held_.clear();
  } else {
    mode_ = Mode::kHolding;
  }
}

JsonDocumentBuffer::int_type JsonDocumentBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  take(&ch, 1);
  return c;
}

std::streamsize JsonDocumentBuffer::xsputn(const char* s, std::streamsize n) {
  take(s, static_cast<size_t>(n));
  return n;
}

int JsonDocumentBuffer::sync() {
  // A flush before the choice is made, or while text is held, succeeds without writing anything.
  return mode_ == Mode::kPassing ? next_->pubsync() : 0;
}

void JsonDocumentBuffer::finish(bool raw, bool failed) {
  if (mode_ == Mode::kPassing) return;
  if (raw) {
    next_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
  } else if (!held_.empty() || !failed) {
    std::string message = held_;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The JSON goes straight to next_, because printing it through this buffer would add it to
    // held_.
    std::ostream out(next_);
    printJson(out, {{"message", message}});
  }
  held_.clear();
  mode_ = Mode::kPassing;
  next_->pubsync();
}

}  // namespace tolvane::tool
