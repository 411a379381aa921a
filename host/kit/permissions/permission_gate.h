// The check every capture, input and resize service makes before work that needs a
// permission.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "host/kit/permissions/native_permission_checking.h"

namespace tw::host {

enum class PermissionGateError : std::uint8_t { screenRecordingRequired, accessibilityRequired };

// A plain value copied into each service; copies share the same stateless probes and are
// interchangeable. The work's own result, failures included, comes back unchanged inside
// the expected; the gate adds only its own refusal, and then the work never runs.
class PermissionGate {
 public:
  template <class R>
  using Result = std::expected<R, PermissionGateError>;

  PermissionGate(std::shared_ptr<const NativePermissionChecking> screenRecording,
                 std::shared_ptr<const NativePermissionChecking> accessibility)
      : screenRecording_(std::move(screenRecording)), accessibility_(std::move(accessibility)) {}

  [[nodiscard]] const NativePermissionChecking& screenRecording() const {
    return *screenRecording_;
  }
  [[nodiscard]] const NativePermissionChecking& accessibility() const { return *accessibility_; }

  template <class Work>
  auto withCaptureAuthorization(Work&& work) const -> Result<std::invoke_result_t<Work>> {
    return run(*screenRecording_, PermissionGateError::screenRecordingRequired,
               std::forward<Work>(work));
  }

  // The asynchronous form: the work starts on whatever executor it chooses and hands back
  // a future, which is awaited here after the probe said yes.
  template <class Work>
  auto withCaptureAuthorizationAsync(Work&& work) const
      -> Result<decltype(std::declval<std::invoke_result_t<Work>>().get())> {
    using Value = decltype(std::declval<std::invoke_result_t<Work>>().get());
    if (!screenRecording_->isGranted()) {
      return std::unexpected(PermissionGateError::screenRecordingRequired);
    }
    auto pending = std::forward<Work>(work)();
    if constexpr (std::is_void_v<Value>) {
      pending.get();
      return {};
    } else {
      return pending.get();
    }
  }

  template <class Work>
  auto withInputAuthorization(Work&& work) const -> Result<std::invoke_result_t<Work>> {
    return run(*accessibility_, PermissionGateError::accessibilityRequired,
               std::forward<Work>(work));
  }

 private:
  template <class Work>
  static auto run(const NativePermissionChecking& probe, PermissionGateError refusal, Work&& work)
      -> Result<std::invoke_result_t<Work>> {
    if (!probe.isGranted()) return std::unexpected(refusal);
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
      std::forward<Work>(work)();
      return {};
    } else {
      return std::forward<Work>(work)();
    }
  }

  std::shared_ptr<const NativePermissionChecking> screenRecording_;
  std::shared_ptr<const NativePermissionChecking> accessibility_;
};

}  // namespace tw::host
