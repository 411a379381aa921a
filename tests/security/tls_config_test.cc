/*
 * Exercises the three host TLS configuration builders without running a handshake: one pinned to a
 * single client pin, one trusting a list of TrustedDevice records, and the pairing one. A
 * table-driven test feeds every builder the same unfit certificate and key pairs and expects the
 * same TlsSetupError from each. Other tests require the expected host pin to match the certificate
 * and read the chosen verifier back through client_verifier(). They also fix how TrustedDevice
 * records are filtered: only non-revoked client records count, any revoked entry keeps its pin
 * out, and a zero pin in a usable client record fails the build.
 */
#include "core/security/tls_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/security/test_certificates.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;
using namespace testing;

// device_id and the identity key get constant filler; the tests vary only role, pin and
// revocation.
TrustedDevice device(const SpkiPin& pin, EndpointRole role, bool revoked) {
  TrustedDevice record;
  record.device_id.bytes.fill(0x42);
  record.role = role;
  record.identity_public_key = protocol::Bytes(32, 0x07);
  record.tls_spki_sha256 = pin.bytes();
  record.revoked = revoked;
  return record;
}

// tls_spki_sha256 is left default-initialised, the record the tests call a zero pin; when revoked
// it is simply skipped, when usable the trusted builder reports InvalidPin.
TrustedDevice zero_pin_device(bool revoked) {
  TrustedDevice record;
  record.role = EndpointRole::Client;
  record.revoked = revoked;
  return record;
}

// Each builder reports the host certificate's own problems in the same way.
TEST(TlsConfigBuilders, RefuseUnfitHostCredentials) {
  const auto host = make_host_certificate();
  const auto client = make_client_certificate();
  const auto other_host = make_host_certificate();
  const auto client_purpose = make_client_certificate();  // clientAuth instead of serverAuth
  CertificateSpec expired_spec;
  expired_spec.key_purposes = std::vector<std::string>{kServerAuth};
  // Valid for the two hours that ended a second ago, so only the expiry makes it unfit, and that
  // is reported as InvalidCertificate rather than a usage error.
  expired_spec.not_before = current_unix_seconds() - 7200;
  expired_spec.not_after = current_unix_seconds() - 1;
  const auto expired = make_certificate(expired_spec);
  protocol::Bytes trailing = host.certificate_der;
  trailing.push_back(0);
  // Not a private key, so it fails to import, and all three builders report it as
  // InvalidCertificate, like a key that belongs to another certificate.
  const protocol::Bytes garbage_key{0x30, 0x03, 0x02, 0x01, 0x00};

  const struct {
    const char* label;
    // These are references into the locals above, so the table is only valid while they live.
    const protocol::Bytes& certificate;
    const protocol::Bytes& key;
    TlsSetupError expected;
  } cases[] = {
      {"key of another certificate", host.certificate_der, other_host.private_key_der,
       TlsSetupError::InvalidCertificate},
      {"unreadable key", host.certificate_der, garbage_key, TlsSetupError::InvalidCertificate},
      {"trailing byte", trailing, host.private_key_der, TlsSetupError::InvalidCertificate},
      {"expired", expired.certificate_der, expired.private_key_der,
       TlsSetupError::InvalidCertificate},
      {"clientAuth certificate", client_purpose.certificate_der, client_purpose.private_key_der,
       TlsSetupError::InvalidKeyUsage},
  };
  for (const auto& c : cases) {
    // The expected host pin is taken from the case's own certificate when that parses, so
    // PinMismatch cannot hide the error under test; the trailing-byte case has no pin of its own
    // and uses the host's.
    const auto own_pin = SpkiPin::from_certificate_der(c.certificate);
    const SpkiPin host_pin = own_pin ? *own_pin : host.pin;
    const auto pinned = host_tls_config(c.certificate, c.key, host_pin, client.pin);
    const auto trusted = host_tls_config_with_trusted_clients(c.certificate, c.key, host_pin, {});
    const auto pairing = pairing_host_tls_config(c.certificate, c.key);
    // One ASSERT over all three stops before any error() call if even one builder succeeded.
    ASSERT_FALSE(pinned || trusted || pairing) << c.label;
    EXPECT_EQ(pinned.error(), c.expected) << c.label;
    EXPECT_EQ(trusted.error(), c.expected) << c.label;
    EXPECT_EQ(pairing.error(), c.expected) << c.label;
  }
}

