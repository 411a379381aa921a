/*
 * Tests accept_configuration, which checks a host configuration document and builds a
 * LiveHostConfig, including its TLS setup and client verifier. Documents come from
 * config_document(ConfigParts): parts toggle the pins, codec and trusted clients, and `extra`
 * splices members in before the closing brace. trusted_client builds one trusted_clients entry.
 * The rejection table pairs each single change with the rejection it produces, covering malformed
 * documents, host info, pins, trusted clients, TLS setup and codec.
 */
#include "core/bridge/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge/base64.h"
#include "tests/bridge/test_config.h"

namespace tw::bridge {
namespace {

using testing::bytes;
using testing::config_document;
using testing::ConfigParts;

// An entry with a 64-character device id, a base64 identity key (32 bytes of 7 by default), a
// 64-digit pin and a revoked flag. The key length matters: 31 bytes is rejected.
std::string trusted_client(std::string key_base64 = encode_base64(std::vector<std::uint8_t>(32, 7)),
                           std::string pin = std::string(64, 'c'), bool revoked = false) {
  return R"({"device_id":")" + std::string(64, 'd') + R"(","identity_public_key_base64":")" +
         key_base64 + R"(","tls_spki_sha256":")" + pin + R"(","revoked":)" +
         (revoked ? "true" : "false") + "}";
}

// Wraps the text as bytes and returns either the built configuration or the rejection.
std::expected<LiveHostConfig, ConfigRejection> accept(const std::string& doc) {
  return accept_configuration(bytes(doc));
}

// A client_pin with an empty trusted_clients list gives a PinnedVerifier. host_pin must match the
// certificate's pin, and "hevc" maps to VideoCodec::Hevc.
TEST(Config, PinnedConfigurationBuildsItsTls) {
  ConfigParts parts;
  parts.codec = "hevc";
  parts.extra = R"(,"host_version":"1.2.0","host_build":"42","trusted_clients":[])";
  auto config = accept(config_document(parts));
  ASSERT_TRUE(config) << static_cast<int>(config.error());
  EXPECT_EQ(config->local_bind, "10.77.0.1:0");
  EXPECT_EQ(config->codec, protocol::VideoCodec::Hevc);
  ASSERT_NE(config->tls, nullptr);
  EXPECT_EQ(config->tls->host_pin().to_hex(), testing::host_pin_hex());
  EXPECT_TRUE(std::holds_alternative<security::PinnedVerifier>(config->tls->client_verifier()));
  EXPECT_EQ(config->host_version, "1.2.0");
  EXPECT_EQ(config->host_build, "42");
}

// A non-empty trusted_clients list needs client_pin to be absent and gives a
// TrustedClientVerifier. Revoked entries are parsed but left out of its pins, so two entries yield
// one pin.
TEST(Config, TrustedClientsReplaceThePins) {
  ConfigParts parts;
  parts.with_client_pin = false;
  parts.trusted_clients =
      "[" + trusted_client() + "," +
      trusted_client(encode_base64(std::vector<std::uint8_t>(32, 8)), std::string(64, 'e'), true) +
      "]";
  // host_pin is present and simply not consulted.
  auto config = accept(config_document(parts));
  ASSERT_TRUE(config) << static_cast<int>(config.error());
  const auto& verifier = std::get<security::TrustedClientVerifier>(config->tls->client_verifier());
  EXPECT_EQ(verifier.pins.size(), 1u);  // the revoked client is listed but refused

  // host_pin may be omitted altogether when trusted clients are given.
  parts.with_host_pin = false;
  EXPECT_TRUE(accept(config_document(parts)));
}

// The limit is inclusive: trailing spaces bring the document to exactly kMaxConfigDocumentBytes
// and it is accepted. One more byte gives TooLarge.
TEST(Config, AcceptsExactlyTheSizeLimit) {
  std::string doc = config_document();
  ASSERT_LT(doc.size(), kMaxConfigDocumentBytes);
  doc.append(kMaxConfigDocumentBytes - doc.size(), ' ');
  EXPECT_TRUE(accept(doc));
  doc.push_back(' ');
  ASSERT_FALSE(accept(doc));
  EXPECT_EQ(accept(doc).error(), ConfigRejection::TooLarge);
}

