// Counts the bytes held through operator new, for tests that bound how much memory something
// costs. Linking heap_counter.cc into a test binary replaces its global operator new and delete;
// mallinfo2 reads nothing useful under AddressSanitizer, this does.
#pragma once

#include <cstdint>

namespace tw::test {

// Bytes currently allocated through operator new (usable sizes, so a little above requested).
[[nodiscard]] std::int64_t live_heap_bytes();

}  // namespace tw::test
