// Setting a client window's size through the window manager and reading back what took
// effect.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/kit/input/input_clock.h"
#include "host/kit/input/native_window_size_changing.h"
#include "host/platform/x11/common/x11_connection.h"

namespace tw::platform::x11 {

// The bound target is the client window together with its root position when it was first
// changed. Every change asks the window manager (_NET_MOVERESIZE_WINDOW, static gravity)
// for the size at that recorded position, so the window keeps its place while it is
// streamed and a restore puts it back exactly where it was, even where the window manager
// moved it to keep it on screen. The size that took effect is read back after the window
// manager configured the window; windows with size increments (terminals) snap to their
// cells, and the answer says so.
//
// Keeps one X connection of its own; every call runs under its lock.
class X11WindowSizeChanger final : public host::NativeWindowSizeChanging {
 public:
  // Longest wait for the window manager to configure the window, and the quiet time after
  // the last configuration before the size is read.
  static constexpr std::chrono::milliseconds kConfigureWait{300};
  static constexpr std::chrono::milliseconds kConfigureSettle{20};

  explicit X11WindowSizeChanger(std::shared_ptr<host::InputClock> clock = host::steadyInputClock(),
                                std::string displayName = {});

  [[nodiscard]] std::expected<host::WindowSize, host::WindowResizeError> setBoundWindowSize(
      host::WindowSize size, const host::CaptureWindowReference& window) override;
  void forgetBoundTarget() override;

 private:
  struct BoundTarget {
    host::NativeWindowIdentity identity;
    std::int32_t rootX = 0;
    std::int32_t rootY = 0;
  };

  X11Connection* connection();
  // Drains the connection's events until the client saw a configuration and then none for
  // kConfigureSettle, or until kConfigureWait passed.
  void awaitConfiguration(xcb_window_t client);

  std::shared_ptr<host::InputClock> clock_;
  std::string displayName_;
  std::mutex mutex_;
  std::shared_ptr<X11Connection> connection_;
  std::optional<BoundTarget> bound_;
};

}  // namespace tw::platform::x11
