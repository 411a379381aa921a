/*
 * Builds the tablet side of a pairing for tests on top of the client library's pairWithHost.
 * PairingClient holds an Ed25519 identity, a device id derived from it and a leaf certificate
 * signed by a test CA, and pair assembles these into a PairingIdentity and PairingOptions for one
 * exchange. Each PairingFault becomes hooks that alter the claim, its frame, the proof or the
 * confirmation, or replace how a frame is written, so the host can be tested against a misbehaving
 * peer.
 */
#include "tests/pairing/pairing_client.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client/net/pairing_exchange.h"
#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
#include "tests/support/network_namespace.h"

namespace tw::pairing::test {
namespace {

using transport::Clock;
using transport::IoStatus;
namespace certs = security::testing;

// Writes `bytes` one at a time with a pause between them, as a peer holding a step open would.
asio::awaitable<IoStatus> trickle(transport::QuicConnection& conn, std::int64_t stream_id,
                                  const protocol::Bytes& bytes, Clock::time_point deadline) {
  // Each byte is its own write with the same deadline, so a host with a per-step timeout sees the
  // step held open; the first non-Ok status ends the trickle and is returned.
  for (const std::uint8_t byte : bytes) {
    std::vector<std::uint8_t> one(1, byte);
    const IoStatus written = co_await conn.write(stream_id, std::move(one), deadline);
    if (written != IoStatus::Ok) co_return written;
    asio::steady_timer gap(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    asio::error_code ignored;
    // A timer error is ignored, so an interrupted wait just moves on to the next byte.
    co_await gap.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return IoStatus::Ok;
}

certs::TestCertificate make_issuer() {
  certs::CertificateSpec wanted;
  wanted.certificate_authority = true;
  wanted.key_purposes = std::nullopt;
  wanted.common_name = "tellwind test tablet issuer";
  return certs::make_certificate(wanted);
}

// Spec defaults apart from the name, signed by the given issuer.
certs::TestCertificate make_leaf(const certs::TestCertificate& issuer) {
  certs::CertificateSpec wanted;
  wanted.common_name = "tellwind test tablet";
  return certs::make_certificate(wanted, &issuer);
}

// The faults, as changes to the steps of the library's exchange.
client::PairingHooks hooks_for(PairingFault fault) {
  client::PairingHooks hooks;
  switch (fault) {
    case PairingFault::None:
      break;
    case PairingFault::WrongSecret:
      hooks.editClaim = [](PairingClaim& claim) { claim.secret[0] ^= 0x01; };
      break;
    case PairingFault::ClaimForOtherPin:
      hooks.editClaim = [](PairingClaim& claim) { claim.tls_spki_sha256[5] ^= 0x40; };
      break;
    case PairingFault::IdentityKey33:
      hooks.editClaim = [](PairingClaim& claim) { claim.identity_public_key.push_back(0x00); };
      break;
    case PairingFault::ForeignDeviceId:
      hooks.editClaim = [](PairingClaim& claim) { claim.device_id[0] ^= 0x01; };
      break;
    case PairingFault::OversizedClaimFrame:
      // Replaces the whole frame with a bare header and no payload behind it.
      hooks.editClaimFrame = [](protocol::Bytes& frame) { frame = {0x00, 0x00, 0x50, 0x01}; };
      break;
    case PairingFault::TrailingClaimByte:
      hooks.editEncodedClaim = [](protocol::Bytes& encoded) { encoded.push_back(0x00); };
      break;
    case PairingFault::ShortProof:
      hooks.editProof = [](protocol::Bytes& proof) { proof.pop_back(); };
      break;
    case PairingFault::WrongProof:
      hooks.editProof = [](protocol::Bytes& proof) { proof[10] ^= 0x01; };
      break;
    case PairingFault::ConfirmationZero:
      hooks.confirmation = 0x00;
      break;
    case PairingFault::NeverOpenStream:
      hooks.openStream = false;
      break;
    case PairingFault::TrickleClaim:
      hooks.writeClaimFrame = trickle;
      break;
    case PairingFault::TrickleProof:
      hooks.writeProofFrame = trickle;
      break;
  }
  return hooks;
}

}  // namespace

// Members initialise in declaration order, identity_ first, so device_id_ can hash the SPKI of the
// key just generated, and certificate_ can be signed by issuer_, which precedes it.
PairingClient::PairingClient()
    : device_id_(sha256(ed25519_spki(identity_.public_key()))),
      issuer_(make_issuer()),
      certificate_(make_leaf(issuer_)) {}

asio::awaitable<PairingClientResult> PairingClient::pair(asio::io_context& runtime,
                                                         const PairingQrPayload& payload,
                                                         PairingClientOptions options) {
  client::PairingIdentity identity;
  identity.identityPublicKey = identity_.public_key();
  identity.sign = [this](std::span<const std::uint8_t> message) { return identity_.sign(message); };
  identity.tls.certificateDer = certificate_.certificate_der;
  identity.tls.privateKeyDer = certificate_.private_key_der;
  // Only with two_certificate_chain is the issuer sent as well; otherwise the leaf goes alone.
  if (options.two_certificate_chain) identity.tls.issuersDer.push_back(issuer_.certificate_der);

  client::PairingOptions pairing_options;
  // Binds the connection to the test network's client address.
  pairing_options.localAddress = tw::test::kClientAddress;
  pairing_options.hooks = hooks_for(options.fault);
  // Set after hooks_for, which never sets afterChallenge, so the caller's callback sits alongside
  // whichever fault hooks were chosen.
  pairing_options.hooks.afterChallenge = std::move(options.after_challenge);
  co_return co_await client::pairWithHost(runtime, payload, identity, std::move(pairing_options));
}

}  // namespace tw::pairing::test
