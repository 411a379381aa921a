/*
 * Tests check_certificate, which takes a certificate's DER bytes, an expected pin, an endpoint
 * role and a Unix time, and returns success or a TlsSetupError. Test certificates come from
 * make_certificate, mostly through certificate_with, which fills a CertificateSpec with the wanted
 * extended key purposes and a validity window. The check helper turns the result into an optional
 * that is empty on success, so one EXPECT_EQ covers both success and each error kind. The cases
 * cover inclusive validity bounds, exact purpose matching per role, the pin being compared first,
 * unreadable DER, and an Ed25519 key.
 */
#include "core/security/certificate_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/security/test_certificates.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;
using namespace testing;

// Unix seconds; kInside lies strictly between the bounds, so any case that uses it can only fail
// on the pin, the purpose or the DER.
constexpr std::int64_t kNotBefore = 1'700'000'000;
constexpr std::int64_t kNotAfter = 1'800'000'000;
constexpr std::int64_t kInside = 1'750'000'000;

// An empty optional for purposes gives a certificate without the extended key usage extension,
// which the "no extension" case relies on; a present but empty vector would be a different
// certificate.
TestCertificate certificate_with(std::optional<std::vector<std::string>> purposes,
                                 std::int64_t not_before = kNotBefore,
                                 std::int64_t not_after = kNotAfter) {
  CertificateSpec wanted;
  wanted.key_purposes = std::move(purposes);
  wanted.not_before = not_before;
  wanted.not_after = not_after;
  return make_certificate(wanted);
}

// Success maps to nullopt and failure to its error, so a case table can list "no error" and each
// error kind side by side.
std::optional<TlsSetupError> check(const TestCertificate& certificate, EndpointRole role,
                                   std::int64_t now) {
  const auto result = check_certificate(certificate.certificate_der, certificate.pin, role, now);
  if (result) return std::nullopt;
  return result.error();
}

