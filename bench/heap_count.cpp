// The benchmark program's replaced global operator new and delete, and the
// heap snapshot. Every replaced form forwards to malloc and free; the sizes
// are those malloc_usable_size reports, so a block counts the same bytes
// when it is made and when it is freed.
#include "heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tolvane::bench {
namespace {

// Counts C++ heap use by sending the global operator new and delete through shared helpers that
// adjust two atomic counters. Throwing forms go through allocateOrThrow, nothrow forms call
// allocate directly, and the delete forms end in release. heapSnapshot() reads the counters beside
// the C heap's figures. Updates are relaxed: none is lost, but a snapshot taken while other
// threads allocate may catch one counter ahead of the other.
std::atomic<uint64_t> g_allocations{0};
// Constant initialization makes both counters usable by allocations during other files' static
// construction.
std::atomic<int64_t> g_liveBytes{0};

void* allocate(std::size_t size, std::size_t align = 0) {
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
  // null and would look like a failure.
  if (size == 0) size = 1;
  void* p = nullptr;
  // malloc already satisfies alignments up to max_align_t, including the default 0; a 64-byte
  // request, for example, takes the other path.
  if (align > alignof(std::max_align_t)) {
    // On failure the pointer's content is not dependable, so it is reset for the null test below.
    if (posix_memalign(&p, align, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  if (!p) return nullptr;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

// The size must be read before the block is freed. free accepts blocks from both malloc and
// posix_memalign, so no alignment is needed here.
void release(void* p) noexcept {
  if (!p) return;
  g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

void* allocateOrThrow(std::size_t size, std::size_t align = 0) {
  void* p = allocate(size, align);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

HeapSnapshot heapSnapshot() {
  HeapSnapshot s;
  s.allocations = g_allocations.load(std::memory_order_relaxed);
  s.liveBytes = g_liveBytes.load(std::memory_order_relaxed);
  const struct mallinfo2 mi = mallinfo2();
  // uordblks leaves out blocks that malloc mapped separately; without hblkhd, large allocations
  // would be missing.
  s.mallocInUse = static_cast<int64_t>(mi.uordblks + mi.hblkhd);
  return s;
}

}  // namespace tolvane::bench

using tolvane::bench::allocate;
using tolvane::bench::allocateOrThrow;
using tolvane::bench::release;

void* operator new(std::size_t n) {
  return allocateOrThrow(n);
}
void* operator new[](std::size_t n) {
  return allocateOrThrow(n);
}
// Returns null on failure instead of throwing, as noexcept requires.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
// The size argument is ignored, since release asks the allocator for the block's size.
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
