/*
 * Tests the three client verifier types, PinnedVerifier, TrustedClientVerifier and
 * UnpinnedPairingClientVerifier, each asked whether a chain of DER certificates is acceptable at a
 * given time. Fixture builds one set of certificates per test: two distinct client certificates, a
 * host-only one, an expired one, and a leaf issued by a CA certificate. The first test stores all
 * three types in a ClientVerifier array and calls verifier_accepts on it; the others call accepts
 * on each type directly. Together they show that a verifier needs a single-certificate chain, a
 * current certificate with the right purpose, and, where it pins, a matching pin.
 */
#include "core/security/client_verifier.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "tests/security/test_certificates.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;
using namespace testing;

using Chain = std::vector<std::span<const std::uint8_t>>;

// The spans borrow each certificate's DER bytes, so the certificates, here the Fixture members,
// must outlive the returned chain.
Chain chain_of(std::initializer_list<const TestCertificate*> certificates) {
  Chain chain;
  for (const TestCertificate* certificate : certificates) {
    chain.emplace_back(certificate->certificate_der);
  }
  return chain;
}

// now is read once at construction so that every check in a test uses the same instant.
struct Fixture {
  std::int64_t now = current_unix_seconds();
  TestCertificate client = make_client_certificate();
  TestCertificate stranger = make_client_certificate();
  TestCertificate server_only = make_host_certificate();
  // Default purposes with a window that ended an hour ago, so only the dates make it unacceptable.
  TestCertificate expired = [] {
    CertificateSpec wanted;
    wanted.not_before = current_unix_seconds() - 7200;
    wanted.not_after = current_unix_seconds() - 3600;
    return make_certificate(wanted);
  }();
  // The client's leaf issued by a CA, sent together with the CA certificate.
  TestCertificate authority = [] {
    CertificateSpec wanted;
    wanted.certificate_authority = true;
    wanted.key_purposes = std::nullopt;
    wanted.common_name = "tellwind test authority";
    return make_certificate(wanted);
  }();
  // A leaf built from the default spec and issued by authority, so its chain is the only one here
  // that could carry a second certificate.
  TestCertificate issued = make_certificate(CertificateSpec{}, &authority);
};

// Every verifier refuses both a two-certificate chain and an empty chain, even the trusted set
// that holds the CA's own pin.
TEST(ClientVerifiers, EveryVerifierRefusesAChainWithAnIntermediate) {
  const Fixture f;
  const ClientVerifier verifiers[] = {
      PinnedVerifier{EndpointRole::Client, f.issued.pin},
      TrustedClientVerifier{{f.issued.pin, f.authority.pin}},
      UnpinnedPairingClientVerifier{},
  };
  for (const auto& verifier : verifiers) {
    // The leaf alone passes, so only the extra certificate can be the reason for refusal.
    EXPECT_TRUE(verifier_accepts(verifier, chain_of({&f.issued}), f.now));
    EXPECT_FALSE(verifier_accepts(verifier, chain_of({&f.issued, &f.authority}), f.now));
    EXPECT_FALSE(verifier_accepts(verifier, chain_of({}), f.now));
  }
}

TEST(ClientVerifiers, PinnedVerifierAcceptsOnlyItsPinnedCurrentClient) {
  const Fixture f;
  // Only the pinned client certificate passes; an expired pinned certificate and a pinned
  // host-only certificate are refused under the Client role.
  const PinnedVerifier verifier{EndpointRole::Client, f.client.pin};
  EXPECT_TRUE(verifier.accepts(chain_of({&f.client}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.stranger}), f.now));
  EXPECT_FALSE(
      PinnedVerifier({EndpointRole::Client, f.expired.pin}).accepts(chain_of({&f.expired}), f.now));
  EXPECT_FALSE(PinnedVerifier({EndpointRole::Client, f.server_only.pin})
                   .accepts(chain_of({&f.server_only}), f.now));
  // The role decides the purpose: a pinned host certificate passes only with role Host.
  EXPECT_TRUE(PinnedVerifier({EndpointRole::Host, f.server_only.pin})
                  .accepts(chain_of({&f.server_only}), f.now));
}

TEST(ClientVerifiers, TrustedClientVerifierAcceptsMembersOfItsSetOnly) {
  const Fixture f;
  // The set holds the pins of the expired and the host-only certificates, yet both are refused, so
  // set membership alone is not enough: the dates and the client purpose are still checked. An
  // empty set accepts nothing.
  const TrustedClientVerifier verifier{{f.client.pin, f.expired.pin, f.server_only.pin}};
  EXPECT_TRUE(verifier.accepts(chain_of({&f.client}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.stranger}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.expired}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.server_only}), f.now));
  EXPECT_FALSE(TrustedClientVerifier{}.accepts(chain_of({&f.client}), f.now));
}

// No pin is compared here, so any current client certificate passes, including the stranger;
// dates, purpose and readability still decide.
TEST(ClientVerifiers, PairingVerifierAcceptsAnyCurrentClientCertificate) {
  const Fixture f;
  const UnpinnedPairingClientVerifier verifier;
  EXPECT_TRUE(verifier.accepts(chain_of({&f.client}), f.now));
  EXPECT_TRUE(verifier.accepts(chain_of({&f.stranger}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.expired}), f.now));
  EXPECT_FALSE(verifier.accepts(chain_of({&f.server_only}), f.now));
  // A two-byte buffer that is not a readable certificate, given as a one-element chain so that
  // only the parsing can cause the refusal.
  const protocol::Bytes garbage{0x30, 0x00};
  const Chain unreadable{std::span<const std::uint8_t>(garbage)};
  EXPECT_FALSE(verifier.accepts(unreadable, f.now));
}

}  // namespace
}  // namespace tw::security
