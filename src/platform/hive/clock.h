// The monotonic clocks the hive's waits and deadlines are measured on.
#pragma once

#include <time.h>

#include <cstdint>

namespace tolvane::platform {

// Microseconds and milliseconds of the monotonic clock.
inline int64_t monotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline int64_t monotonicMs() {
  return monotonicUs() / 1000;
}

// Milliseconds of the coarse monotonic clock: cheaper, a few ms behind.
inline int64_t coarseMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace tolvane::platform
