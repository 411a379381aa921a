/*
 * Creates and drives one host-side pairing session. begin checks the runtime, pins the
 * certificate's key, issues a grant carrying the address's port, renders the QR text and builds
 * the TLS config. It then binds the endpoint on the runtime's thread and keeps the runtime, QR
 * text, trust store and endpoint together. accept runs one accept_and_pair on the runtime's
 * context while the calling thread waits on a condition variable. cancel forwards to the endpoint.
 * The destructor drops the endpoint on the runtime's thread. Every failure before binding is
 * reported as EndpointSetupFailed.
 */
#include "core/pairing/network_host_pairing.h"

#include <netinet/in.h>

#include <asio/co_spawn.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace tw::pairing {
namespace {

// Families other than IPv4 and IPv6 give port 0, and that value is written into the grant.
std::uint16_t port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

}  // namespace

std::expected<std::shared_ptr<NetworkHostPairing>, PairingError> NetworkHostPairing::begin(
    std::shared_ptr<PairingRuntime> runtime, const sockaddr_storage& address,
    const security::DeviceId& host_device_id, std::string host,
    std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der,
    std::chrono::seconds ttl, const PairingTimings& timings) {
  if (!runtime) return std::unexpected(PairingError::EndpointSetupFailed);
  const auto pin = security::SpkiPin::from_certificate_der(certificate_der);
  // The pin is what the grant publishes, so a certificate that cannot be parsed ends setup before
  // any grant exists.
  if (!pin) return std::unexpected(PairingError::EndpointSetupFailed);
  auto grant = PairingGrant::issue(host_device_id.bytes, std::move(host), port_of(address),
                                   pin->bytes(), ttl);
  if (!grant) return std::unexpected(PairingError::EndpointSetupFailed);
  auto qr_text = grant->qr_text();
  if (!qr_text) return std::unexpected(PairingError::EndpointSetupFailed);
  auto trust_store = std::make_shared<SharedTrustStore>();
  auto tls = security::pairing_host_tls_config(certificate_der, private_key_der);
  if (!tls) return std::unexpected(PairingError::EndpointSetupFailed);

  auto grant_state = std::make_shared<PairingGrantState>(std::move(*grant));
  // It is filled inside the lambda and read once run_sync returns, so the lambda must have run by
  // then.
  std::optional<std::expected<PairingQuicHost, PairingError>> bound;
  runtime->run_sync([&] {
    bound = PairingQuicHost::bind(runtime->context(), address, std::move(*tls), host_device_id,
                                  std::move(grant_state), trust_store, timings);
    // A fault on the runtime's thread ends the session like a cancel: a waiting accept fails
    // instead of waiting for an endpoint that may no longer receive.
    if (*bound) runtime->set_fault_handler((*bound)->canceller());
  });
  // The bind error is passed on as it is, rather than folded into EndpointSetupFailed.
  if (!*bound) return std::unexpected(bound->error());
  return std::shared_ptr<NetworkHostPairing>(new NetworkHostPairing(
      runtime, std::move(*qr_text), std::move(trust_store), std::move(**bound)));
}

NetworkHostPairing::~NetworkHostPairing() {
  // The endpoint's sockets and timers belong to the runtime's thread.
  runtime_->run_sync([this] { host_.reset(); });
}

std::expected<TrustRecord, PairingError> NetworkHostPairing::accept() {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::expected<TrustRecord, PairingError>> result;
  };
  // The outcome is shared, so the completion handler on the runtime's thread and this waiting
  // thread both hold it.
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(
      runtime_->context(),
      [this]() -> asio::awaitable<std::expected<TrustRecord, PairingError>> {
        co_return co_await host_->accept_and_pair();
      },
      [outcome](std::exception_ptr fault, std::expected<TrustRecord, PairingError> result) {
        std::lock_guard lock(outcome->mutex);
        // An exception from the coroutine is reported as a transport failure instead of escaping
        // onto the runtime's thread.
        outcome->result = fault ? std::unexpected(PairingError::Transport) : std::move(result);
        outcome->changed.notify_all();
      });
  std::unique_lock lock(outcome->mutex);
  // The predicate covers spurious wakeups and a result that was set before this thread began to
  // wait.
  outcome->changed.wait(lock, [&] { return outcome->result.has_value(); });
  return std::move(*outcome->result);
}

void NetworkHostPairing::cancel() {
  // host_ is emptied only by the destructor, so this check only guards against a call during
  // destruction.
  if (host_) host_->cancel();
}

}  // namespace tw::pairing
