// The pointer and length checks every exported function makes before anything else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/ffi/status.h"

namespace tw::ffi {

// Checks arguments in parameter order and keeps the first fault. Each accepted,
// non-empty region takes part in the overlap test of finish().
class ArgumentChecks {
 public:
  enum class Alignment : std::uint8_t { None, Eight };

  // A required pointer to a record or slot of `size` bytes.
  ArgumentChecks& record(const void* pointer, std::size_t size, Alignment alignment);
  // A buffer given as (pointer, length); with length 0 the pointer is not examined.
  ArgumentChecks& buffer(const void* pointer, std::size_t length);

  // The first fault in parameter order, else an overlap of any two regions.
  [[nodiscard]] std::optional<ArgumentFault> finish() const;

 private:
  struct Region {
    std::uintptr_t start;
    std::size_t size;
  };
  void add_region(std::uintptr_t start, std::size_t size);

  std::optional<ArgumentFault> fault_;
  std::array<Region, 8> regions_{};
  std::size_t region_count_ = 0;
};

// Whether [start, start + size) ends past 2^64.
[[nodiscard]] bool passes_address_space(std::uintptr_t start, std::size_t size);

}  // namespace tw::ffi
