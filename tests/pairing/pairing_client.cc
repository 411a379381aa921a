#include "tests/pairing/pairing_client.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <stdexcept>

#include "core/pairing/crypto.h"
#include "core/pairing/device_id.h"
#include "core/pairing/labels.h"
#include "core/pairing/pairing_frames.h"
#include "core/pairing/pairing_proof.h"
#include "core/pairing/pairing_quic_host.h"
#include "tests/support/network_namespace.h"

namespace tw::pairing::test {
namespace {

using transport::Clock;
using transport::IoStatus;
using Stage = PairingClientResult::Stage;
namespace certs = security::testing;

constexpr auto kStepLimit = std::chrono::seconds(15);

std::string to_pem(const char* label, const protocol::Bytes& der) {
  gnutls_datum_t in{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  gnutls_datum_t out{};
  if (gnutls_pem_base64_encode2(label, &in, &out) != 0) throw std::runtime_error("PEM encoding");
  std::string pem(reinterpret_cast<const char*>(out.data), out.size);
  gnutls_free(out.data);
  return pem;
}

// The client's TLS material and the session of its one connection.
struct ClientTls {
  gnutls_certificate_credentials_t credentials = nullptr;
  security::SpkiPin::Digest host_pin{};
  gnutls_session_t session = nullptr;
  ~ClientTls() {
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }
};

// The session's user pointer belongs to ngtcp2; the expected pin travels in the database pointer.
int verify_host_pin(gnutls_session_t session) {
  const auto* tls = static_cast<const ClientTls*>(gnutls_db_get_ptr(session));
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (tls == nullptr || chain == nullptr || count != 1) return GNUTLS_E_CERTIFICATE_ERROR;
  const auto pin = security::SpkiPin::from_certificate_der({chain[0].data, chain[0].size});
  if (!pin || pin->bytes() != tls->host_pin) return GNUTLS_E_CERTIFICATE_ERROR;
  return 0;
}

std::shared_ptr<ClientTls> make_tls(const std::string& chain_pem, const std::string& key_pem,
                                    const Digest32& host_pin) {
  auto tls = std::make_shared<ClientTls>();
  tls->host_pin = host_pin;
  if (gnutls_certificate_allocate_credentials(&tls->credentials) != 0) return nullptr;
  gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(chain_pem.data())),
                      static_cast<unsigned>(chain_pem.size())};
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                     static_cast<unsigned>(key_pem.size())};
  if (gnutls_certificate_set_x509_key_mem2(tls->credentials, &cert, &key, GNUTLS_X509_FMT_PEM,
                                           nullptr, GNUTLS_PKCS_PLAIN) < 0) {
    return nullptr;
  }
  gnutls_certificate_set_verify_function(tls->credentials, &verify_host_pin);
  return tls;
}

transport::TlsSessionSetup session_setup(const std::shared_ptr<ClientTls>& tls) {
  transport::TlsSessionSetup setup;
  ClientTls* raw = tls.get();
  setup.owner = tls;
  setup.configure = [raw](gnutls_session_t session) {
    raw->session = session;
    int rv = gnutls_priority_set_direct(
        session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr);
    if (rv != 0) return rv;
    rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, raw->credentials);
    if (rv != 0) return rv;
    gnutls_db_set_ptr(session, raw);
    gnutls_datum_t protocol{
        reinterpret_cast<unsigned char*>(const_cast<char*>(kPairingApplicationProtocol.data())),
        static_cast<unsigned>(kPairingApplicationProtocol.size())};
    return gnutls_alpn_set_protocols(session, &protocol, 1, 0);
  };
  return setup;
}

