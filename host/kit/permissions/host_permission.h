// The two permissions the host needs and what is known about each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::host {

enum class HostPermission : std::uint8_t { screenRecording, accessibility };

inline constexpr HostPermission kAllHostPermissions[] = {HostPermission::screenRecording,
                                                         HostPermission::accessibility};

// "screenRecording" or "accessibility".
[[nodiscard]] std::string_view rawValue(HostPermission permission);
// Exactly the raw values; anything else is nullopt.
[[nodiscard]] std::optional<HostPermission> hostPermission(std::string_view raw);
// The name the log lines use: "Bildschirmaufnahme" or "Bedienungshilfen".
[[nodiscard]] std::string_view logName(HostPermission permission);

enum class NativePermissionStatus : std::uint8_t { granted, notGranted };

struct HostPermissionState {
  NativePermissionStatus nativeStatus = NativePermissionStatus::notGranted;
  // The host asked for it at some time, in this run or an earlier one.
  bool requestInitiated = false;

  [[nodiscard]] bool isGranted() const { return nativeStatus == NativePermissionStatus::granted; }
  // Asked for and not in effect: the host must be restarted and the permission checked again.
  [[nodiscard]] bool restartRequired() const {
    return requestInitiated && nativeStatus == NativePermissionStatus::notGranted;
  }

  friend bool operator==(const HostPermissionState&, const HostPermissionState&) = default;
};

struct HostPermissionReport {
  HostPermissionState screenRecording;
  HostPermissionState accessibility;

  [[nodiscard]] const HostPermissionState& state(HostPermission permission) const {
    return permission == HostPermission::screenRecording ? screenRecording : accessibility;
  }
  friend bool operator==(const HostPermissionReport&, const HostPermissionReport&) = default;
};

}  // namespace tw::host
