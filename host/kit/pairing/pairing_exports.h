// The pairing family of exported functions, as the pairing adapter calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tw::host {

// One member per tw_pairing_* function the adapter uses, with the same arguments and
// statuses. engine() binds the real exports; tests put fakes in their place. Members may
// be called from any thread and concurrently (accept blocks while destroy is called).
struct PairingExports {
  std::function<std::uint32_t()> abiVersion;
  std::function<std::uint32_t(const std::uint8_t* spki, std::size_t spkiLength, std::uint8_t* out,
                              std::size_t outCapacity)>
      deviceIDFromSPKI;
  std::function<std::uint32_t(const std::uint8_t* bindAddress, std::size_t bindAddressLength,
                              std::uint32_t ttlSeconds, const std::uint8_t* hostDeviceID,
                              const std::uint8_t* certificate, std::size_t certificateLength,
                              const std::uint8_t* privateKey, std::size_t privateKeyLength,
                              std::uint64_t* handle)>
      create;
  std::function<std::uint32_t(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                              std::uint64_t* length)>
      copyQR;
  std::function<std::uint32_t(std::uint64_t handle, std::uint8_t* buffer, std::size_t capacity,
                              std::uint64_t* length)>
      accept;
  std::function<std::uint32_t(std::uint64_t handle)> destroy;

  [[nodiscard]] static PairingExports engine();
};

}  // namespace tw::host
