#include "host/kit/product/bonjour_host_discovery_contract.h"

#include <charconv>
#include <optional>

namespace tw::host {
namespace {

bool isHostID(std::string_view hostID) {
  if (hostID.size() != 64) return false;
  for (const char c : hostID) {
    const bool digit = c >= '0' && c <= '9';
    const bool lowerHex = c >= 'a' && c <= 'f';
    if (!digit && !lowerHex) return false;
  }
  return true;
}

// A piece counts as an octet only when all of it reads as a decimal number from 0 to 255.
// Leading zeros and any length of digits are read as a number would be; a sign, a space or
// a letter makes the piece unreadable.
std::optional<std::uint8_t> octet(std::string_view piece) {
  unsigned value = 0;
  const char* const end = piece.data() + piece.size();
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [stop, error] = std::from_chars(piece.data(), end, value);
  if (error != std::errc() || stop != end || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Empty pieces (consecutive dots, dots at either end) and unreadable pieces are dropped;
// what remains are the octets.
std::vector<std::uint8_t> octets(std::string_view address) {
  std::vector<std::uint8_t> result;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t dot = address.find('.', start);
    const std::size_t stop = dot == std::string_view::npos ? address.size() : dot;
    const std::string_view piece = address.substr(start, stop - start);
    if (!piece.empty()) {
      if (const auto value = octet(piece)) result.push_back(*value);
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return result;
}

bool isPrivateIPv4(std::string_view address) {
  const std::vector<std::uint8_t> parts = octets(address);
  if (parts.size() != 4) return false;
  if (parts[0] == 10) return true;
  if (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) return true;
  return parts[0] == 192 && parts[1] == 168;
}

// One TXT entry; false when it cannot be a DNS character-string of at most 255 bytes.
bool appendEntry(std::vector<std::uint8_t>& record, std::string_view key, std::string_view value) {
  const std::size_t length = key.size() + 1 + value.size();
  if (length > 255) return false;
  record.push_back(static_cast<std::uint8_t>(length));
  record.insert(record.end(), key.begin(), key.end());
  record.push_back('=');
  record.insert(record.end(), value.begin(), value.end());
  return true;
}

}  // namespace

std::string BonjourHostDiscoveryContract::instanceName(std::string_view hostID) {
  return "Tellwind-" + std::string(hostID.substr(0, 12));
}

std::expected<std::vector<std::uint8_t>, HostPairingCoreError>
BonjourHostDiscoveryContract::txtRecord(std::string_view hostID, std::string_view address) {
  if (!isHostID(hostID) || !isPrivateIPv4(address)) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  std::vector<std::uint8_t> record;
  // An address text can hold any number of dropped pieces; one that does not fit a TXT
  // entry cannot be announced as passed.
  if (!appendEntry(record, "v", protocolVersion) || !appendEntry(record, "host_id", hostID) ||
      !appendEntry(record, "address", address)) {
    return std::unexpected(HostPairingCoreError::unavailable);
  }
  return record;
}

}  // namespace tw::host
