/*
 * Turns a backend status into one German sentence that ends with its number, for example
 * itemNotFound gives "Der Eintrag fehlt (Status -1)." The sentence names no item; a backend that
 * knows its item can override describeFailure to add it.
 */
#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::host {

std::string describeKeychainStatus(KeychainStatus status) {
  const std::string code = " (Status " + std::to_string(statusCode(status)) + ")";
  switch (status) {
    case KeychainStatus::itemNotFound:
      return "Der Eintrag fehlt" + code + ".";
    case KeychainStatus::duplicateItem:
      return "Der Eintrag wurde gleichzeitig an anderer Stelle angelegt" + code + ".";
    case KeychainStatus::timedOut:
      return "Der Speicher hat nicht rechtzeitig geantwortet oder ist gesperrt" + code + ".";
    case KeychainStatus::unavailable:
      return "Der Speicher ist nicht erreichbar" + code + ".";
    case KeychainStatus::ioFailure:
      return "Der Eintrag konnte nicht gelesen oder geschrieben werden" + code + ".";
    case KeychainStatus::insecureItem:
      return "Der Eintrag ist für andere zugänglich oder gehört nicht diesem Benutzer" + code + ".";
    case KeychainStatus::malformedItem:
      return "Der Eintrag ist beschädigt" + code + ".";
    case KeychainStatus::randomFailure:
      return "Die Zufallsquelle des Systems ist ausgefallen" + code + ".";
  }
  // Reached only by a value outside the eight named statuses, such as one cast from an unknown
  // integer; the suffix still carries that number.
  return "Der Speicher meldet einen unbekannten Fehler" + code + ".";
}

}  // namespace tw::host
