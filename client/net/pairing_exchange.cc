/*
 * Runs the tablet's side of a pairing as one coroutine. It reads the host address from the pairing
 * payload and opens a QUIC connection whose TLS is pinned to the host digest in that payload. On
 * one stream it then sends the claim, reads a fixed-size challenge, signs a transcript tied to
 * this TLS session, sends the proof, reads a one-byte acceptance and writes a confirmation byte.
 * Every exit after the connection is prepared goes through one shared finish step, which records
 * the stage reached and how the host closed. Hooks in the options can edit or replace single steps
 * between these points.
 */
#include "client/net/pairing_exchange.h"

#include <arpa/inet.h>

#include "client/net/client_connection.h"
#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
#include "core/pairing/labels.h"
#include "core/pairing/pairing_frames.h"
#include "core/pairing/pairing_proof.h"
#include "core/pairing/pairing_quic_host.h"
#include "core/security/spki_pin.h"

namespace tw::client {
namespace {

using transport::Clock;
using transport::IoStatus;
using Stage = PairingResult::Stage;

// Puts the payload's size in front of it as four bytes, most significant first. For example, a
// 5-byte payload becomes 00 00 00 05 followed by those five bytes.
std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> out;
  out.reserve(4 + payload.size());
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Accepts only literal addresses: IPv4 text is tried first, then IPv6, and a host that is neither
// gives nullopt without any name lookup. The port is stored in network byte order through htons.
std::optional<sockaddr_storage> hostAddress(const pairing::PairingQrPayload& payload) {
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (inet_pton(AF_INET, payload.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(payload.port);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET6, payload.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(payload.port);
    return out;
  }
  return std::nullopt;
}

}  // namespace

// The same digest goes into the claim's device_id and, through the claim, into the signed
// transcript, so both always name the same key.
pairing::Digest32 pairingDeviceId(const std::array<std::uint8_t, 32>& publicKey) {
  return pairing::sha256(pairing::ed25519_spki(publicKey));
}

asio::awaitable<PairingResult> pairWithHost(asio::io_context& io,
                                            const pairing::PairingQrPayload& payload,
                                            const PairingIdentity& identity,
                                            PairingOptions options) {
  PairingResult result;
  const PairingHooks& hooks = options.hooks;
  const auto host = hostAddress(payload);
  const auto certificatePin = security::SpkiPin::from_certificate_der(identity.tls.certificateDer);
  // Returns before any network activity when the address, the own certificate's pin or the signer
  // is missing. The result is then the default one: stage NotConnected with no close record.
  if (!host || !certificatePin || !identity.sign) co_return result;

  ClientConnectionOptions connectionOptions;
  connectionOptions.tls = identity.tls;
  // The host is pinned to the SPKI digest carried in the pairing payload.
  connectionOptions.tls.hostPin = payload.host_tls_spki_sha256;
  connectionOptions.tls.applicationProtocol = std::string(pairing::kPairingApplicationProtocol);
  connectionOptions.localAddress = options.localAddress;
  connectionOptions.hostStreams = 0;
  // Like a tablet, keep the connection alive while waiting for the host.
  connectionOptions.keepAlive = true;
  // The connection and TLS objects are taken from the prepared state before the handshake
  // finishes, so the finish step and the key exporter below can use them.
  auto pending = ClientConnection::prepare(io, *host, connectionOptions);
  if (!pending) co_return result;
  const std::shared_ptr<transport::QuicConnection> conn = pending->connection;
  const std::shared_ptr<ClientTls> tls = pending->tls;

  // Whatever happens below, the result reports how the host ended the connection.
  auto finish = [&](Stage stage) -> asio::awaitable<PairingResult> {
    result.stage = stage;
    // Waiting for the host to close first lets the result carry the host's own close cause and
    // code. The local close(0) afterwards ends the connection if that wait ran out.
    co_await conn->wait_closed(Clock::now() + options.stepLimit);
    result.close = conn->close_record();
    conn->close(0);
    co_return result;
  };

  // Each connection-level step gets a fresh deadline of now plus stepLimit, so the limit applies
  // per step, not to the whole exchange.
  auto connected =
      co_await ClientConnection::finish(std::move(*pending), Clock::now() + options.stepLimit);
  if (!connected) co_return co_await finish(Stage::NotConnected);
  // With openStream off, the exchange stops once connected and reports Connected.
  if (!hooks.openStream) co_return co_await finish(Stage::Connected);
  const auto streamId = co_await conn->open_stream(Clock::now() + options.stepLimit);
  if (!streamId) co_return co_await finish(Stage::Connected);
  // This deadline is fixed once here. Every frame read and write on the stream, and both write
  // hooks, share it.
  const pairing::FrameStream stream{*conn, *streamId, Clock::now() + options.stepLimit};

  pairing::PairingClaim claim;
  claim.nonce = payload.nonce;
  claim.secret = payload.secret;
  claim.device_id = pairingDeviceId(identity.identityPublicKey);
  claim.identity_public_key.assign(identity.identityPublicKey.begin(),
                                   identity.identityPublicKey.end());
  claim.tls_spki_sha256 = certificatePin->bytes();
  // The claim is edited before it is encoded, so changes made by editClaim reach the encoded bytes
  // and their digest. editEncodedClaim also changes the digest used in the transcript;
  // editClaimFrame changes only what is sent.
  if (hooks.editClaim) hooks.editClaim(claim);
  auto encoded = pairing::encode(claim);
  if (!encoded) co_return co_await finish(Stage::Connected);
  if (hooks.editEncodedClaim) hooks.editEncodedClaim(*encoded);

  std::vector<std::uint8_t> claimFrame = frame(*encoded);
  if (hooks.editClaimFrame) hooks.editClaimFrame(claimFrame);
  IoStatus claimSent = IoStatus::Ok;
  if (hooks.writeClaimFrame) {
    claimSent = co_await hooks.writeClaimFrame(*conn, *streamId, claimFrame, *stream.deadline);
  } else {
    claimSent = co_await conn->write(*streamId, std::move(claimFrame), stream.deadline);
  }
  if (claimSent != IoStatus::Ok) co_return co_await finish(Stage::Connected);

  // kChallengeSize is both the largest frame accepted and, through the next check, the only size
  // allowed.
  const auto challenge = co_await pairing::read_frame(stream, pairing::kChallengeSize);
  if (!challenge || challenge->size() != pairing::kChallengeSize) {
    co_return co_await finish(Stage::Connected);
  }
  // From here on, every failure reports ChallengeReceived until acceptance is read.
  result.stage = Stage::ChallengeReceived;
  if (hooks.afterChallenge) hooks.afterChallenge();

  // The transcript binds the proof to this TLS connection through its exporter secret.
  pairing::TranscriptInput input;
  input.host_device_id = payload.host_device_id;
  // The nonce is taken from the claim, so a nonce changed by editClaim is also the one signed.
  input.nonce = claim.nonce;
  std::copy(challenge->begin(), challenge->end(), input.challenge.begin());
  input.claim_digest = pairing::sha256(*encoded);
  // The exporter output bound to kExporterLabel fills input.exporter. If it cannot be derived, no
  // proof is sent.
  if (!tls->exportKeyingMaterial(
          std::span<const char>(pairing::kExporterLabel.data(), pairing::kExporterLabel.size()),
          input.exporter)) {
    co_return co_await finish(Stage::ChallengeReceived);
  }
  input.device_id = claim.device_id;
  input.identity_public_key = identity.identityPublicKey;
  input.tls_spki_sha256 = claim.tls_spki_sha256;
  // sign was checked as non-empty at the start, so it can be called unguarded.
  std::vector<std::uint8_t> proof = identity.sign(pairing::transcript(input));
  if (hooks.editProof) hooks.editProof(proof);
  // GCC 12 miscompiles a co_await inside an if condition.
  if (hooks.writeProofFrame) {
    const IoStatus written =
        co_await hooks.writeProofFrame(*conn, *streamId, frame(proof), *stream.deadline);
    if (written != IoStatus::Ok) co_return co_await finish(Stage::ChallengeReceived);
  } else {
    const auto proofSent = co_await pairing::write_frame(stream, std::move(proof));
    if (!proofSent) co_return co_await finish(Stage::ChallengeReceived);
  }

  const auto accepted = co_await pairing::read_frame(stream, 1);
  // Only a frame whose first byte is 0x01 counts as acceptance; any other byte or a failed read
  // ends at ChallengeReceived.
  if (!accepted || (*accepted)[0] != 0x01) co_return co_await finish(Stage::ChallengeReceived);
  result.stage = Stage::Accepted;
  const auto confirmed =
      co_await pairing::write_frame(stream, std::vector<std::uint8_t>(1, hooks.confirmation));
  if (!confirmed) co_return co_await finish(Stage::Accepted);
  // After a good confirmation the host ends its side of the stream and closes with code 0 only
  // once the tablet acknowledged that end: the FIN must be seen while the connection is open.
  std::array<std::uint8_t, 1> extra{};
  // One more byte is read only to observe the end of the host's stream. Getting data instead of
  // StreamEnded leaves finBeforeClose false.
  const IoStatus end = co_await conn->read_exact(*streamId, extra, stream.deadline);
  const bool finBeforeClose = end == IoStatus::StreamEnded && conn->peer_finished(*streamId);
  // finish records Accepted. The stage is raised to Completed only when the FIN came first and the
  // host then closed with code 0 as a peer close.
  auto outcome = co_await finish(Stage::Accepted);
  outcome.host_fin_before_close = finBeforeClose;
  const bool closedNormally = outcome.close &&
                              outcome.close->cause == transport::CloseRecord::Cause::PeerClose &&
                              outcome.close->application_code == 0u;
  if (finBeforeClose && closedNormally) outcome.stage = Stage::Completed;
  co_return outcome;
}

}  // namespace tw::client
