// What the viewer's window needs of a session, so the widgets can be driven by a fake in tests.
// The live implementation forwards to ViewerSession; its callbacks come from the session's own
// thread, exactly as ViewerSession delivers them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/session/viewer_session.h"

namespace tw::client {

class SessionPort {
 public:
  virtual ~SessionPort() = default;
  virtual void start() = 0;
  // Returns once no callback can follow.
  virtual void stop() = 0;
  virtual void refreshWindows() = 0;
  virtual void selectWindow(const std::string& windowId) = 0;
  virtual void endSession() = 0;
  virtual std::expected<void, InputRefusal> sendPointer(std::uint16_t x, std::uint16_t y,
                                                        std::optional<ViewerPointerButton> button,
                                                        std::optional<bool> pressed) = 0;
  virtual std::expected<void, InputRefusal> sendScroll(std::int32_t deltaXMillipoints,
                                                       std::int32_t deltaYMillipoints) = 0;
  virtual std::expected<void, InputRefusal> sendKey(std::uint16_t usage, bool pressed,
                                                    std::uint8_t modifiers, bool repeat) = 0;
  virtual std::expected<void, InputRefusal> requestResize(std::uint32_t width,
                                                          std::uint32_t height) = 0;
};

using SessionFactory =
    std::function<std::unique_ptr<SessionPort>(ViewerSessionOptions, ViewerCallbacks)>;

// A real session to a host.
[[nodiscard]] std::unique_ptr<SessionPort> makeLiveSession(ViewerSessionOptions options,
                                                           ViewerCallbacks callbacks);

}  // namespace tw::client