// Each bound itself passes and one second outside it fails: 1,699,999,999 and 1,800,000,001 are
// refused, 1,700,000,000 and 1,800,000,000 are accepted. A negative time and a time past the end
// of year 9999 are both refused as invalid certificates, not as a separate error.
TEST(CheckCertificate, ValidityBoundsAreInclusiveToTheSecond) {
  const auto certificate = certificate_with(std::vector<std::string>{kClientAuth});
  const struct {
    std::int64_t now;
    std::optional<TlsSetupError> expected;
  } cases[] = {
      {kNotBefore - 1, TlsSetupError::InvalidCertificate},
      {kNotBefore, std::nullopt},
      {kInside, std::nullopt},
      {kNotAfter, std::nullopt},
      {kNotAfter + 1, TlsSetupError::InvalidCertificate},
      {-1, TlsSetupError::InvalidCertificate},
      {253'402'300'800, TlsSetupError::InvalidCertificate},  // past 9999-12-31T23:59:59Z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(certificate, EndpointRole::Client, c.now), c.expected) << "now=" << c.now;
  }
}

// Windows are set relative to the real clock: the expired one ended one second before now, the
// future one starts an hour after it.
TEST(CheckCertificate, NotYetValidAndExpiredCertificatesAreRefused) {
  const std::int64_t now = current_unix_seconds();
  const auto expired = certificate_with(std::vector<std::string>{kClientAuth}, now - 7200, now - 1);
  const auto future =
      certificate_with(std::vector<std::string>{kClientAuth}, now + 3600, now + 7200);
  EXPECT_EQ(check(expired, EndpointRole::Client, now), TlsSetupError::InvalidCertificate);
  EXPECT_EQ(check(future, EndpointRole::Client, now), TlsSetupError::InvalidCertificate);
}

// A host certificate must carry serverAuth alone and a client certificate clientAuth alone; having
// both, having none, carrying anyExtendedKeyUsage, or adding any further purpose, including a
// private OID, is refused with InvalidKeyUsage for both roles.
TEST(CheckCertificate, ExtendedKeyUsageMustBeExactlyTheRolesOwn) {
  using Purposes = std::optional<std::vector<std::string>>;
  const struct {
    const char* label;
    Purposes purposes;
    std::optional<TlsSetupError> as_host;
    std::optional<TlsSetupError> as_client;
  } cases[] = {
      {"serverAuth", Purposes{{kServerAuth}}, std::nullopt, TlsSetupError::InvalidKeyUsage},
      {"clientAuth", Purposes{{kClientAuth}}, TlsSetupError::InvalidKeyUsage, std::nullopt},
      {"both", Purposes{{kServerAuth, kClientAuth}}, TlsSetupError::InvalidKeyUsage,
       TlsSetupError::InvalidKeyUsage},
      {"no extension", std::nullopt, TlsSetupError::InvalidKeyUsage,
       TlsSetupError::InvalidKeyUsage},
      {"any purpose", Purposes{{kAnyExtendedKeyUsage}}, TlsSetupError::InvalidKeyUsage,
       TlsSetupError::InvalidKeyUsage},
      {"serverAuth + any", Purposes{{kServerAuth, kAnyExtendedKeyUsage}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
      {"clientAuth + codeSigning", Purposes{{kClientAuth, kCodeSigning}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
      {"serverAuth + emailProtection", Purposes{{kServerAuth, kEmailProtection}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
      {"clientAuth + timeStamping", Purposes{{kTimeStamping, kClientAuth}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
      {"serverAuth + OCSPSigning", Purposes{{kServerAuth, kOcspSigning}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
      {"clientAuth + private OID", Purposes{{kClientAuth, "1.3.6.1.4.1.99999.1"}},
       TlsSetupError::InvalidKeyUsage, TlsSetupError::InvalidKeyUsage},
  };
  for (const auto& c : cases) {
    // A fresh certificate per case, checked under both roles at kInside so that the validity
    // window never decides the outcome.
    const auto certificate = certificate_with(c.purposes);
    EXPECT_EQ(check(certificate, EndpointRole::Host, kInside), c.as_host) << c.label;
    EXPECT_EQ(check(certificate, EndpointRole::Client, kInside), c.as_client) << c.label;
  }
}

TEST(CheckCertificate, PinIsComparedBeforeAnythingElse) {
  const auto other = make_client_certificate();
  // Expired and with the wrong purpose, yet the foreign pin is what gets reported.
  const auto expired = certificate_with(std::vector<std::string>{kServerAuth}, 1'000, 2'000);
  // The certificate is both expired and wrong-purpose, yet PinMismatch is what comes back, so the
  // pin comparison runs before the date and purpose checks.
  EXPECT_EQ(
      check_certificate(expired.certificate_der, other.pin, EndpointRole::Client, kInside).error(),
      TlsSetupError::PinMismatch);
  // With its own pin and a time of -5, before its not_before of 1,000, the result is
  // InvalidCertificate rather than InvalidKeyUsage, so validity is judged before the serverAuth
  // purpose is rejected for a client.
  EXPECT_EQ(
      check_certificate(expired.certificate_der, expired.pin, EndpointRole::Client, -5).error(),
      TlsSetupError::InvalidCertificate);
}

TEST(CheckCertificate, UnreadableCertificateIsInvalid) {
  const auto certificate = certificate_with(std::vector<std::string>{kClientAuth});
  protocol::Bytes trailing = certificate.certificate_der;
  // One zero byte appended after otherwise valid DER is enough to make the certificate unreadable;
  // an empty byte string is refused the same way.
  trailing.push_back(0x00);
  EXPECT_EQ(check_certificate(trailing, certificate.pin, EndpointRole::Client, kInside).error(),
            TlsSetupError::InvalidCertificate);
  EXPECT_EQ(check_certificate({}, certificate.pin, EndpointRole::Client, kInside).error(),
            TlsSetupError::InvalidCertificate);
}

// Only the key kind and window differ from the defaults, so the default purposes of
// CertificateSpec pass for the Client role with an Ed25519 key.
TEST(CheckCertificate, Ed25519ClientCertificateIsAccepted) {
  CertificateSpec wanted;
  wanted.key_kind = KeyKind::Ed25519;
  wanted.not_before = kNotBefore;
  wanted.not_after = kNotAfter;
  const auto certificate = make_certificate(wanted);
  EXPECT_EQ(check(certificate, EndpointRole::Client, kInside), std::nullopt);
}

}  // namespace
}  // namespace tw::security
