// The user's settings: a small key-value store of texts and booleans that survives
// restarts (on Linux the settings file under $XDG_CONFIG_HOME/tellwind/).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::host {

// Keys other parts of the host read.
inline constexpr std::string_view kStoreBackendSetting =
    "tellwind.store.backend";  // secret_service|file|auto
inline constexpr std::string_view kEncoderBackendSetting =
    "tellwind.encoder.backend";                                               // software|vaapi|auto
inline constexpr std::string_view kLiveCodecSetting = "tellwind.live.codec";  // h264|hevc, optional
// Followed by "." and a permission's raw value; true once the host asked for it.
inline constexpr std::string_view kPermissionRequestedPrefix = "tellwind.permission.requested";

enum class HostSettingsError : std::uint8_t {
  // The stored settings do not parse; they are left as they are rather than overwritten
  // with a document that would lose the keys nobody can read now.
  unreadable,
  ioFailure,
};

// Safe to call from any thread. A read never fails: a missing key, a value of another
// type and unreadable settings all read as nullopt; problem() tells the last apart.
class HostSettings {
 public:
  virtual ~HostSettings() = default;
  [[nodiscard]] virtual std::optional<std::string> string(std::string_view key) = 0;
  [[nodiscard]] virtual std::optional<bool> boolean(std::string_view key) = 0;
  [[nodiscard]] virtual std::expected<void, HostSettingsError> setString(
      std::string_view key, std::string_view value) = 0;
  [[nodiscard]] virtual std::expected<void, HostSettingsError> setBoolean(std::string_view key,
                                                                          bool value) = 0;
  // Why the stored settings cannot be read now (they then read as empty and are never
  // overwritten), as one German sentence naming where they are; nullopt when they read
  // fine or nothing is stored yet.
  [[nodiscard]] virtual std::optional<std::string> problem() { return std::nullopt; }
};

}  // namespace tw::host
