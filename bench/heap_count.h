// Heap accounting for the benchmark program: the program replaces the
// global operator new and delete to count every C++ allocation and the
// bytes it holds, and reads the C heap's own figures (mallinfo2), which also
// cover SQLite's allocations. A snapshot taken before and after a run of
// calls shows what the calls left on the heap.
#pragma once

#include <cstdint>

namespace tolvane::bench {

struct HeapSnapshot {
  uint64_t allocations = 0;  // operator new calls so far
  int64_t liveBytes = 0;     // bytes held by operator new blocks not yet deleted
  int64_t mallocInUse = 0;   // C heap bytes in use (arena and mmapped blocks)
};

HeapSnapshot heapSnapshot();

}  // namespace tolvane::bench
