#include "host/kit/stores/host_network_configuration.h"

#include <array>
#include <charconv>
#include <optional>

namespace tw::host {
namespace {

// One part of a dotted address: 1 to 3 digits, no leading zero, at most 255.
std::optional<int> octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  // A leading zero is refused, so "010" fails while "0" and "10" pass; the length limit keeps
  // value below 1000 before the 255 check.
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  int value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

}  // namespace

std::string HostNetworkConfiguration::socketAddress() const {
  return bindAddress + ":" + std::to_string(port);
}

bool isPrivateIPv4Address(std::string_view text) {
  std::array<int, 4> octets{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    // With no further dot the length is npos, which substr treats as the rest of the text.
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    const auto value = octet(part);
    // An empty part fails, so "10..0.1" or a trailing dot is refused. A fifth part arrives with
    // count == 4 and fails, so "10.0.0.1.2" is refused.
    if (!value || count == 4) return false;
    octets[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 4) return false;
  return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
         (octets[0] == 192 && octets[1] == 168);
}

std::expected<void, TrustedDeviceStoreError> validateHostNetworkConfiguration(
    const HostNetworkConfiguration& configuration) {
  const auto invalid = std::unexpected(TrustedDeviceStoreError::invalidRecord());
  if (!isPrivateIPv4Address(configuration.bindAddress)) return invalid;
  if (configuration.port == 0) return invalid;
  for (const auto* bytes : {&configuration.certificateDER, &configuration.privateKeyPKCS8}) {
    if (bytes->empty() || bytes->size() > kHostCredentialMaxBytes) return invalid;
  }
  // Also refuses NaN on either side.
  if (!(configuration.notBefore.secondsSinceReferenceDate <
        configuration.notAfter.secondsSinceReferenceDate)) {
    return invalid;
  }
  return {};
}

}  // namespace tw::host