TEST(Config, RejectionsInAcceptanceOrder) {
  struct Case {
    const char* why;
    ConfigParts parts;
    ConfigRejection expected;
  };
  // Starts from the default parts and applies one change, so each case differs from a valid
  // document in one place only.
  auto with = [](auto change) {
    ConfigParts parts;
    change(parts);
    return parts;
  };
  // One byte short of the 32-byte identity key.
  const std::string bad_key = encode_base64(std::vector<std::uint8_t>(31, 7));
  // A null trusted_clients is Malformed. host_version requires host_build and must start with a
  // digit. A client pin equal to the host pin is refused even when only the letter case differs. A
  // well-formed host_pin that is not the certificate's passes the pin checks and fails only at
  // TlsSetup, as does the trusted client with the all-zero pin.
  const std::vector<Case> cases{
      {"unknown member", with([](auto& p) { p.extra = R"(,"port":47820)"; }),
       ConfigRejection::Malformed},
      {"duplicate member", with([](auto& p) { p.extra = R"(,"codec":"h264")"; }),
       ConfigRejection::Malformed},
      {"trusted_clients null", with([](auto& p) { p.extra = R"(,"trusted_clients":null)"; }),
       ConfigRejection::Malformed},
      {"host_version without host_build",
       with([](auto& p) { p.extra = R"(,"host_version":"1.2.0","host_build":null)"; }),
       ConfigRejection::InvalidHostInfo},
      {"host_version starting with a letter",
       with([](auto& p) { p.extra = R"(,"host_version":"v1","host_build":"42")"; }),
       ConfigRejection::InvalidHostInfo},
      {"client_pin missing", with([](auto& p) { p.with_client_pin = false; }),
       ConfigRejection::InvalidPins},
      {"client_pin malformed", with([](auto& p) { p.client_pin = std::string(63, 'a'); }),
       ConfigRejection::InvalidPins},
      {"pins equal in different case", with([](auto& p) {
         // Copy the host pin and uppercase it: the pins are then equal ignoring case.
         p.client_pin = testing::host_pin_hex();
         for (char& c : p.client_pin) c = static_cast<char>(std::toupper(c));
       }),
       ConfigRejection::InvalidPins},
      {"host_pin not the certificate's", with([](auto& p) {
         // Drop the default host_pin and add a well-formed one that differs from the
         // certificate's.
         p.with_host_pin = false;
         p.extra = R"(,"host_pin":")" + std::string(64, 'b') + "\"";
       }),
       ConfigRejection::TlsSetup},
      {"client_pin with trusted clients",
       with([&](auto& p) { p.trusted_clients = "[" + trusted_client() + "]"; }),
       ConfigRejection::ClientPinWithTrustedClients},
      {"identity key of 31 bytes", with([&](auto& p) {
         // client_pin is removed so that the short key is the only fault.
         p.with_client_pin = false;
         p.trusted_clients = "[" + trusted_client(bad_key) + "]";
       }),
       ConfigRejection::InvalidTrustedClient},
      {"trusted client with all-zero pin", with([&](auto& p) {
         p.with_client_pin = false;
         p.trusted_clients =
             "[" +
             trusted_client(encode_base64(std::vector<std::uint8_t>(32, 7)), std::string(64, '0')) +
             "]";
       }),
       ConfigRejection::TlsSetup},
      {"uppercase codec", with([](auto& p) { p.codec = "H264"; }), ConfigRejection::InvalidCodec},
  };
  // Each document must be refused with its expected rejection; `why` labels any mismatch.
  for (const auto& c : cases) {
    auto result = accept(config_document(c.parts));
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), c.expected) << c.why;
  }
}

// Null counts as absent for host_version and host_build, but a null codec is Malformed rather than
// absent.
TEST(Config, NullIsAbsentOnlyForOptionalText) {
  std::string with_null_version = config_document();
  // Insert just before the final closing brace.
  with_null_version.insert(with_null_version.size() - 1,
                           R"(,"host_version":null,"host_build":null)");
  EXPECT_TRUE(accept(with_null_version));

  std::string null_codec = config_document();
  // Six characters cover "h264" with its quotes, so the value becomes a bare null.
  null_codec.replace(null_codec.find(R"("h264")"), 6, "null");
  ASSERT_FALSE(accept(null_codec));
  EXPECT_EQ(accept(null_codec).error(), ConfigRejection::Malformed);
}

// The last certificate character is replaced with '!', which is outside the base64 alphabet. This
// gives InvalidEncoding rather than Malformed.
TEST(Config, CertificateThatIsNotCanonicalBase64IsRejected) {
  std::string doc = config_document();
  const auto& cert = testing::host_certificate_base64();
  doc.replace(doc.find(cert), cert.size(), cert.substr(0, cert.size() - 1) + "!");
  ASSERT_FALSE(accept(doc));
  EXPECT_EQ(accept(doc).error(), ConfigRejection::InvalidEncoding);
}

}  // namespace
}  // namespace tw::bridge
