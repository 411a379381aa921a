// Pairing from the viewer: read the pairing code, run the exchange with the viewer's identity,
// and remember the host with its pin. No Qt; the dialog runs it on a worker thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "client/identity/paired_host_store.h"
#include "client/identity/viewer_identity.h"

namespace tw::client {

// The host a pairing code names (with its pin), or nullopt when the text is not a valid code.
// Surrounding white space is ignored, as a pasted code often carries some.
[[nodiscard]] std::optional<PairedHost> hostOfPairingCode(const std::string& text);

// Blocks until the host completed the pairing or it failed; the error is a German sentence
// for the user. The host is remembered only after the host confirmed.
using PairingFunction = std::function<std::expected<PairedHost, std::string>(const std::string&)>;

[[nodiscard]] std::expected<PairedHost, std::string> pairAndRemember(
    const std::string& pairingCode, const ViewerIdentity& identity, PairedHostStore& store,
    const std::string& localAddress = {});

}  // namespace tw::client
