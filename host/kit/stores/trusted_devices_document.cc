/*
 * Converts between the stored JSON array and records. Decoding parses the bytes, requires an array
 * and builds each element with decodeRecord; one bad element rejects the whole document. Encoding
 * writes each record as an object and adds lastSeen and revokedAt only when they are set. Neither
 * direction applies the record rules; the store does that with validateTrustedDeviceRecord.
 */
#include "host/kit/stores/trusted_devices_document.h"

#include "host/kit/stores/json_fields.h"

namespace tw::host {
namespace {

std::optional<TrustedDeviceRecord> decodeRecord(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = json_fields::text(object, "id");
  auto identityPublicKey = json_fields::bytes(object, "identityPublicKey");
  auto tlsSPKI = json_fields::bytes(object, "tlsSPKI");
  auto name = json_fields::text(object, "name");
  auto pairedAt = json_fields::date(object, "pairedAt");
  auto lastSeen = json_fields::optionalDate(object, "lastSeen");
  auto revokedAt = json_fields::optionalDate(object, "revokedAt");
  // All seven fields are read before any is checked; one empty result rejects the element, and
  // with it the whole document.
  if (!id || !identityPublicKey || !tlsSPKI || !name || !pairedAt || !lastSeen || !revokedAt) {
    return std::nullopt;
  }
  return TrustedDeviceRecord{
      .id = std::move(*id),
      .identityPublicKey = std::move(*identityPublicKey),
      .tlsSPKI = std::move(*tlsSPKI),
      .name = std::move(*name),
      .pairedAt = *pairedAt,
      .lastSeen = *lastSeen,
      .revokedAt = *revokedAt,
  };
}

}  // namespace

std::optional<std::vector<TrustedDeviceRecord>> decodeTrustedDevicesDocument(
    std::span<const std::uint8_t> document) {
  const auto parsed = json_fields::parse(document);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<TrustedDeviceRecord> records;
  // The reserve uses the array's element count, which is known after parsing.
  records.reserve(parsed->size());
  for (const auto& element : *parsed) {
    auto record = decodeRecord(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

std::optional<std::string> encodeTrustedDevicesDocument(
    const std::vector<TrustedDeviceRecord>& records) {
  auto array = nlohmann::json::array();
  for (const auto& record : records) {
    // Each date is checked with json_fields::writable before it goes into the object; one
    // unwritable date makes the whole encoding nullopt.
    if (!json_fields::writable(record.pairedAt)) return std::nullopt;
    nlohmann::json object = {
        {"id", record.id},
        {"identityPublicKey", encodeBase64(record.identityPublicKey)},
        {"tlsSPKI", encodeBase64(record.tlsSPKI)},
        {"name", record.name},
        {"pairedAt", record.pairedAt.secondsSinceReferenceDate},
    };
    // An unset optional date leaves its member out, which the decoder must read back as unset.
    if (record.lastSeen) {
      if (!json_fields::writable(*record.lastSeen)) return std::nullopt;
      object["lastSeen"] = record.lastSeen->secondsSinceReferenceDate;
    }
    if (record.revokedAt) {
      if (!json_fields::writable(*record.revokedAt)) return std::nullopt;
      object["revokedAt"] = record.revokedAt->secondsSinceReferenceDate;
    }
    array.push_back(std::move(object));
  }
  return json_fields::dump(array);
}

}  // namespace tw::host
