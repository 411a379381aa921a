// Host credentials from the core's exported generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/kit/stores/host_configuration_storing.h"

namespace tw::host {

// Stateless; safe from any thread. Every call makes a new key and certificate.
class EngineHostCredentialGenerator final : public HostCredentialGenerating {
 public:
  using VersionFunction = std::uint32_t (*)();
  using GenerateFunction = std::uint32_t (*)(std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                             std::uint64_t*, std::uint8_t*, std::size_t,
                                             std::uint64_t*, std::int64_t*);

  // The functions are parameters so that tests can show how each bad answer is refused;
  // null takes the core's exports.
  explicit EngineHostCredentialGenerator(VersionFunction version = nullptr,
                                         GenerateFunction generate = nullptr);

  std::expected<GeneratedHostCredentials, HostConfigurationStoreError> generate() override;

 private:
  VersionFunction version_;
  GenerateFunction generate_;
};

}  // namespace tw::host
