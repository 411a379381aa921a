// The live host's configuration document and its acceptance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/protocol/message.h"
#include "core/security/tls_config.h"

namespace tw::bridge {

inline constexpr std::size_t kMaxConfigDocumentBytes = 131'072;

// Everything the worker needs from an accepted configuration.
struct LiveHostConfig {
  std::string local_bind;  // checked against the machine's interfaces when the host binds
  protocol::VideoCodec codec = protocol::VideoCodec::H264;
  std::shared_ptr<const security::HostTlsConfig> tls;
  std::optional<std::string> host_version;
  std::optional<std::string> host_build;
};

// The first rule a configuration broke, in the order they are checked.
enum class ConfigRejection : std::uint8_t {
  TooLarge,
  Malformed,        // JSON, member set or member types
  InvalidHostInfo,  // host_version / host_build
  InvalidEncoding,  // certificate or key is not canonical Base64
  InvalidPins,      // single-client mode: pins missing, malformed or equal
  ClientPinWithTrustedClients,
  InvalidTrustedClient,
  TlsSetup,  // the TLS server configuration could not be built
  InvalidCodec,
};

[[nodiscard]] std::expected<LiveHostConfig, ConfigRejection> accept_configuration(
    std::span<const std::uint8_t> document);

}  // namespace tw::bridge
