// Keeps every fault inside the library: an exported function returns a status, never unwinds.
#pragma once

#include <cstdint>

namespace tw::ffi {

// Runs body and turns anything it throws into the family's internal-failure status.
// Locks held while the fault unwound were marked unusable by their guards.
template <class Body>
std::uint32_t contain(std::uint32_t internal_failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return internal_failure;
  }
}

}  // namespace tw::ffi
