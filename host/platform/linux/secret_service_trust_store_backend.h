// Secret items in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "host/kit/stores/trust_store_data_backend.h"

namespace tw::platform::linux_ {

inline constexpr std::chrono::milliseconds kDefaultSecretServiceWatchdog{5000};

// One item of the schema "com.morvik.tellwind.Secret" per service and account (the two
// attributes), its value the blob as standard Base64 text: libsecret hands binary secrets
// back as text. Every call runs under a watchdog that cancels it after `watchdog`, because
// a locked keyring with a display may wait for a password prompt forever: a call still
// running then is cancelled (and abandoned if cancelling does not end it within 250 ms)
// and fails with timedOut. A locked item found but not unlocked also fails with timedOut,
// never reads as absent. Safe from any thread; each call returns within about its watchdog.
class SecretServiceTrustStoreBackend final : public host::TrustStoreDataBackend {
 public:
  // `lockDirectory` holds the advisory lock file that makes add() atomic across processes.
  SecretServiceTrustStoreBackend(
      std::string service, std::string account, std::filesystem::path lockDirectory,
      std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog);

  std::expected<std::optional<host::SecretBlob>, host::KeychainStatus> read() override;
  std::expected<void, host::KeychainStatus> replace(std::span<const std::uint8_t> blob) override;
  std::expected<void, host::KeychainStatus> add(std::span<const std::uint8_t> blob) override;

  // Whether a Secret Service answers on the session bus within the watchdog: a look-up of
  // an item nobody stores, which needs no unlocking and shows no prompt.
  [[nodiscard]] static std::expected<void, host::KeychainStatus> probe(
      std::chrono::milliseconds watchdog = kDefaultSecretServiceWatchdog);

 private:
  std::string service_;
  std::string account_;
  std::filesystem::path lockDirectory_;
  std::chrono::milliseconds watchdog_;
};

}  // namespace tw::platform::linux_
