// With --json, standard output is one JSON document whatever the command:
// what a command prints as JSON passes through as it is written (a watch
// streams its lines), and the text line of a command that only changes
// something ("installed abcd under ...") becomes {"message": TEXT}.
#pragma once

#include <streambuf>
#include <string>

namespace tolvane::tool {

class JsonDocumentBuffer : public std::streambuf {
 public:
  // Writes to `next`, which must outlive this buffer.
  explicit JsonDocumentBuffer(std::streambuf* next) : next_(next) {}

  // Ends the output: held text is written as {"message": TEXT}, or as it is
  // when `raw` (the data a command sends to standard output on purpose, such
  // as an export to "-"). A command that printed nothing gets
  // {"message": ""}, unless `failed` (its failure is the document then, on
  // standard error).
  void finish(bool raw, bool failed);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  enum class Mode { kUndecided, kPassing, kHolding };
  void take(const char* s, size_t n);

  std::streambuf* next_;
  Mode mode_ = Mode::kUndecided;
  std::string held_;
};

}  // namespace tolvane::tool
