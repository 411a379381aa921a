// The client library's TLS set-up: what it accepts as the viewer's credentials.
#include "client/net/client_tls.h"

#include <gtest/gtest.h>

#include "tests/security/test_certificates.h"

namespace tw::client {
namespace {

namespace certs = security::testing;

// Each bad case must come back as an error value and never as a ClientTls, and its kind is
// checked, so a key that belongs to another certificate stays distinguishable from credentials
// that are missing or unreadable.
TEST(ClientTls, TakesAMatchingCertificateAndKeyAndRefusesTheRest) {
  const auto mine = certs::make_client_certificate();
  // A second, independent certificate whose private key pairs with nothing in `mine`, used only
  // for the mismatch case.
  const auto other = certs::make_client_certificate();
  ClientTlsOptions good{.certificateDer = mine.certificate_der,
                        .privateKeyDer = mine.private_key_der};
  EXPECT_TRUE(ClientTls::create(good).has_value());

  auto truncated = mine.certificate_der;
  // Halving the DER keeps a plausible prefix but cuts the structure short, so it must be refused
  // as bad credentials.
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* what;
    ClientTlsOptions options;
    ClientTlsError error;
  } cases[] = {
      {"another certificate's key",
       {.certificateDer = mine.certificate_der, .privateKeyDer = other.private_key_der},
       ClientTlsError::keyMismatch},
      {"no certificate", {.privateKeyDer = mine.private_key_der}, ClientTlsError::credentials},
      {"a cut certificate",
       {.certificateDer = truncated, .privateKeyDer = mine.private_key_der},
       ClientTlsError::credentials},
      {"no key", {.certificateDer = mine.certificate_der}, ClientTlsError::credentials},
      {"an issuer that is not a certificate",
       {.certificateDer = mine.certificate_der,
        .privateKeyDer = mine.private_key_der,
        .issuersDer = {{0x30, 0x03, 0x02, 0x01, 0x00}}},
       ClientTlsError::credentials},
  };
  for (const auto& c : cases) {
    const auto made = ClientTls::create(c.options);
    // ASSERT stops the loop at the first case that succeeds, because calling error() on a value is
    // not allowed.
    ASSERT_FALSE(made.has_value()) << c.what;
    EXPECT_EQ(made.error(), c.error) << c.what;
  }
}

TEST(ClientTls, NoKeyingMaterialBeforeASession) {
  const auto mine = certs::make_client_certificate();
  auto tls = ClientTls::create(
      {.certificateDer = mine.certificate_der, .privateKeyDer = mine.private_key_der});
  ASSERT_TRUE(tls.has_value());
  std::array<std::uint8_t, 32> out{};
  const char label[] = "EXPORTER-test";
  // Exporting keying material needs an established session, so before one the call reports
  // failure.
  EXPECT_FALSE((*tls)->exportKeyingMaterial(label, out));
  // The set-up keeps the material alive on its own.
  auto setup = (*tls)->sessionSetup();
  // The weak pointer watches the object without extending its life, so expired() shows exactly
  // when its last owner lets go.
  std::weak_ptr<ClientTls> weak = *tls;
  // Drops the test's own shared pointer; the object survives this because the setup still holds
  // it.
  tls->reset();
  EXPECT_FALSE(weak.expired());
  setup = {};
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tw::client
