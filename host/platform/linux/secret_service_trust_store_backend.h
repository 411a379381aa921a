// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::platform::linux_ {

inline constexpr std::chrono::milliseconds kDefaultSecretServiceWatchdog{5000};
inline constexpr std::chrono::milliseconds kDefaultSecretServicePromptLimit{120000};

// How long a call may take: `answer` for the daemon to answer; once the keyring shows a
// prompt (unlocking, the password of a new keyring), `prompt` from then on, for the person
// to answer it.
struct SecretServiceLimits {
  std::chrono::milliseconds answer = kDefaultSecretServiceWatchdog;
  std::chrono::milliseconds prompt = kDefaultSecretServicePromptLimit;
};

// One item of the schema "com.morvik.tellwind.Secret" per service and account (the two
// attributes), its value the blob as standard Base64 text: libsecret hands binary secrets
// back as text; a value that is not Base64 fails with malformedItem. Every call runs under
// a watchdog that cancels it after `watchdog` when the daemon does not answer, or after
// `promptLimit` from the moment the keyring shows a prompt (libsecret's prompt hooks tell),
// because a prompt nobody answers waits forever: a call still running then is cancelled
// (and abandoned if cancelling does not end it within 250 ms) and fails with timedOut. A
// locked item found but not unlocked also fails with timedOut, never reads as absent. Safe
// from any thread.
class SecretServiceTrustStoreBackend final : public host::TrustStoreDataBackend {
 public:
  // `lockDirectory` holds the advisory lock file that makes add() atomic across processes.
  SecretServiceTrustStoreBackend(
      std::string service, std::string account, std::filesystem::path lockDirectory,
      std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog,
      std::chrono::milliseconds promptLimit = kDefaultSecretServicePromptLimit);

  std::expected<std::optional<host::SecretBlob>, host::KeychainStatus> read() override;
  std::expected<void, host::KeychainStatus> replace(std::span<const std::uint8_t> blob) override;
  std::expected<void, host::KeychainStatus> add(std::span<const std::uint8_t> blob) override;
  std::string describeFailure(host::KeychainStatus status) override;

  // Whether a Secret Service answers on the session bus within the watchdog: a look-up of
  // an item nobody stores, which needs no unlocking and shows no prompt.
  [[nodiscard]] static std::expected<void, host::KeychainStatus> probe(
      std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog);

  // Whether a Secret Service exists on the session bus at all: something owns its name or
  // the bus can start it. False without a session bus; timedOut when the bus does not
  // answer within `timeout`.
  [[nodiscard]] static std::expected<bool, host::KeychainStatus> exists(
      std::chrono::milliseconds timeout = kDefaultSecretServiceWatchdog);

 private:
  std::string service_;
  std::string account_;
  std::filesystem::path lockDirectory_;
  SecretServiceLimits watchdog_;
};

}  // namespace tw::platform::linux_
