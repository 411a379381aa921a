/*
 * Serializes a TrustRecord to compact JSON by hand and checks only the length of the identity key.
 * The three byte fields share one helper that writes each byte as a decimal array element.
 */
#include "core/pairing/trust_record.h"

#include <span>

namespace tw::pairing {
namespace {

// Writes each byte as a decimal number with commas between: the bytes {1, 255} give [1,255], and
// an empty span gives [].
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

}  // namespace

std::expected<std::string, TrustRecordError> TrustRecord::encode() const {
  if (identity_public_key.empty() || identity_public_key.size() > kMaxIdentityKeyBytes) {
    return std::unexpected(TrustRecordError::InvalidIdentityKey);
  }
  std::string out;
  // Each byte takes at most three digits and a comma, and the two digests hold 64 bytes between
  // them, so a 32-byte key reserves 128 + 4 * 96 = 512 characters.
  out.reserve(128 + 4 * (64 + identity_public_key.size()));
  out += "{\"device_id\":";
  append_byte_array(out, device_id);
  out += ",\"role\":";
  out += std::to_string(role);
  out += ",\"identity_public_key\":";
  append_byte_array(out, identity_public_key);
  out += ",\"tls_spki_sha256\":";
  append_byte_array(out, tls_spki_sha256);
  out += ",\"revoked\":";
  out += revoked ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace tw::pairing
