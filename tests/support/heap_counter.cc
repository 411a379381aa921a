/*
 * Replaces the global operator new and delete with malloc and free wrappers. Each wrapper adds or
 * subtracts the block's malloc_usable_size in one atomic counter, which live_heap_bytes reads.
 * Relaxed ordering keeps the total exact but orders nothing against other memory.
 */
#include "tests/support/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> held{0};

void* counted_allocate(std::size_t size) {
  // A zero-byte request allocates 1 byte, so new still returns a distinct non-null pointer.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Counting the usable size rather than the request makes the amount added equal the amount
  // counted_free later subtracts for the same block.
  held.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace tw::test {

std::int64_t live_heap_bytes() { return held.load(std::memory_order_relaxed); }

}  // namespace tw::test

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
// The nothrow forms turn the bad_alloc thrown above into a null return.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size, because the amount to subtract is read from the block itself.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
