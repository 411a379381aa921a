// The application's hold on one in-process core runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/kit/core_runtime_managing.h"
#include "host/kit/engine_bridge_error.h"
#include "host/kit/host_values.h"
#include "host/kit/window_descriptor_publishing.h"

namespace tw::host {

// Wraps one core runtime handle and turns its statuses into EngineBridgeError. Every
// operation runs entirely under one lock, so the running mirror always matches the
// last successful start or stop made through this bridge. Destruction stops the
// runtime if it runs and destroys the handle.
class EngineCoreBridge final : public CoreRuntimeManaging, public WindowDescriptorPublishing {
 public:
  using VersionFunction = std::uint32_t (*)();
  template <class T>
  using Result = std::expected<T, EngineBridgeError>;

  // Fails with unsupportedABIVersion unless the core's version function answers 1. The
  // version function is a parameter so that a mismatch can be shown without another core.
  [[nodiscard]] static Result<std::shared_ptr<EngineCoreBridge>> create(
      VersionFunction ffiVersion = nullptr);

  EngineCoreBridge(const EngineCoreBridge&) = delete;
  EngineCoreBridge& operator=(const EngineCoreBridge&) = delete;
  ~EngineCoreBridge() override;

  [[nodiscard]] bool isRunning() const override;
  [[nodiscard]] Result<void> start() override;
  // Does nothing unless this bridge started the runtime.
  [[nodiscard]] Result<void> stop() override;

  [[nodiscard]] Result<void> startSession(HostSessionID sessionID);
  [[nodiscard]] Result<void> stopSession(HostSessionID sessionID);

  [[nodiscard]] Result<void> replaceWindows(
      const std::vector<HostWindowDescriptor>& windows) override;
  [[nodiscard]] Result<std::vector<HostWindowDescriptor>> windows();

  [[nodiscard]] Result<void> submitFrame(const HostFrame& frame);
  [[nodiscard]] Result<HostFrame> lastFrame();

  [[nodiscard]] Result<void> submitInput(const HostInputEvent& event);
  // nullopt when no event is queued.
  [[nodiscard]] Result<std::optional<HostInputEvent>> takeInput();

  [[nodiscard]] Result<FrameCopyMetrics> copyMetrics();

 private:
  explicit EngineCoreBridge(std::uint64_t handle) : handle_(handle) {}
  [[nodiscard]] Result<HostWindowDescriptor> copyWindow(std::uint64_t index);

  mutable std::mutex lock_;
  std::uint64_t handle_;
  bool running_ = false;
};

}  // namespace tw::host
