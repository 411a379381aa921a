// The interfaces around window discovery: where windows come from, how they are bound,
// and how the live session reaches discovery.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/kit/capture/window_reference.h"
#include "host/kit/host_values.h"

namespace tw::host {

// Declaration order is the code of each case.
enum class WindowDiscoveryError : std::uint8_t {
  screenRecordingRequired = 0,
  enumerationFailed = 1,
  coreUpdateFailed = 2,
  windowUnavailable = 3,
  snapshotIdentifierExhausted = 4,
};

enum class WindowSourceError : std::uint8_t { connectionFailed, queryFailed };

// All windows the platform knows, in its own order. Blocking; safe from any thread.
class WindowDiscoverySourcing {
 public:
  virtual ~WindowDiscoverySourcing() = default;
  [[nodiscard]] virtual std::expected<std::vector<CaptureWindowReferenceRef>, WindowSourceError>
  currentWindows() = 0;
};

using WindowBindingMap =
    std::unordered_map<NativeWindowIdentity, std::shared_ptr<const WindowBinding>,
                       NativeWindowIdentityHash>;

// Ties listed windows to the platform's handles; an empty map when the platform may not
// (no input permission). Windows with no unique match get no binding.
class WindowBindingProviding {
 public:
  virtual ~WindowBindingProviding() = default;
  [[nodiscard]] virtual WindowBindingMap bindAvailableWindows(
      std::span<const CaptureWindowReferenceRef> windows) = 0;
};

// Blocking calls, safe from any thread.
class LiveWindowDiscovering {
 public:
  virtual ~LiveWindowDiscovering() = default;
  // A fresh snapshot; its descriptor ids replace all earlier ones.
  [[nodiscard]] virtual std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError>
  discover() = 0;
  // The live window of a descriptor id of the last installed snapshot.
  [[nodiscard]] virtual std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view descriptorID) = 0;
};

}  // namespace tw::host
