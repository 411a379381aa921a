// One live session as a tablet runs it, on the viewer's session: hello, host information,
// negotiation, the window list, selection of one window, its video for a while, a click into
// it and the end of the session.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/session/viewer_session.h"

namespace tw::tools {

struct TabletSessionOptions {
  sockaddr_storage host{};
  std::array<std::uint8_t, 32> hostPin{};
  client::ClientCredentials credentials;
  // The first window whose title contains this text; the first listed window when empty.
  std::string windowTitle;
  std::chrono::milliseconds receiveFor{10'000};
  // Sends a primary click at the window's centre halfway through.
  bool click = true;
};

struct TabletSessionResult {
  client::ViewerCodec codec = client::ViewerCodec::h264;
  std::vector<client::ViewerWindow> windows;  // the list the window was chosen from
  client::ViewerWindow selected;
  std::optional<client::VideoConfiguration> config;  // the last configuration received
  std::vector<client::EncodedFrame> frames;          // in arrival order
  std::size_t configFrom = 0;  // the first frame that belongs to the last configuration
  bool clickSent = false;
  bool sessionEnded = false;  // the host confirmed the end of the session
};

// Blocks until the session is over; the error says, in German, why there was none.
[[nodiscard]] std::expected<TabletSessionResult, std::string> runTabletSession(
    TabletSessionOptions options);

}  // namespace tw::tools