// Writes `bytes` one at a time with a pause between them, as a peer holding a step open would.
asio::awaitable<IoStatus> trickle(transport::QuicConnection& conn, std::int64_t stream_id,
                                  const protocol::Bytes& bytes, Clock::time_point deadline) {
  for (const std::uint8_t byte : bytes) {
    std::vector<std::uint8_t> one(1, byte);
    const IoStatus written = co_await conn.write(stream_id, std::move(one), deadline);
    if (written != IoStatus::Ok) co_return written;
    asio::steady_timer gap(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    asio::error_code ignored;
    co_await gap.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return IoStatus::Ok;
}

protocol::Bytes frame(const protocol::Bytes& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  protocol::Bytes out;
  out.reserve(4 + payload.size());
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

namespace {

certs::TestCertificate make_issuer() {
  certs::CertificateSpec wanted;
  wanted.certificate_authority = true;
  wanted.key_purposes = std::nullopt;
  wanted.common_name = "tellwind test tablet issuer";
  return certs::make_certificate(wanted);
}

certs::TestCertificate make_leaf(const certs::TestCertificate& issuer) {
  certs::CertificateSpec wanted;
  wanted.common_name = "tellwind test tablet";
  return certs::make_certificate(wanted, &issuer);
}

}  // namespace

PairingClient::PairingClient()
    : device_id_(sha256(ed25519_spki(identity_.public_key()))),
      issuer_(make_issuer()),
      certificate_(make_leaf(issuer_)) {}

asio::awaitable<PairingClientResult> PairingClient::pair(asio::io_context& runtime,
                                                         const PairingQrPayload& payload,
                                                         PairingClientOptions options) {
  PairingClientResult result;
  std::string chain = to_pem("CERTIFICATE", certificate_.certificate_der);
  if (options.two_certificate_chain) chain += to_pem("CERTIFICATE", issuer_.certificate_der);
  auto tls = make_tls(chain, to_pem("PRIVATE KEY", certificate_.private_key_der),
                      payload.host_tls_spki_sha256);
  if (!tls) co_return result;

  auto endpoint = transport::UdpEndpoint::open(
      runtime, asio::ip::udp::endpoint(asio::ip::make_address_v4(tw::test::kClientAddress), 0));
  if (!endpoint) co_return result;
  transport::ConnectionOptions connection_options;
  connection_options.side = transport::ConnectionSide::Client;
  connection_options.peer_bidi_streams = 0;
  // Like a tablet, keep the connection alive while waiting for the host.
  connection_options.keep_alive = true;
  transport::PeerAddress remote;
  remote.storage = tw::test::ipv4_address(payload.host.c_str(), payload.port);
  remote.length = sizeof(sockaddr_in);
  auto created = transport::QuicConnection::create_client(*endpoint, remote, session_setup(tls),
                                                          connection_options);
  if (!created) co_return result;
  const std::shared_ptr<transport::QuicConnection> conn = *created;
  (*endpoint)->start();

  // Whatever happens below, the result reports how the host ended the connection.
  auto finish = [&](Stage stage) -> asio::awaitable<PairingClientResult> {
    result.stage = stage;
    co_await conn->wait_closed(Clock::now() + kStepLimit);
    result.close = conn->close_record();
    conn->close(0);
    co_return result;
  };

  const IoStatus handshake = co_await conn->wait_handshake(Clock::now() + kStepLimit);
  if (handshake != IoStatus::Ok) co_return co_await finish(Stage::NotConnected);
  if (options.fault == PairingFault::NeverOpenStream) {
    co_return co_await finish(Stage::Connected);
  }
  const auto stream_id = co_await conn->open_stream(Clock::now() + kStepLimit);
  if (!stream_id) co_return co_await finish(Stage::Connected);
  const FrameStream stream{*conn, *stream_id, Clock::now() + kStepLimit};

  PairingClaim claim;
  claim.nonce = payload.nonce;
  claim.secret = payload.secret;
  claim.device_id = device_id_;
  claim.identity_public_key.assign(identity_.public_key().begin(), identity_.public_key().end());
  claim.tls_spki_sha256 = certificate_.pin.bytes();
  if (options.fault == PairingFault::WrongSecret) claim.secret[0] ^= 0x01;
  if (options.fault == PairingFault::ClaimForOtherPin) claim.tls_spki_sha256[5] ^= 0x40;
  if (options.fault == PairingFault::IdentityKey33) claim.identity_public_key.push_back(0x00);
  if (options.fault == PairingFault::ForeignDeviceId) claim.device_id[0] ^= 0x01;
  auto encoded = encode(claim);
  if (!encoded) co_return co_await finish(Stage::Connected);
  if (options.fault == PairingFault::TrailingClaimByte) encoded->push_back(0x00);

  protocol::Bytes claim_bytes = frame(*encoded);
  if (options.fault == PairingFault::OversizedClaimFrame) claim_bytes = {0x00, 0x00, 0x50, 0x01};
  IoStatus claim_sent = IoStatus::Ok;
  if (options.fault == PairingFault::TrickleClaim) {
    claim_sent = co_await trickle(*conn, *stream_id, claim_bytes, *stream.deadline);
  } else {
    claim_sent = co_await conn->write(*stream_id, std::move(claim_bytes), stream.deadline);
  }
  if (claim_sent != IoStatus::Ok) co_return co_await finish(Stage::Connected);

  const auto challenge = co_await read_frame(stream, kChallengeSize);
  if (!challenge || challenge->size() != kChallengeSize) {
    co_return co_await finish(Stage::Connected);
  }
  result.stage = Stage::ChallengeReceived;
  if (options.after_challenge) options.after_challenge();

  TranscriptInput input;
  input.host_device_id = payload.host_device_id;
  input.nonce = claim.nonce;
  std::copy(challenge->begin(), challenge->end(), input.challenge.begin());
  input.claim_digest = sha256(*encoded);
  if (gnutls_prf_rfc5705(tls->session, kExporterLabel.size(), kExporterLabel.data(), 0, nullptr,
                         input.exporter.size(),
                         reinterpret_cast<char*>(input.exporter.data())) != 0) {
    co_return co_await finish(Stage::ChallengeReceived);
  }
  input.device_id = claim.device_id;
  input.identity_public_key = identity_.public_key();
  input.tls_spki_sha256 = claim.tls_spki_sha256;
  protocol::Bytes proof = identity_.sign(transcript(input));
  if (options.fault == PairingFault::ShortProof) proof.pop_back();
  if (options.fault == PairingFault::WrongProof) proof[10] ^= 0x01;
  // GCC 12 miscompiles a co_await inside an if condition.
  if (options.fault == PairingFault::TrickleProof) {
    const IoStatus trickled = co_await trickle(*conn, *stream_id, frame(proof), *stream.deadline);
    if (trickled != IoStatus::Ok) co_return co_await finish(Stage::ChallengeReceived);
  } else {
    const auto proof_sent = co_await write_frame(stream, std::move(proof));
    if (!proof_sent) co_return co_await finish(Stage::ChallengeReceived);
  }

  const auto accepted = co_await read_frame(stream, 1);
  if (!accepted || (*accepted)[0] != 0x01) co_return co_await finish(Stage::ChallengeReceived);
  result.stage = Stage::Accepted;
  const std::uint8_t confirmation = options.fault == PairingFault::ConfirmationZero ? 0x00 : 0x01;
  const auto confirmed = co_await write_frame(stream, protocol::Bytes(1, confirmation));
  if (!confirmed) co_return co_await finish(Stage::Accepted);
  // After a good confirmation the host ends its side of the stream and closes with code 0 only
  // once the tablet acknowledged that end: the FIN must be seen while the connection is open.
  std::array<std::uint8_t, 1> extra{};
  const IoStatus end = co_await conn->read_exact(*stream_id, extra, stream.deadline);
  const bool fin_before_close = end == IoStatus::StreamEnded && conn->peer_finished(*stream_id);
  auto outcome = co_await finish(Stage::Accepted);
  outcome.host_fin_before_close = fin_before_close;
  const bool closed_normally = outcome.close &&
                               outcome.close->cause == transport::CloseRecord::Cause::PeerClose &&
                               outcome.close->application_code == 0u;
  if (fin_before_close && closed_normally) outcome.stage = Stage::Completed;
  co_return outcome;
}

}  // namespace tw::pairing::test
