// Domain-separation labels shared by the host and the tablet.
#pragma once

#include <string_view>

namespace tw::pairing {

// Prefix of the transcript a tablet signs to prove its identity key (25 bytes).
inline constexpr std::string_view kTranscriptLabel = "tellwind-pairing-proof-v1";
// TLS exporter label binding the proof to the TLS session (28 bytes, empty context).
inline constexpr std::string_view kExporterLabel = "EXPORTER-tellwind-pairing-v1";
// Prefix of the message that authorizes a new TLS key of a trusted device (29 bytes).
inline constexpr std::string_view kSpkiRotationLabel = "tellwind-tls-spki-rotation-v1";

static_assert(kTranscriptLabel.size() == 25);
static_assert(kExporterLabel.size() == 28);
static_assert(kSpkiRotationLabel.size() == 29);

}  // namespace tw::pairing
