// The live host functions of the core library as one table, so that a transport can be
// driven by the real exports (the default) or, in tests, by a scripted stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::host {

struct LiveHostExports {
  std::uint32_t (*abiVersion)();
  std::uint32_t (*create)(const std::uint8_t* config, std::size_t configLength,
                          std::uint64_t* outHandle);
  std::uint32_t (*start)(std::uint64_t handle);
  std::uint32_t (*send)(std::uint64_t handle, const std::uint8_t* data, std::size_t length);
  std::uint32_t (*poll)(std::uint64_t handle, std::uint32_t channel, std::uint8_t* buffer,
                        std::size_t capacity, std::uint64_t* outLength);
  std::uint32_t (*stop)(std::uint64_t handle);
  std::uint32_t (*destroy)(std::uint64_t handle);
};

// The tw_live_host_* functions of tellwind.h.
[[nodiscard]] LiveHostExports coreLiveHostExports();

}  // namespace tw::host
