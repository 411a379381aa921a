// The windows that discovery lists and capture, input and resize act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw::host {

// One window of one process. On X11: windowID is the client window (never the window
// manager's frame), bundleIdentifier the WM_CLASS class.
struct NativeWindowIdentity {
  std::uint32_t windowID = 0;
  std::int32_t processID = 0;  // 0 when the window has no owning process
  std::string bundleIdentifier;
  friend bool operator==(const NativeWindowIdentity&, const NativeWindowIdentity&) = default;
};

struct NativeWindowIdentityHash {
  [[nodiscard]] std::size_t operator()(const NativeWindowIdentity& identity) const noexcept;
};

// The tie between a listed window and the platform's handle on it, made once per
// snapshot so that input and resize later act on the very window that was listed.
class WindowBinding {
 public:
  virtual ~WindowBinding() = default;
  [[nodiscard]] virtual const NativeWindowIdentity& identity() const = 0;
  // True only while the bound window still is the window of `identity` and usable
  // (on X11: same window, pid and class, still managed, not minimised).
  [[nodiscard]] virtual bool isValid(const NativeWindowIdentity& identity) const = 0;
};

struct CaptureWindowProperties {
  NativeWindowIdentity identity;
  std::string applicationName;
  std::string windowTitle;
  double width = 0;
  double height = 0;
  double originX = 0;
  double originY = 0;
  bool isOnScreen = false;
  std::int64_t windowLayer = 0;
  bool isRegularApplication = true;
  double alpha = 1.0;
};

// A window as the source delivers it and resolve returns it; shared by reference and
// immutable. A platform derives from it to carry its own handles and a binding.
class CaptureWindowReference {
 public:
  explicit CaptureWindowReference(CaptureWindowProperties properties)
      : properties_(std::move(properties)) {}
  virtual ~CaptureWindowReference() = default;

  [[nodiscard]] const CaptureWindowProperties& properties() const { return properties_; }
  [[nodiscard]] const NativeWindowIdentity& identity() const { return properties_.identity; }
  [[nodiscard]] const std::string& applicationName() const { return properties_.applicationName; }
  [[nodiscard]] const std::string& windowTitle() const { return properties_.windowTitle; }
  [[nodiscard]] double width() const { return properties_.width; }
  [[nodiscard]] double height() const { return properties_.height; }
  [[nodiscard]] double originX() const { return properties_.originX; }
  [[nodiscard]] double originY() const { return properties_.originY; }
  [[nodiscard]] bool isOnScreen() const { return properties_.isOnScreen; }
  [[nodiscard]] std::int64_t windowLayer() const { return properties_.windowLayer; }
  [[nodiscard]] bool isRegularApplication() const { return properties_.isRegularApplication; }
  [[nodiscard]] double alpha() const { return properties_.alpha; }

  // Whether this kind of reference takes part in window binding (the platform's own
  // references do; plain ones do not).
  [[nodiscard]] virtual bool acceptsBinding() const { return false; }
  // The binding it carries; null when none.
  [[nodiscard]] virtual std::shared_ptr<const WindowBinding> binding() const { return nullptr; }
  // The same window carrying `binding`; only called when acceptsBinding() is true.
  [[nodiscard]] virtual std::shared_ptr<const CaptureWindowReference> withBinding(
      std::shared_ptr<const WindowBinding> binding) const;

 private:
  CaptureWindowProperties properties_;
};

using CaptureWindowReferenceRef = std::shared_ptr<const CaptureWindowReference>;

}  // namespace tw::host
