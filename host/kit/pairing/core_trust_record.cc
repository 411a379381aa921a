/*
 * Decodes a trust record JSON document. It parses without exceptions, requires five members, and
 * turns each byte list and the role into bytes through byteList and byteValue. Any failure along
 * the way yields invalidDocument.
 */
#include "host/kit/pairing/core_trust_record.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tw::host {
namespace {

// Accepts both unsigned and signed JSON integers in 0 to 255. Floats, booleans, strings, and
// values such as 256 or -1 give nullopt.
std::optional<std::uint8_t> byteValue(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= 255) return static_cast<std::uint8_t>(number);
  }
  return std::nullopt;
}

// One bad element rejects the whole list. An empty array gives an empty vector.
std::optional<std::vector<std::uint8_t>> byteList(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    const auto byte = byteValue(element);
    if (!byte) return std::nullopt;
    bytes.push_back(*byte);
  }
  return bytes;
}

}  // namespace

std::expected<CoreTrustRecord, CoreTrustRecordError> decodeCoreTrustRecord(
    std::span<const std::uint8_t> json) {
  const auto invalid = std::unexpected(CoreTrustRecordError::invalidDocument);
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // With exceptions off, malformed text parses to a discarded value, which fails the is_object
  // check just below.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return invalid;
  const auto deviceID = object.find("device_id");
  const auto role = object.find("role");
  const auto identityKey = object.find("identity_public_key");
  const auto spki = object.find("tls_spki_sha256");
  const auto revoked = object.find("revoked");
  // Only revoked has its type checked here; the other four are checked by byteList and byteValue.
  if (deviceID == object.end() || role == object.end() || identityKey == object.end() ||
      spki == object.end() || revoked == object.end() || !revoked->is_boolean()) {
    return invalid;
  }
  CoreTrustRecord record;
  auto deviceBytes = byteList(*deviceID);
  const auto roleByte = byteValue(*role);
  auto keyBytes = byteList(*identityKey);
  auto spkiBytes = byteList(*spki);
  if (!deviceBytes || !roleByte || !keyBytes || !spkiBytes) return invalid;
  record.device_id = std::move(*deviceBytes);
  record.role = *roleByte;
  record.identity_public_key = std::move(*keyBytes);
  record.tls_spki_sha256 = std::move(*spkiBytes);
  record.revoked = revoked->get<bool>();
  return record;
}

}  // namespace tw::host
