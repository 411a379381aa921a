/*
 * Sets up the QUIC endpoint on which a tablet redeems a pairing grant, and runs the outer accept
 * loop. The factory functions check their inputs, build TLS and connection settings with
 * server_config() and pairing_transport(), open a UDP endpoint and wrap a listener in a shared
 * State. accept_and_pair() takes handshaken connections from the listener and hands each to
 * State's open_exchange() and pair_connection(). Cancellation sets a flag under cancel_mutex from
 * any thread, then posts close_endpoint() to the endpoint's executor, the only place the listener,
 * the active connections and endpoint_closed are touched.
 */
#include "core/pairing/pairing_quic_host.h"

#include <arpa/inet.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>

#include <asio/post.hpp>
#include <cstring>

#include "core/pairing/labels.h"
#include "core/pairing/pairing_host_state.h"
#include "core/transport/bind_address.h"
#include "core/transport/tls_session_setup.h"

namespace tw::pairing {
namespace {

using transport::Clock;
using transport::IoStatus;

}  // namespace

transport::TlsSessionSetup server_config(
    std::shared_ptr<const security::PairingHostTlsConfig> tls) {
  // The raw pointer stays usable because setup.owner keeps the shared config alive for as long as
  // the setup, and so its configure callback, exists.
  const security::PairingHostTlsConfig* raw = tls.get();
  transport::TlsSessionSetup setup;
  setup.owner = std::move(tls);
  // With no config, the setup has no configure callback at all.
  if (raw == nullptr) return setup;
  setup.configure = [raw](gnutls_session_t session) {
    const int rv = raw->configure_server_session(session);
    // A non-zero code from the pairing configuration is returned as is; only when that step
    // succeeds is the single application protocol enforced.
    return rv != 0 ? rv
                   : transport::require_application_protocol(session, kPairingApplicationProtocol);
  };
  return setup;
}

transport::ConnectionOptions pairing_transport(const PairingTimings& timings) {
  transport::ConnectionOptions options;
  options.side = transport::ConnectionSide::Server;
  options.timings.idle_timeout = timings.idle_timeout;
  // The exchange uses a single bidirectional stream, and the tablet is the side that opens it.
  options.peer_bidi_streams = 1;
  // A tablet that goes quiet must not be kept alive by the host's own probes.
  options.keep_alive = false;
  return options;
}

std::expected<security::SpkiPin, PairingError> peer_spki(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  // A missing chain is refused, and so is a chain of zero certificates or of two or more.
  if (chain == nullptr || count != 1) return std::unexpected(PairingError::PeerIdentity);
  auto pin = security::SpkiPin::from_certificate_der({chain[0].data, chain[0].size});
  if (!pin) return std::unexpected(PairingError::PeerIdentity);
  return *pin;
}

std::expected<Digest32, PairingError> exporter(gnutls_session_t session) {
  Digest32 value{};
  // Keying material exported under the pairing label with no context, filling all 32 bytes of the
  // digest.
  const int rv = gnutls_prf_rfc5705(session, kExporterLabel.size(), kExporterLabel.data(), 0,
                                    nullptr, value.size(), reinterpret_cast<char*>(value.data()));
  if (rv != 0) return std::unexpected(PairingError::Exporter);
  return value;
}

void PairingQuicHost::State::close_endpoint() {
  // Both cancel and the destructor can reach here; only the first call closes anything.
  if (endpoint_closed) return;
  endpoint_closed = true;
  listener->close(kPairingCloseCancelled);
  for (auto& conn : active) conn->close(kPairingCloseCancelled);
  // Connections still alive hold the socket until they are gone.
  listener->endpoint()->set_incoming_handler({});
}

std::expected<PairingQuicHost, PairingError> PairingQuicHost::bind(
    asio::io_context& io, const sockaddr_storage& address,
    std::shared_ptr<const security::PairingHostTlsConfig> tls,
    const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
    std::shared_ptr<SharedTrustStore> trust_store, const PairingTimings& timings) {
  // This overload checks the address against the system's own interface list.
  return bind(io, address, std::move(tls), host_device_id, std::move(grant), std::move(trust_store),
              transport::SystemInterfaceInventory{}, timings);
}

std::expected<PairingQuicHost, PairingError> PairingQuicHost::bind(
    asio::io_context& io, const sockaddr_storage& address,
    std::shared_ptr<const security::PairingHostTlsConfig> tls,
    const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
    std::shared_ptr<SharedTrustStore> trust_store,
    const transport::LocalInterfaceInventory& inventory, const PairingTimings& timings) {
  if (!transport::validate_bind_address(address, inventory)) {
    return std::unexpected(PairingError::InvalidBindAddress);
  }
  return from_config(io, address, std::move(tls), host_device_id, std::move(grant),
                     std::move(trust_store), timings);
}

std::expected<PairingQuicHost, PairingError> PairingQuicHost::from_config(
    asio::io_context& io, const sockaddr_storage& address,
    std::shared_ptr<const security::PairingHostTlsConfig> tls,
    const security::DeviceId& host_device_id, std::shared_ptr<PairingGrantState> grant,
    std::shared_ptr<SharedTrustStore> trust_store, const PairingTimings& timings) {
  // The thread check matters because the endpoint and listener created here are driven only from
  // that thread afterwards.
  if (!tls || !grant || !trust_store || !io.get_executor().running_in_this_thread()) {
    return std::unexpected(PairingError::EndpointSetupFailed);
  }
  transport::TlsSessionSetup setup = server_config(std::move(tls));
  // Probing the TLS setup before the socket opens lets a broken configuration fail without binding
  // the address.
  if (transport::probe_tls_setup(setup) != 0)
    return std::unexpected(PairingError::EndpointSetupFailed);
  const auto local = transport::to_udp_endpoint(address);
  // An address that cannot become a UDP endpoint counts as a bad address, not as a setup failure.
  if (!local) return std::unexpected(PairingError::InvalidBindAddress);
  auto endpoint = transport::UdpEndpoint::open(io, *local);
  if (!endpoint) return std::unexpected(PairingError::EndpointSetupFailed);

  transport::ListenerSettings settings;
  settings.tls = std::move(setup);
  settings.connection = pairing_transport(timings);
  settings.handshake = timings.handshake;
  settings.failure_code = kPairingCloseFailure;
  auto listener = transport::QuicListener::listen(*endpoint, std::move(settings));
  return PairingQuicHost(std::make_shared<State>(
      std::move(listener), host_device_id, std::move(grant), std::move(trust_store), timings));
}

PairingQuicHost::~PairingQuicHost() {
  // A moved-from host has no state and closes nothing.
  if (state_) state_->close_endpoint();
}

std::expected<sockaddr_storage, PairingError> PairingQuicHost::local_addr() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Reads the bound address back from the socket, so the port reported is the one actually in use;
  // a moved-from host reports a setup failure.
  if (!state_ || ::getsockname(state_->listener->endpoint()->native_handle(),
                               reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(PairingError::EndpointSetupFailed);
  }
  return address;
}

void PairingQuicHost::cancel() {
  if (state_) cancel_state(state_);
}

std::function<void()> PairingQuicHost::canceller() const {
  // The weak pointer keeps the callback from extending the state's life; once the host and every
  // running accept have let go of the state, the callback does nothing.
  return [weak = std::weak_ptr<State>(state_)] {
    if (const auto state = weak.lock()) cancel_state(state);
  };
}

void PairingQuicHost::cancel_state(const std::shared_ptr<State>& state) {
  {
    // The flag is set under its mutex before the post, so store_device, which checks it first,
    // refuses to store even before close_endpoint has run. The posted lambda holds a shared_ptr,
    // so the state outlives the post.
    std::lock_guard lock(state->cancel_mutex);
    state->cancel_requested = true;
  }
  // The endpoint belongs to the runtime's thread.
  asio::post(state->listener->endpoint()->executor(), [state] { state->close_endpoint(); });
}

asio::awaitable<std::expected<TrustRecord, PairingError>> PairingQuicHost::accept_and_pair() {
  // A local copy keeps State alive for the whole coroutine, even if the host is moved or destroyed
  // in the meantime.
  const std::shared_ptr<State> state = state_;
  if (!state || state->cancelled()) co_return std::unexpected(PairingError::Cancelled);
  for (;;) {
    // Checked on every pass, because close_endpoint may have run while the previous attempt was in
    // progress.
    if (state->endpoint_closed) co_return std::unexpected(PairingError::Cancelled);
    // Only attempts whose handshake completed come out; the others were dropped as they
    // failed, so a stray packet never uses up the session's one real attempt.
    auto next = co_await state->listener->next();
    // An empty result means the listener was closed.
    if (!next) co_return std::unexpected(PairingError::Cancelled);
    const std::shared_ptr<transport::QuicConnection> conn = std::move(*next);
    // Listed in active so that close_endpoint can close it with code 2 while the exchange runs.
    state->active.push_back(conn);
    auto opened = co_await state->open_exchange(conn);
    std::optional<std::expected<TrustRecord, PairingError>> result;
    // A nullopt from open_exchange leaves result empty, so the connection is closed with code 1
    // and the loop waits for another; an error from it ends the call the same way a failed
    // exchange does.
    if (opened && !*opened) result = std::unexpected(opened->error());
    if (opened && *opened) result = co_await state->pair_connection(**opened);
    // A connection already closed by cancel keeps its code 2.
    conn->close(result && *result ? kPairingCloseSuccess : kPairingCloseFailure);
    // Removed on every path, so a later close_endpoint skips connections this loop has finished
    // with.
    std::erase(state->active, conn);
    if (result) co_return std::move(*result);
  }
}

}  // namespace tw::pairing
