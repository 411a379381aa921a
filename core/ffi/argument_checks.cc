#include "core/ffi/argument_checks.h"

#include <cassert>
#include <limits>

namespace tw::ffi {

bool passes_address_space(std::uintptr_t start, std::size_t size) {
  if (start == 0 || size == 0) return false;
  // Bytes from start up to and including the last address: 2^64 - start.
  const std::uintptr_t room = std::numeric_limits<std::uintptr_t>::max() - start + 1;
  return size > room;
}

ArgumentChecks& ArgumentChecks::record(const void* pointer, std::size_t size, Alignment alignment) {
  if (fault_) return *this;
  const auto start = reinterpret_cast<std::uintptr_t>(pointer);
  if (pointer == nullptr) {
    fault_ = ArgumentFault::NullPointer;
  } else if (alignment == Alignment::Eight && start % 8 != 0) {
    fault_ = ArgumentFault::Misaligned;
  } else if (passes_address_space(start, size)) {
    fault_ = ArgumentFault::Range;
  } else {
    add_region(start, size);
  }
  return *this;
}

ArgumentChecks& ArgumentChecks::buffer(const void* pointer, std::size_t length) {
  if (fault_ || length == 0) return *this;
  const auto start = reinterpret_cast<std::uintptr_t>(pointer);
  constexpr std::size_t kTopBit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  if (pointer == nullptr) {
    fault_ = ArgumentFault::NullPointer;
  } else if ((length & kTopBit) != 0 || passes_address_space(start, length)) {
    fault_ = ArgumentFault::Range;
  } else {
    add_region(start, length);
  }
  return *this;
}

void ArgumentChecks::add_region(std::uintptr_t start, std::size_t size) {
  if (size == 0) return;
  // No exported function takes more regions than this: a fault of ours, not outside input.
  assert(region_count_ < regions_.size());
  if (region_count_ < regions_.size()) regions_[region_count_++] = {start, size};
}

std::optional<ArgumentFault> ArgumentChecks::finish() const {
  if (fault_) return fault_;
  for (std::size_t i = 0; i < region_count_; ++i) {
    for (std::size_t j = i + 1; j < region_count_; ++j) {
      const Region& a = regions_[i];
      const Region& b = regions_[j];
      // Ends are computed as start + size - 1 so that a region ending at 2^64 cannot wrap.
      const std::uintptr_t a_last = a.start + (a.size - 1);
      const std::uintptr_t b_last = b.start + (b.size - 1);
      if (a.start <= b_last && b.start <= a_last) return ArgumentFault::Overlap;
    }
  }
  return std::nullopt;
}

}  // namespace tw::ffi
