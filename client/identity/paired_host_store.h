// The hosts this viewer has paired with, each with the pin of its TLS key, kept in a small JSON
// file beside the identity ("paired-hosts.json", 0600).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/identity/viewer_identity.h"

namespace tw::client {

struct PairedHost {
  std::string hostId;   // the host's device id, 64 lowercase hexadecimal digits
  std::string name;     // shown in the host list
  std::string address;  // where the pairing code said the host listens
  std::uint16_t port = 0;
  std::string tlsPin;  // the host's SPKI pin, 64 lowercase hexadecimal digits
  friend bool operator==(const PairedHost&, const PairedHost&) = default;
};

// "Tellwind-" and the first 12 digits of the host id: the name the host announces itself by.
[[nodiscard]] std::string defaultHostName(const std::string& hostId);

// Not thread-safe: one owner at a time (the viewer's main thread).
class PairedHostStore {
 public:
  explicit PairedHostStore(std::filesystem::path directory);

  // No file yet: an empty list. A file that does not read is `corrupt` and stays as it is.
  [[nodiscard]] std::expected<std::vector<PairedHost>, IdentityStoreFailure> load() const;
  // Adds the host, or replaces the entry with the same host id. Refuses an invalid entry
  // (`corrupt`) and never writes over a file it cannot read.
  [[nodiscard]] std::expected<void, IdentityStoreFailure> remember(const PairedHost& host);
  // Removing an unknown host is not an error.
  [[nodiscard]] std::expected<void, IdentityStoreFailure> forget(const std::string& hostId);

  [[nodiscard]] std::filesystem::path file() const { return directory_ / "paired-hosts.json"; }

 private:
  std::filesystem::path directory_;
};

// Empty when the entry is well formed, else what is wrong with it.
[[nodiscard]] std::optional<std::string> pairedHostProblem(const PairedHost& host);

}  // namespace tw::client
