/*
 * Checks a host configuration document and turns it into a LiveHostConfig, stopping at the first
 * failure. The document goes through a size cap and a parse, then becomes a ConfigDto of views
 * into the parser. Host info, certificate and key Base64, the TLS setup and finally the codec are
 * checked in that order. The TLS path depends on the trusted-client list: an empty list needs
 * distinct host and client pins, while a non-empty list forbids client_pin and takes the host pin
 * from the certificate.
 */
#include "core/bridge/config.h"

#include <array>
#include <string_view>
#include <vector>

#include "core/bridge/base64.h"
#include "core/bridge/strict_json.h"
#include "core/bridge/value_formats.h"
#include "core/protocol/validation.h"
#include "core/security/spki_pin.h"
#include "core/security/trusted_device.h"

namespace tw::bridge {
namespace {

using Result = std::expected<LiveHostConfig, ConfigRejection>;

// Holds one list entry with its members still as JSON strings; hex and Base64 are decoded later,
// in to_trusted_device.
struct TrustedClientDto {
  std::string_view device_id;
  std::string_view identity_public_key_base64;
  std::string_view tls_spki_sha256;
  bool revoked = false;
};

// The document with its members in JSON types; value formats are checked where each
// member is used, in the order acceptance runs.
struct ConfigDto {
  std::string_view local_bind;
  std::string_view codec;
  std::string_view certificate_der_base64;
  std::string_view private_key_der_base64;
  // Absent optional members stay nullopt.
  std::optional<std::string_view> host_pin;
  std::optional<std::string_view> client_pin;
  std::vector<TrustedClientDto> trusted_clients;
  std::optional<std::string_view> host_version;
  std::optional<std::string_view> host_build;
};

// All four members, including revoked, are required; any missing or mistyped member rejects the
// whole entry.
std::optional<TrustedClientDto> read_trusted_client(JsonValue value) {
  static constexpr std::array<std::string_view, 4> kNames{"device_id", "identity_public_key_base64",
                                                          "tls_spki_sha256", "revoked"};
  auto m = Members::read(value, kNames);
  if (!m) return std::nullopt;
  auto device_id = required_string(m->get(0));
  auto key = required_string(m->get(1));
  auto pin = required_string(m->get(2));
  auto revoked = required_bool(m->get(3));
  if (!device_id || !key || !pin || !revoked) return std::nullopt;
  return TrustedClientDto{.device_id = *device_id,
                          .identity_public_key_base64 = *key,
                          .tls_spki_sha256 = *pin,
                          .revoked = *revoked};
}

// The views point into the parser, which must outlive the result.
std::optional<ConfigDto> read_config(JsonValue value) {
  // The position of each name is the index later passed to get.
  static constexpr std::array<std::string_view, 9> kNames{
      "local_bind", "codec",      "certificate_der_base64", "private_key_der_base64",
      "host_pin",   "client_pin", "trusted_clients",        "host_version",
      "host_build"};
  auto m = Members::read(value, kNames);
  if (!m) return std::nullopt;
  ConfigDto dto;
  auto local_bind = required_string(m->get(0));
  auto codec = required_string(m->get(1));
  auto certificate = required_string(m->get(2));
  auto key = required_string(m->get(3));
  if (!local_bind || !codec || !certificate || !key) return std::nullopt;
  dto.local_bind = *local_bind;
  dto.codec = *codec;
  dto.certificate_der_base64 = *certificate;
  dto.private_key_der_base64 = *key;

  // Pointers to the four optional fields are paired by position with their name indices 4, 5, 7
  // and 8, so both arrays must stay in the same order as kNames.
  std::array<std::optional<std::string_view>*, 4> optional_texts{
      &dto.host_pin, &dto.client_pin, &dto.host_version, &dto.host_build};
  constexpr std::array<std::size_t, 4> kOptionalIndices{4, 5, 7, 8};
  for (std::size_t i = 0; i < optional_texts.size(); ++i) {
    auto text = optional_string(m->get(kOptionalIndices[i]));
    // A present member that optional_string does not accept fails the whole document.
    if (!text.ok) return std::nullopt;
    *optional_texts[i] = text.value;
  }

  // An absent list is an empty list; a null list is refused like any null array.
  if (auto list = m->get(6)) {
    simdjson::dom::array array;
    if (list->get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
    for (JsonValue entry : array) {
      auto client = read_trusted_client(entry);
      if (!client) return std::nullopt;
      dto.trusted_clients.push_back(*client);
    }
  }
  return dto;
}

bool host_info_acceptable(const ConfigDto& dto) {
  // The same rule the HostInfo message will be held to when it is sent.
  protocol::HostInfo info{.request_id = 1, .host_version = {}, .host_build = {}};
  if (dto.host_version) info.host_version = std::string(*dto.host_version);
  if (dto.host_build) info.host_build = std::string(*dto.host_build);
  return protocol::validate(info).has_value();
}

// The identity key must decode to exactly 32 bytes, and the entry always becomes a device with the
// Client role and the revoked flag copied over.
std::optional<security::TrustedDevice> to_trusted_device(const TrustedClientDto& dto) {
  auto device_id = parse_hex32(dto.device_id);
  auto key = decode_base64(dto.identity_public_key_base64);
  auto pin = parse_hex32(dto.tls_spki_sha256);
  if (!device_id || !key || key->size() != 32 || !pin) return std::nullopt;
  return security::TrustedDevice{.device_id = security::DeviceId{.bytes = *device_id},
                                 .role = protocol::EndpointRole::Client,
                                 .identity_public_key = std::move(*key),
                                 .tls_spki_sha256 = *pin,
                                 .revoked = dto.revoked};
}

using TlsResult = std::expected<std::shared_ptr<const security::HostTlsConfig>, ConfigRejection>;

// Used when no trusted clients are listed: both pins are required and must differ as bytes.
TlsResult single_client_tls(const ConfigDto& dto, std::span<const std::uint8_t> certificate,
                            std::span<const std::uint8_t> key) {
  if (!dto.host_pin || !dto.client_pin) return std::unexpected(ConfigRejection::InvalidPins);
  // For example, a host pin and a client pin that differ only in letter case parse to the same
  // bytes and are refused.
  auto host_bytes = parse_hex32(*dto.host_pin);
  auto client_bytes = parse_hex32(*dto.client_pin);
  // Compared as bytes: the same pin in other letter case is the same pin.
  if (!host_bytes || !client_bytes || *host_bytes == *client_bytes) {
    return std::unexpected(ConfigRejection::InvalidPins);
  }
  auto host_pin = security::SpkiPin::from_bytes(*host_bytes);
  auto client_pin = security::SpkiPin::from_bytes(*client_bytes);
  // Pins that parse as hex but that SpkiPin does not accept are reported as a TLS setup failure,
  // not as invalid pins.
  if (!host_pin || !client_pin) return std::unexpected(ConfigRejection::TlsSetup);
  auto tls = security::host_tls_config(certificate, key, *host_pin, *client_pin);
  if (!tls) return std::unexpected(ConfigRejection::TlsSetup);
  return *tls;
}

// A client_pin next to a trusted list is refused outright.
TlsResult trusted_clients_tls(const ConfigDto& dto, std::span<const std::uint8_t> certificate,
                              std::span<const std::uint8_t> key) {
  if (dto.client_pin) return std::unexpected(ConfigRejection::ClientPinWithTrustedClients);
  // The host's own pin comes from its certificate; a host_pin member is not consulted.
  auto host_pin = security::SpkiPin::from_certificate_der(certificate);
  std::vector<security::TrustedDevice> devices;
  devices.reserve(dto.trusted_clients.size());
  // The devices are converted before the host pin is checked, so a bad entry reports
  // InvalidTrustedClient even when the certificate is also unusable.
  for (const TrustedClientDto& client : dto.trusted_clients) {
    auto device = to_trusted_device(client);
    if (!device) return std::unexpected(ConfigRejection::InvalidTrustedClient);
    devices.push_back(std::move(*device));
  }
  if (!host_pin) return std::unexpected(ConfigRejection::TlsSetup);
  auto tls = security::host_tls_config_with_trusted_clients(certificate, key, *host_pin, devices);
  if (!tls) return std::unexpected(ConfigRejection::TlsSetup);
  return *tls;
}

}  // namespace

// Documents over kMaxConfigDocumentBytes are refused before parsing; the parser lives for the
// whole call because the DTO's views point into it.
Result accept_configuration(std::span<const std::uint8_t> document) {
  if (document.size() > kMaxConfigDocumentBytes) {
    return std::unexpected(ConfigRejection::TooLarge);
  }
  simdjson::dom::parser parser;
  auto value = parse_single_value(parser, document);
  if (!value) return std::unexpected(ConfigRejection::Malformed);
  auto dto = read_config(*value);
  if (!dto) return std::unexpected(ConfigRejection::Malformed);
  if (!host_info_acceptable(*dto)) return std::unexpected(ConfigRejection::InvalidHostInfo);

  auto certificate = decode_base64(dto->certificate_der_base64);
  auto key = decode_base64(dto->private_key_der_base64);
  if (!certificate || !key) return std::unexpected(ConfigRejection::InvalidEncoding);

  // An absent trusted_clients member reads as an empty list, so it takes the single-client path as
  // well.
  auto tls = dto->trusted_clients.empty() ? single_client_tls(*dto, *certificate, *key)
                                          : trusted_clients_tls(*dto, *certificate, *key);
  if (!tls) return std::unexpected(tls.error());

  // The codec is checked only after TLS, so a document with both bad pins and a bad codec reports
  // the pin problem.
  protocol::VideoCodec codec;
  if (dto->codec == "h264") {
    codec = protocol::VideoCodec::H264;
  } else if (dto->codec == "hevc") {
    codec = protocol::VideoCodec::Hevc;
  } else {
    return std::unexpected(ConfigRejection::InvalidCodec);
  }

  // Every string is copied out here, so the result does not depend on the parser that goes away
  // when this function returns.
  LiveHostConfig config{.local_bind = std::string(dto->local_bind),
                        .codec = codec,
                        .tls = std::move(*tls),
                        .host_version = {},
                        .host_build = {}};
  if (dto->host_version) config.host_version = std::string(*dto->host_version);
  if (dto->host_build) config.host_build = std::string(*dto->host_build);
  return config;
}

}  // namespace tw::bridge
