#include "host/kit/pairing/trusted_device.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tw::host {

TrustedDevice trustedDevice(const TrustedDeviceRecord& record) {
  return TrustedDevice{record.id, record.name, record.pairedAt, record.revokedAt};
}

std::string encodeTrustedDevice(const TrustedDevice& device) {
  nlohmann::json object = {
      {"id", device.id},
      {"name", device.name},
      {"pairedAt", device.pairedAt.secondsSinceReferenceDate},
  };
  if (device.revokedAt) object["revokedAt"] = device.revokedAt->secondsSinceReferenceDate;
  // Names come from users; a name that is not UTF-8 is written with replacement
  // characters instead of failing the whole list.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<TrustedDevice, TrustedDeviceCodingError> decodeTrustedDevice(std::string_view json) {
  const auto invalid = std::unexpected(TrustedDeviceCodingError::invalidDocument);
  const nlohmann::json object = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return invalid;
  const auto id = object.find("id");
  const auto name = object.find("name");
  const auto pairedAt = object.find("pairedAt");
  if (id == object.end() || !id->is_string() || name == object.end() || !name->is_string() ||
      pairedAt == object.end() || !pairedAt->is_number()) {
    return invalid;
  }
  TrustedDevice device;
  device.id = id->get<std::string>();
  device.name = name->get<std::string>();
  device.pairedAt = HostDate{pairedAt->get<double>()};
  if (!std::isfinite(device.pairedAt.secondsSinceReferenceDate)) return invalid;
  // A null revokedAt reads as absent, as a decoder of optional members takes it.
  if (const auto revokedAt = object.find("revokedAt");
      revokedAt != object.end() && !revokedAt->is_null()) {
    if (!revokedAt->is_number()) return invalid;
    device.revokedAt = HostDate{revokedAt->get<double>()};
    if (!std::isfinite(device.revokedAt->secondsSinceReferenceDate)) return invalid;
  }
  return device;
}

}  // namespace tw::host
