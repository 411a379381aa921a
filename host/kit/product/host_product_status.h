// The host's readiness, condensed into one status for the tray.
#pragma once

#include <string>
#include <variant>

namespace tw::host {

struct HostProductStatus {
  // The host cannot operate; message says why (German, shown to the user).
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // A permission is missing.
  struct SetupRequired {
    friend bool operator==(const SetupRequired&, const SetupRequired&) = default;
  };
  // Pairing can start.
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // A pairing session started by the product model is active.
  struct Pairing {
    friend bool operator==(const Pairing&, const Pairing&) = default;
  };
  // Declared for a connected tablet; no operation of the product model sets it.
  struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
  };

  std::variant<SetupRequired, Failed, Ready, Pairing, Connected> value;

  [[nodiscard]] static HostProductStatus failed(std::string message) {
    return {Failed{std::move(message)}};
  }
  [[nodiscard]] static HostProductStatus setupRequired() { return {SetupRequired{}}; }
  [[nodiscard]] static HostProductStatus ready() { return {Ready{}}; }
  [[nodiscard]] static HostProductStatus pairing() { return {Pairing{}}; }
  [[nodiscard]] static HostProductStatus connected() { return {Connected{}}; }

  [[nodiscard]] bool isFailed() const { return std::holds_alternative<Failed>(value); }
  [[nodiscard]] bool isSetupRequired() const {
    return std::holds_alternative<SetupRequired>(value);
  }
  [[nodiscard]] bool isReady() const { return std::holds_alternative<Ready>(value); }
  [[nodiscard]] bool isPairing() const { return std::holds_alternative<Pairing>(value); }
  [[nodiscard]] bool isConnected() const { return std::holds_alternative<Connected>(value); }
  // The message of failed, empty for every other status.
  [[nodiscard]] std::string failureMessage() const {
    const Failed* failure = std::get_if<Failed>(&value);
    return failure != nullptr ? failure->message : std::string();
  }

  friend bool operator==(const HostProductStatus&, const HostProductStatus&) = default;
};

// The two messages of failed.
inline constexpr const char* kIdentityFailureMessage =
    "Geräteidentität konnte nicht sicher gespeichert werden.";
inline constexpr const char* kPairingCoreUnavailableMessage =
    "Der sichere Pairing-Core ist in diesem Build nicht verfügbar.";

}  // namespace tw::host
