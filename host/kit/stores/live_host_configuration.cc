/*
 * Builds a JSON configuration text from the stored network configuration, the trusted devices and
 * a codec name. It adds the build's version fields when both pass isVersionField. Unrevoked
 * devices become trusted_clients entries. An unknown codec or a failing dump yields invalidRecord.
 */
#include "host/kit/stores/live_host_configuration.h"

#include <nlohmann/json.hpp>

#include "host/kit/stores/base64.h"
#include "host/kit/stores/json_fields.h"

#ifndef TW_HOST_VERSION
#error "TW_HOST_VERSION must be set by the build"
#endif
#ifndef TW_HOST_BUILD
#error "TW_HOST_BUILD must be set by the build"
#endif

namespace tw::host {
namespace {

bool isVersionField(std::string_view text) {
  // A version field has 1 to 64 characters, starts with a digit and uses only letters, digits,
  // '-', '.' and '+', so "1.2.0-beta+7" passes and "v1.2" does not.
  if (text.empty() || text.size() > 64) return false;
  if (text.front() < '0' || text.front() > '9') return false;
  for (const char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '+';
    if (!allowed) return false;
  }
  return true;
}

std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const auto byte : bytes) {
    // Each byte becomes two lowercase hex digits, high half first, so 0xAB gives "ab" and 0x05
    // gives "05".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

}  // namespace

HostBundleInformation projectBundleInformation() {
  return HostBundleInformation{.shortVersion = TW_HOST_VERSION, .build = TW_HOST_BUILD};
}

std::expected<std::string, TrustedDeviceStoreError> liveHostConfiguration(
    const HostNetworkConfiguration& configuration, std::span<const TrustedDeviceRecord> devices,
    std::string_view codec, const HostBundleInformation& bundle) {
  // Only the exact names h264 and hevc are accepted, so "H264" fails.
  if (codec != "h264" && codec != "hevc") {
    return std::unexpected(TrustedDeviceStoreError::invalidRecord());
  }
  auto clients = nlohmann::json::array();
  for (const auto& device : devices) {
    // A device with any revocation time is left out entirely, so every listed client has revoked
    // set to false.
    if (device.revokedAt) continue;
    clients.push_back({
        {"device_id", device.id},
        {"identity_public_key_base64", encodeBase64(device.identityPublicKey)},
        {"tls_spki_sha256", lowercaseHex(device.tlsSPKI)},
        {"revoked", false},
    });
  }
  // nlohmann's objects are ordered maps keyed by byte strings, so the text comes out with
  // its keys sorted, at every level.
  nlohmann::json document = {
      {"local_bind", configuration.socketAddress()},
      {"certificate_der_base64", encodeBase64(configuration.certificateDER)},
      {"private_key_der_base64", encodeBase64(configuration.privateKeyPKCS8)},
      {"trusted_clients", std::move(clients)},
      {"codec", std::string(codec)},
  };
  // Both fields are added together or not at all; if either is missing or malformed, the document
  // has neither.
  if (bundle.shortVersion && bundle.build && isVersionField(*bundle.shortVersion) &&
      isVersionField(*bundle.build)) {
    document["host_version"] = *bundle.shortVersion;
    document["host_build"] = *bundle.build;
  }
  auto text = json_fields::dump(document);
  // dump fails only when some text in the document is not UTF-8.
  if (!text) return std::unexpected(TrustedDeviceStoreError::invalidRecord());
  return std::move(*text);
}

}  // namespace tw::host