TEST(TlsConfigBuilders, HostCertificateMustCarryTheExpectedPin) {
  const auto host = make_host_certificate();
  const auto other = make_host_certificate();
  const auto client = make_client_certificate();
  // A well-formed certificate and matching key are still refused when the expected host pin
  // belongs to another certificate; the pairing builder takes no expected pin, so it is not
  // checked here.
  EXPECT_EQ(
      host_tls_config(host.certificate_der, host.private_key_der, other.pin, client.pin).error(),
      TlsSetupError::PinMismatch);
  EXPECT_EQ(host_tls_config_with_trusted_clients(host.certificate_der, host.private_key_der,
                                                 other.pin, {})
                .error(),
            TlsSetupError::PinMismatch);

  const auto pinned =
      host_tls_config(host.certificate_der, host.private_key_der, host.pin, client.pin);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ((*pinned)->host_pin(), host.pin);
  // get_if yields null unless the variant holds a PinnedVerifier, so the ASSERT catches a builder
  // that chose another verifier kind.
  const auto* verifier = std::get_if<PinnedVerifier>(&(*pinned)->client_verifier());
  ASSERT_NE(verifier, nullptr);
  EXPECT_EQ(verifier->pin, client.pin);
  // The pinned verifier accepts a peer only in the client role.
  EXPECT_EQ(verifier->role, EndpointRole::Client);

  const auto pairing = pairing_host_tls_config(host.certificate_der, host.private_key_der);
  ASSERT_TRUE(pairing.has_value());
  EXPECT_EQ((*pairing)->host_pin(), host.pin);
}

TEST(TlsConfigBuilders, TrustedSetHoldsOnlyNonRevokedClientPins) {
  const auto host = make_host_certificate();
  const auto trusted = make_client_certificate();
  const auto revoked = make_client_certificate();
  const auto host_record = make_client_certificate();
  // One record per filter: a usable client, a revoked client, a host record and a revoked zero-pin
  // record; only the first pin should remain, and the revoked zero pin must not raise InvalidPin.
  const std::vector<TrustedDevice> devices = {
      device(trusted.pin, EndpointRole::Client, false),
      device(revoked.pin, EndpointRole::Client, true),
      device(host_record.pin, EndpointRole::Host, false),
      zero_pin_device(/*revoked=*/true),
  };
  const auto config = host_tls_config_with_trusted_clients(host.certificate_der,
                                                           host.private_key_der, host.pin, devices);
  ASSERT_TRUE(config.has_value());
  const auto* verifier = std::get_if<TrustedClientVerifier>(&(*config)->client_verifier());
  ASSERT_NE(verifier, nullptr);
  EXPECT_EQ(verifier->pins, std::set<SpkiPin>{trusted.pin});
}

// Entries are looked at together: a pin that one entry revokes is not admitted through another
// entry carrying the same pin, whatever their order.
TEST(TlsConfigBuilders, RevokedPinStaysOutWhenAnotherEntryCarriesIt) {
  const auto host = make_host_certificate();
  const auto trusted = make_client_certificate();
  const auto revoked = make_client_certificate();
  // The revocation is placed first and then last, so the result cannot depend on which entry for
  // the pin the builder meets first.
  for (const bool revocation_first : {true, false}) {
    SCOPED_TRACE(revocation_first ? "revocation first" : "revocation last");
    std::vector<TrustedDevice> devices = {device(trusted.pin, EndpointRole::Client, false),
                                          device(revoked.pin, EndpointRole::Client, false)};
    const TrustedDevice revocation = device(revoked.pin, EndpointRole::Client, true);
    // The list ends up holding two entries for the revoked pin, one usable and one revoked.
    devices.insert(revocation_first ? devices.begin() : devices.end(), revocation);
    const auto config = host_tls_config_with_trusted_clients(
        host.certificate_der, host.private_key_der, host.pin, devices);
    ASSERT_TRUE(config.has_value());
    const auto* verifier = std::get_if<TrustedClientVerifier>(&(*config)->client_verifier());
    ASSERT_NE(verifier, nullptr);
    EXPECT_EQ(verifier->pins, std::set<SpkiPin>{trusted.pin});
  }
}

TEST(TlsConfigBuilders, ZeroPinOfAUsableClientRecordIsInvalidPin) {
  const auto host = make_host_certificate();
  // A single usable client record with a zero pin is enough to fail the whole build, rather than
  // being skipped like a revoked one.
  const std::vector<TrustedDevice> devices = {zero_pin_device(/*revoked=*/false)};
  EXPECT_EQ(host_tls_config_with_trusted_clients(host.certificate_der, host.private_key_der,
                                                 host.pin, devices)
                .error(),
            TlsSetupError::InvalidPin);
}

}  // namespace
}  // namespace tw::security
