// A listed X11 window: the client window (identity, capture, size) and its window manager
// frame (stacking only), with the binding discovery attached to it.
#pragma once

#include <xcb/xcb.h>

#include <memory>

#include "host/kit/capture/window_reference.h"

namespace tw::platform::x11 {

class X11WindowReference final : public host::CaptureWindowReference {
 public:
  X11WindowReference(host::CaptureWindowProperties properties, xcb_window_t frame,
                     std::shared_ptr<const host::WindowBinding> binding = nullptr)
      : CaptureWindowReference(std::move(properties)),
        frame_(frame),
        binding_(std::move(binding)) {}

  [[nodiscard]] xcb_window_t clientWindow() const { return identity().windowID; }
  [[nodiscard]] xcb_window_t frameWindow() const { return frame_; }

  [[nodiscard]] bool acceptsBinding() const override { return true; }
  [[nodiscard]] std::shared_ptr<const host::WindowBinding> binding() const override {
    return binding_;
  }
  [[nodiscard]] std::shared_ptr<const host::CaptureWindowReference> withBinding(
      std::shared_ptr<const host::WindowBinding> binding) const override {
    return std::make_shared<X11WindowReference>(properties(), frame_, std::move(binding));
  }

 private:
  xcb_window_t frame_;
  std::shared_ptr<const host::WindowBinding> binding_;
};

}  // namespace tw::platform::x11
