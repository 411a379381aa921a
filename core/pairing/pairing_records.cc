/*
 * Encodes and decodes the QR payload and the claim, and turns the payload into QR text and back.
 * Each record has one fields() list that drives sizing, writing and reading alike, so the three
 * cannot disagree on field order. encode_record() and decode_record() wrap that list with
 * validation. The Base64 helpers supply the URL-safe, unpadded text form and, on the way back,
 * accept only its canonical spelling.
 */
#include "core/pairing/pairing_records.h"

#include <gnutls/gnutls.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/pairing/crypto.h"
#include "core/protocol/codec.h"
#include "core/security/gnutls_handles.h"

namespace tw::pairing {
namespace {

using protocol::ByteReader;
using protocol::Bytes;
using protocol::ByteWriter;

// The concepts let a single fields() overload take a const record for writing and a mutable one
// for reading.
template <class M>
concept QrPayloadType = std::same_as<std::remove_const_t<M>, PairingQrPayload>;
template <class M>
concept ClaimType = std::same_as<std::remove_const_t<M>, PairingClaim>;

template <class IO, QrPayloadType M>
void fields(IO& io, M& m) {
  io.u16(m.version);
  io.fixed(m.nonce);
  io.fixed(m.host_device_id);
  io.string(m.host);
  io.u16(m.port);
  io.fixed(m.host_tls_spki_sha256);
  io.fixed(m.secret);
}

template <class IO, ClaimType M>
void fields(IO& io, M& m) {
  io.u16(m.version);
  io.fixed(m.nonce);
  io.fixed(m.secret);
  io.fixed(m.device_id);
  io.bytes(m.identity_public_key);
  io.fixed(m.tls_spki_sha256);
}

// Validation comes first, so an invalid record is never encoded. Encoding makes two passes over
// the same field list: a writer with no buffer only counts bytes, then a second writer fills a
// buffer of exactly that size.
template <class Record>
std::expected<Bytes, RecordError> encode_record(const Record& record) {
  if (!record.validate()) return std::unexpected(RecordError::Invalid);
  ByteWriter sizer;
  fields(sizer, record);
  Bytes out(sizer.size());
  ByteWriter writer(out.data());
  fields(writer, record);
  return out;
}

template <class Record>
std::expected<Record, RecordError> decode_record(std::span<const std::uint8_t> bytes) {
  ByteReader reader(bytes);
  Record record;
  fields(reader, record);
  // Leftover bytes make the input Malformed; only input that decoded exactly is then checked
  // against the record's rules and may come out Invalid.
  if (!reader.finished()) return std::unexpected(RecordError::Malformed);
  if (!record.validate()) return std::unexpected(RecordError::Invalid);
  return record;
}

std::optional<std::string> base64url_unpadded(std::span<const std::uint8_t> bytes) {
  const gnutls_datum_t in{const_cast<unsigned char*>(bytes.data()),
                          static_cast<unsigned>(bytes.size())};
  security::GnutlsBuffer out;
  if (gnutls_base64_encode2(&in, out.out()) != 0) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(out.data()), out.size());
  // GnuTLS produces standard Base64; swapping two characters and stripping the padding gives the
  // URL-safe unpadded form. For example, one byte becomes four characters ending in two '=' and
  // leaves here as two characters.
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

std::expected<Bytes, RecordError> from_base64url_unpadded(std::string_view text) {
  const bool alphabet_ok = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  // No byte count encodes to a length of 1 modulo 4, so such text is refused; lengths of 2 or 3
  // modulo 4 get their padding back below.
  if (!alphabet_ok || text.size() % 4 == 1) return std::unexpected(RecordError::Malformed);
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  // For example, 6 characters get (4 - 2) % 4 = 2 '=' characters, and 8 characters get none.
  standard.append((4 - standard.size() % 4) % 4, '=');
  const gnutls_datum_t in{reinterpret_cast<unsigned char*>(standard.data()),
                          static_cast<unsigned>(standard.size())};
  security::GnutlsBuffer out;
  if (gnutls_base64_decode2(&in, out.out()) != 0) return std::unexpected(RecordError::Malformed);
  Bytes bytes(out.data(), out.data() + out.size());
  // Only the canonical text of the bytes is accepted (no stray low bits in the last digit).
  if (base64url_unpadded(bytes) != std::optional<std::string>(text)) {
    return std::unexpected(RecordError::Malformed);
  }
  return bytes;
}

}  // namespace

bool PairingQrPayload::validate() const {
  // The host must be 1 to 253 bytes, each below 0x80.
  const bool host_ok = !host.empty() && host.size() <= kMaxHostBytes &&
                       std::all_of(host.begin(), host.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return version == kPairingRecordVersion && host_ok && port != 0 &&
         !is_all_zero(host_tls_spki_sha256) && !is_all_zero(secret);
}

bool PairingClaim::validate() const {
  return version == kPairingRecordVersion && !identity_public_key.empty() &&
         identity_public_key.size() <= kMaxIdentityKeyBytes && !is_all_zero(tls_spki_sha256) &&
         !is_all_zero(secret);
}

std::expected<Bytes, RecordError> encode(const PairingQrPayload& payload) {
  return encode_record(payload);
}

std::expected<Bytes, RecordError> encode(const PairingClaim& claim) { return encode_record(claim); }

std::expected<PairingQrPayload, RecordError> decode_qr_payload(
    std::span<const std::uint8_t> bytes) {
  return decode_record<PairingQrPayload>(bytes);
}

std::expected<PairingClaim, RecordError> decode_claim(std::span<const std::uint8_t> bytes) {
  return decode_record<PairingClaim>(bytes);
}

std::expected<std::string, RecordError> encode_qr(const PairingQrPayload& payload) {
  const auto bytes = encode(payload);
  if (!bytes) return std::unexpected(bytes.error());
  const auto base64 = base64url_unpadded(*bytes);
  if (!base64) return std::unexpected(RecordError::Malformed);
  std::string text(kQrTextPrefix);
  text += *base64;
  // The limit counts the prefix too. An over-long text is Invalid, while a failed Base64 step is
  // Malformed.
  if (text.size() > kMaxQrTextBytes) return std::unexpected(RecordError::Invalid);
  return text;
}

std::expected<PairingQrPayload, RecordError> decode_qr(std::string_view text) {
  // Prefix and length are checked before any decoding, so an over-long text costs no Base64 work.
  if (!text.starts_with(kQrTextPrefix) || text.size() > kMaxQrTextBytes) {
    return std::unexpected(RecordError::Malformed);
  }
  const auto bytes = from_base64url_unpadded(text.substr(kQrTextPrefix.size()));
  if (!bytes) return std::unexpected(bytes.error());
  // The decoded bytes go through the same exact-length and validation checks as any encoded
  // payload.
  return decode_qr_payload(*bytes);
}

}  // namespace tw::pairing
