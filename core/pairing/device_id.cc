/*
 * Derives device ids by hashing SPKI bytes, builds the DER SPKI of a raw Ed25519 key, and renders
 * ids as hex. The pairing exchange hashes ed25519_spki's output, so a claimed id can be checked
 * against the claimed identity key.
 */
#include "core/pairing/device_id.h"

#include <algorithm>

#include "core/pairing/crypto.h"

namespace tw::pairing {

std::expected<DeviceId, DeviceIdError> device_id_from_spki(std::span<const std::uint8_t> spki) {
  if (spki.empty() || spki.size() > kMaxSpkiBytes) {
    return std::unexpected(DeviceIdError::InvalidLength);
  }
  return DeviceId{.bytes = sha256(spki)};
}

protocol::Bytes ed25519_spki(std::span<const std::uint8_t, 32> raw_public_key) {
  // 12 prefix bytes followed by 32 key bytes gives 44 bytes.
  protocol::Bytes spki(kEd25519SpkiPrefix.size() + raw_public_key.size());
  std::copy(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), spki.begin());
  std::copy(raw_public_key.begin(), raw_public_key.end(), spki.begin() + kEd25519SpkiPrefix.size());
  return spki;
}

std::string to_hex(const DeviceId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * id.bytes.size());
  for (std::uint8_t b : id.bytes) {
    // The high nibble comes first: 0xA7 becomes "a7".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace tw::pairing
