/*
 * Adapts a ViewerSession to the SessionPort interface by passing each call and its arguments
 * straight through and returning the session's own result. makeLiveSession is the only way to
 * build one from outside this file, and it returns only the interface. Code that holds a
 * SessionPort therefore does not depend on ViewerSession, and any other SessionPort can be handed
 * in its place.
 */
#include "client/viewer/session_port.h"

namespace tw::client {
namespace {

class LiveSessionPort final : public SessionPort {
 public:
  // The options and callbacks are moved into the session, which lives exactly as long as this
  // port.
  LiveSessionPort(ViewerSessionOptions options, ViewerCallbacks callbacks)
      : session_(std::move(options), std::move(callbacks)) {}

  void start() override { session_.start(); }
  void stop() override { session_.stop(); }
  void refreshWindows() override { session_.refreshWindows(); }
  void selectWindow(const std::string& windowId) override { session_.selectWindow(windowId); }
  void endSession() override { session_.endSession(); }
  // An InputRefusal from the session comes back to the caller unchanged.
  std::expected<void, InputRefusal> sendPointer(std::uint16_t x, std::uint16_t y,
                                                std::optional<ViewerPointerButton> button,
                                                std::optional<bool> pressed) override {
    return session_.sendPointer(x, y, button, pressed);
  }
  std::expected<void, InputRefusal> sendScroll(std::int32_t deltaX, std::int32_t deltaY) override {
    return session_.sendScroll(deltaX, deltaY);
  }
  std::expected<void, InputRefusal> sendKey(std::uint16_t usage, bool pressed,
                                            std::uint8_t modifiers, bool repeat) override {
    return session_.sendKey(usage, pressed, modifiers, repeat);
  }
  std::expected<void, InputRefusal> requestResize(std::uint32_t width,
                                                  std::uint32_t height) override {
    return session_.requestResize(width, height);
  }

 private:
  ViewerSession session_;
};

}  // namespace

// The session is only built here; it does nothing until start() is called on the port.
std::unique_ptr<SessionPort> makeLiveSession(ViewerSessionOptions options,
                                             ViewerCallbacks callbacks) {
  return std::make_unique<LiveSessionPort>(std::move(options), std::move(callbacks));
}

}  // namespace tw::client
