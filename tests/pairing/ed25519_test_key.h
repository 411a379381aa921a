// An Ed25519 identity key for tests: signs like a tablet would.
#pragma once

#include <gnutls/abstract.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tw::pairing::test {

class Ed25519TestKey {
 public:
  Ed25519TestKey();
  ~Ed25519TestKey();
  Ed25519TestKey(const Ed25519TestKey&) = delete;
  Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

  [[nodiscard]] const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  [[nodiscard]] std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

 private:
  gnutls_privkey_t key_ = nullptr;
  std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace tw::pairing::test
