/*
 * Turns a pasted pairing code into a remembered host in two steps. hostOfPairingCode decodes the
 * trimmed text and builds the PairedHost that would be stored. pairAndRemember decodes the same
 * text again for the full payload, runs the pairing coroutine on its own io_context and blocks the
 * calling thread until that context has no work left. It then maps the stage the exchange reached
 * to a German sentence, and writes the host to the store only when the stage is Completed.
 */
#include "client/viewer/viewer_pairing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "client/net/pairing_exchange.h"
#include "core/pairing/pairing_records.h"

namespace tw::client {
namespace {

// Strips spaces, tabs, CR and LF from both ends, and returns an empty string when the text is
// empty or holds nothing else; for example "  ab\n" gives first 2 and last 3, so substr(2, 2) is
// "ab".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<PairedHost> hostOfPairingCode(const std::string& text) {
  const auto payload = pairing::decode_qr(trimmed(text));
  if (!payload) return std::nullopt;
  // The hex form of the device id serves both as the stored id and as the input for the default
  // display name.
  const std::string hostId = hexOf(payload->host_device_id);
  PairedHost host{hostId, defaultHostName(hostId), payload->host, payload->port,
                  hexOf(payload->host_tls_spki_sha256)};
  // A host that pairedHostProblem flags is treated the same as text that is not a code at all.
  if (pairedHostProblem(host)) return std::nullopt;
  return host;
}

std::expected<PairedHost, std::string> pairAndRemember(const std::string& pairingCode,
                                                       const ViewerIdentity& identity,
                                                       PairedHostStore& store,
                                                       const std::string& localAddress) {
  // The payload is decoded again because the exchange needs all of it, while hostOfPairingCode
  // yields only the PairedHost; both must succeed, or one message covers both failures.
  const auto payload = pairing::decode_qr(trimmed(pairingCode));
  const auto host = hostOfPairingCode(pairingCode);
  if (!payload || !host) return std::unexpected(std::string("Der Pairing-Code ist ungültig."));

  PairingIdentity pairingIdentity;
  pairingIdentity.identityPublicKey = identity.identityPublicKey;
  // The lambda holds identity by reference, and the exchange that calls it runs only inside
  // io.run() below.
  pairingIdentity.sign = [&identity](std::span<const std::uint8_t> message) {
    return signWithIdentityKey(identity, message);
  };
  pairingIdentity.tls.certificateDer = identity.certificateDer;
  pairingIdentity.tls.privateKeyDer = identity.tlsKeyPkcs8;
  PairingOptions options;
  options.localAddress = localAddress;

  // The io_context is local to this call, so run() returns once the spawned coroutine has finished
  // and nothing else is queued on it.
  asio::io_context io;
  std::optional<PairingResult> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        PairingResult finished = co_await pairWithHost(io, *payload, pairingIdentity, options);
        result = std::move(finished);
      },
      asio::detached);
  io.run();

  // If the coroutine ended without storing a result, result stays empty and the failure is
  // reported as NotConnected.
  if (!result || result->stage != PairingResult::Stage::Completed) {
    const auto stage = result ? result->stage : PairingResult::Stage::NotConnected;
    switch (stage) {
      case PairingResult::Stage::NotConnected:
        return std::unexpected(
            std::string("Der Host ist nicht erreichbar oder der Code ist "
                        "abgelaufen."));
      // Reaching Connected or ChallengeReceived means the host answered but stopped before
      // completing, which is reported as a refusal; any later incomplete stage is reported as not
      // confirmed.
      case PairingResult::Stage::Connected:
      case PairingResult::Stage::ChallengeReceived:
        return std::unexpected(std::string("Der Host hat die Kopplung abgelehnt."));
      default:
        return std::unexpected(std::string("Der Host hat die Kopplung nicht bestätigt."));
    }
  }
  // The store is written only after a completed exchange, so a failed pairing never leaves a host
  // behind; a store error is reported with its message added.
  if (auto remembered = store.remember(*host); !remembered) {
    return std::unexpected("Der Host konnte nicht gespeichert werden: " +
                           remembered.error().message());
  }
  return *host;
}

}  // namespace tw::client
