// What the fuzz targets share: reading arguments off the fuzzer's bytes, a
// fresh in-memory registry behind the seam for each input, and reporting a
// broken promise of the library (a crash is found by the sanitizers; a wrong
// answer is found here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/memory/memory_registry.h"
#include "platform/registry_env.h"

namespace tolvane::fuzz {

// Reports a broken promise. By default it prints `what` and aborts, which
// libFuzzer records as a finding; tests replaying inputs replace it.
void fail(const std::string& what);
using FailureHandler = void (*)(const std::string&);
FailureHandler setFailureHandler(FailureHandler handler);

#define TOLVANE_FUZZ_CHECK(cond, what)                                                     \
  do {                                                                                     \
    if (!(cond)) ::tolvane::fuzz::fail(std::string(__FILE__ ":") + #cond + ": " + (what)); \
  } while (0)

// Takes values off the front of the input; past its end every value is 0
// or empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ >= end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  uint8_t byte() { return empty() ? 0 : *p_++; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  // Up to `max` bytes, as many as a length byte says.
  std::string bytes(size_t max) {
    size_t n = byte();
    if (n == 255) {
      const size_t high = byte();
      n = high << 8 | byte();
    }
    if (n > max) n = max;
    if (n > left()) n = left();
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(p_), left());
    p_ = end_;
    return s;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// A fresh in-memory registry behind the seam for one input.
class FreshRegistry {
 public:
  FreshRegistry() : previous_(platform::substituteRegistry(&registry_)) {}
  ~FreshRegistry() { platform::substituteRegistry(previous_); }
  platform::MemoryRegistry& get() { return registry_; }

 private:
  platform::MemoryRegistry registry_;
  platform::Registry* previous_;
};

// Whether `rc` is a result the library may give: success (a count, a
// position, a kind) or one of its documented codes.
bool knownResult(int32_t rc);

// The fuzz targets. Each takes the fuzzer's bytes and returns 0.
int installConduit(const uint8_t* data, size_t size);
int exportSequence(const uint8_t* data, size_t size);
int registryFile(const uint8_t* data, size_t size);

}  // namespace tolvane::fuzz
