/*
 * Turns a pairing operation error into the German text the tray shows: a core error goes to the
 * core's own describe, and a store error is mapped here kind by kind.
 */
#include "host/kit/pairing/host_pairing_core.h"

namespace tw::host {
namespace {

std::string describeStoreError(const TrustedDeviceStoreError& error) {
  using Kind = TrustedDeviceStoreError::Kind;
  switch (error.kind) {
    case Kind::keychainFailure:
      return "Der Schlüsselbund hat den Zugriff auf die gekoppelten Geräte verweigert (Status " +
             std::to_string(error.status) + ").";
    case Kind::invalidRecord:
      return "Die Angaben zum Gerät sind ungültig; der Name muss 1 bis 128 Byte lang sein und "
             "darf keine Steuerzeichen enthalten.";
    case Kind::notFound:
      return "Dieses Gerät ist nicht gekoppelt.";
    case Kind::capacityExceeded:
      return "Es sind bereits zu viele Geräte gekoppelt.";
    case Kind::corruptStore:
      return "Die gespeicherte Liste der gekoppelten Geräte ist beschädigt.";
  }
  // Reached only for a kind value outside the listed enumerators, since every listed case returns.
  return "Die gekoppelten Geräte konnten nicht gelesen oder geändert werden.";
}

}  // namespace

std::string describe(const PairingOperationError& error) {
  if (const auto* pairing = std::get_if<HostPairingCoreError>(&error)) return describe(*pairing);
  // The variant holds one of exactly two alternatives, so when it is not the core error this get
  // cannot throw.
  return describeStoreError(std::get<TrustedDeviceStoreError>(error));
}

}  // namespace tw::host
