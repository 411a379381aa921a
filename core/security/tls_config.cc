/*
 * Builds the shared, immutable server configurations. Each builder first checks the host
 * certificate against a pin for the Host role at the current wall-clock second. Only then does it
 * create credentials with its client verifier and wrap them, with the host pin, in a const object
 * that is made through detail::BuilderKey. The live builders pin either one client or the set of
 * trusted device records. The pairing builder takes the host pin from the certificate itself and
 * uses an UnpinnedPairingClientVerifier.
 */
#include "core/security/tls_config.h"

#include "core/security/certificate_check.h"
#include "core/security/unix_time.h"

namespace tw::security {
namespace {

using protocol::EndpointRole;

// Shared by both live builders. A credential failure, such as a key that does not match, comes
// back as the error that create reported.
std::expected<std::shared_ptr<const HostTlsConfig>, TlsSetupError> build_host_config(
    std::span<const std::uint8_t> certificate_der, std::span<const std::uint8_t> private_key_der,
    const SpkiPin& host_pin, ClientVerifier verifier) {
  auto credentials =
      ServerTlsCredentials::create(certificate_der, private_key_der, std::move(verifier));
  if (!credentials) return std::unexpected(credentials.error());
  return std::make_shared<const HostTlsConfig>(detail::BuilderKey{}, std::move(*credentials),
                                               host_pin);
}

}  // namespace

std::expected<std::shared_ptr<const HostTlsConfig>, TlsSetupError> host_tls_config(
    std::span<const std::uint8_t> host_certificate_der,
    std::span<const std::uint8_t> host_private_key_der, const SpkiPin& host_pin,
    const SpkiPin& client_pin) {
  // The check runs before any credentials are made, because ServerTlsCredentials::create requires
  // a certificate that has already passed check_certificate.
  const auto checked =
      check_certificate(host_certificate_der, host_pin, EndpointRole::Host, current_unix_seconds());
  if (!checked) return std::unexpected(checked.error());
  return build_host_config(host_certificate_der, host_private_key_der, host_pin,
                           PinnedVerifier{EndpointRole::Client, client_pin});
}

std::expected<std::shared_ptr<const HostTlsConfig>, TlsSetupError>
host_tls_config_with_trusted_clients(std::span<const std::uint8_t> host_certificate_der,
                                     std::span<const std::uint8_t> host_private_key_der,
                                     const SpkiPin& host_pin,
                                     std::span<const TrustedDevice> trusted_devices) {
  const auto checked =
      check_certificate(host_certificate_der, host_pin, EndpointRole::Host, current_unix_seconds());
  if (!checked) return std::unexpected(checked.error());

  // First pass: collects the pins of usable client records. One bad stored pin fails the whole
  // build rather than being skipped, so a damaged trust store cannot quietly shrink to fewer
  // clients.
  TrustedClientVerifier verifier;
  for (const TrustedDevice& device : trusted_devices) {
    if (device.role != EndpointRole::Client || device.revoked) continue;
    const auto pin = SpkiPin::from_bytes(device.tls_spki_sha256);
    if (!pin) return std::unexpected(TlsSetupError::InvalidPin);
    verifier.pins.insert(*pin);
  }
  // A revoked key stays revoked: another entry carrying the same pin does not bring it back.
  for (const TrustedDevice& device : trusted_devices) {
    // This pass also covers host-role records. A revoked record whose bytes are not a valid pin is
    // ignored here rather than failing the build. For example, client records A and B both carry
    // pin P and B is revoked, so P is erased whichever record comes first.
    if (!device.revoked) continue;
    if (const auto pin = SpkiPin::from_bytes(device.tls_spki_sha256)) verifier.pins.erase(*pin);
  }
  return build_host_config(host_certificate_der, host_private_key_der, host_pin,
                           std::move(verifier));
}

std::expected<std::shared_ptr<const PairingHostTlsConfig>, TlsSetupError> pairing_host_tls_config(
    std::span<const std::uint8_t> host_certificate_der,
    std::span<const std::uint8_t> host_private_key_der) {
  // A certificate that cannot be parsed fails here with InvalidCertificate. Otherwise the pin
  // comparison inside check_certificate passes by construction, and only the time and role checks
  // can refuse the certificate.
  const auto own_pin = SpkiPin::from_certificate_der(host_certificate_der);
  if (!own_pin) return std::unexpected(own_pin.error());
  const auto checked =
      check_certificate(host_certificate_der, *own_pin, EndpointRole::Host, current_unix_seconds());
  if (!checked) return std::unexpected(checked.error());

  auto credentials = ServerTlsCredentials::create(host_certificate_der, host_private_key_der,
                                                  UnpinnedPairingClientVerifier{});
  if (!credentials) return std::unexpected(credentials.error());
  // The derived pin becomes the host pin that the configuration reports.
  return std::make_shared<const PairingHostTlsConfig>(detail::BuilderKey{}, std::move(*credentials),
                                                      *own_pin);
}

}  // namespace tw::security
