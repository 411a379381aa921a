/*
 * Checks a paired tablet's record field by field. The id must be 64 lowercase hex digits and both
 * keys exactly 32 bytes. The name must be 1 to 128 bytes of well-formed UTF-8 with no control or
 * format character. Every date must be finite, and lastSeen and revokedAt must not be earlier than
 * pairedAt.
 */
#include "host/kit/stores/trusted_device_record.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include "host/kit/utf8.h"

namespace tw::host {
namespace {

bool isLowercaseHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isValidDeviceName(std::string_view name) {
  if (name.empty() || name.size() > kTrustedDeviceNameMaxBytes) return false;
  if (!isValidUTF8(name)) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence; after isValidUTF8 this is a
    // second guard.
    if (c < 0) return false;
    const auto category = u_charType(c);
    // Format characters include invisible ones such as zero-width joiners and direction marks.
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
  }
  return true;
}

}  // namespace

std::string TrustedDeviceRecord::description() const {
  return "TrustedDeviceRecord(id: [redacted], name: " + name +
         ", revoked: " + (revokedAt ? "true" : "false") + ")";
}

std::expected<void, TrustedDeviceStoreError> validateTrustedDeviceRecord(
    const TrustedDeviceRecord& record) {
  const auto invalid = std::unexpected(TrustedDeviceStoreError::invalidRecord());
  if (record.id.size() != 64) return invalid;
  for (const char c : record.id) {
    if (!isLowercaseHexDigit(c)) return invalid;
  }
  if (record.identityPublicKey.size() != 32 || record.tlsSPKI.size() != 32) return invalid;
  if (!isValidDeviceName(record.name)) return invalid;
  const double paired = record.pairedAt.secondsSinceReferenceDate;
  if (!std::isfinite(paired)) return invalid;
  for (const auto& later : {record.lastSeen, record.revokedAt}) {
    if (!later) continue;
    if (!std::isfinite(later->secondsSinceReferenceDate)) return invalid;
    // Example: pairedAt 100.0 with revokedAt 99.5 is invalid; equal values pass.
    if (later->secondsSinceReferenceDate < paired) return invalid;
  }
  return {};
}

}  // namespace tw::host
