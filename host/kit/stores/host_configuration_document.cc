/*
 * Converts a HostNetworkConfiguration to and from its stored JSON object through the json_fields
 * helpers. Decoding requires every member with the right JSON type and a port that fits 16 bits.
 * It leaves the address, sizes and date order for validateHostNetworkConfiguration. Encoding
 * writes the credentials as Base64 and the dates as raw seconds.
 */
#include "host/kit/stores/host_configuration_document.h"

#include <limits>

#include "host/kit/stores/json_fields.h"

namespace tw::host {

std::optional<HostNetworkConfiguration> decodeHostConfigurationDocument(
    std::span<const std::uint8_t> document) {
  const auto parsed = json_fields::parse(document);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  auto bindAddress = json_fields::text(object, "bindAddress");
  const auto* port = json_fields::member(object, "port");
  auto certificate = json_fields::bytes(object, "certificateDER");
  auto privateKey = json_fields::bytes(object, "privateKeyPKCS8");
  auto notBefore = json_fields::date(object, "notBefore");
  auto notAfter = json_fields::date(object, "notAfter");
  // Any missing member, a non-string text or Base64 field, or a non-numeric date makes the whole
  // document undecodable; no member has a default.
  if (!bindAddress || port == nullptr || !certificate || !privateKey || !notBefore || !notAfter) {
    return std::nullopt;
  }
  // A port is a whole number that fits 16 bits; anything else does not decode.
  if (!port->is_number_integer()) return std::nullopt;
  // nlohmann stores non-negative integers as unsigned, so both representations are checked: 65535
  // passes, 65536 and -1 do not. A value written as 8080.0 is a float and was already refused
  // above.
  if (port->is_number_unsigned()) {
    if (port->get<std::uint64_t>() > std::numeric_limits<std::uint16_t>::max()) {
      return std::nullopt;
    }
  } else {
    const auto value = port->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  }
  // Both branches above leave the port within 0 to 65535, so reading it as int64 and narrowing
  // loses nothing.
  return HostNetworkConfiguration{
      .bindAddress = std::move(*bindAddress),
      .port = static_cast<std::uint16_t>(port->get<std::int64_t>()),
      .certificateDER = std::move(*certificate),
      .privateKeyPKCS8 = std::move(*privateKey),
      .notBefore = *notBefore,
      .notAfter = *notAfter,
  };
}

std::optional<std::string> encodeHostConfigurationDocument(
    const HostNetworkConfiguration& configuration) {
  // nlohmann writes NaN and infinity as null, which decoding would then refuse as a date, so such
  // values are refused before writing.
  if (!json_fields::writable(configuration.notBefore) ||
      !json_fields::writable(configuration.notAfter)) {
    return std::nullopt;
  }
  const nlohmann::json object = {
      {"bindAddress", configuration.bindAddress},
      {"port", configuration.port},
      {"certificateDER", encodeBase64(configuration.certificateDER)},
      {"privateKeyPKCS8", encodeBase64(configuration.privateKeyPKCS8)},
      {"notBefore", configuration.notBefore.secondsSinceReferenceDate},
      {"notAfter", configuration.notAfter.secondsSinceReferenceDate},
  };
  return json_fields::dump(object);
}

}  // namespace tw::host
