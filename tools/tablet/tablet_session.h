// One live session as a tablet runs it: hello, host information, negotiation, the window
// list, selection of one window, its video for a while and a click into it.
#pragma once

#include <netinet/in.h>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/message.h"
#include "core/security/spki_pin.h"
#include "tests/security/test_certificates.h"

namespace tw::tools {

struct TabletSessionOptions {
  sockaddr_storage host{};
  security::SpkiPin host_pin;
  security::testing::TestCertificate identity;
  // The first window whose title contains this text; the first listed window when empty.
  std::string window_title;
  std::chrono::milliseconds receive_for{10'000};
  // Sends a primary click at the window's centre halfway through.
  bool click = true;
};

// What the tablet received, in arrival order, with arrival times on the steady clock.
struct ReceivedFrame {
  protocol::VideoFrame frame;
  std::chrono::steady_clock::time_point arrival;
};

struct TabletSessionResult {
  std::optional<std::string> host_version;
  protocol::VideoCodec codec = protocol::VideoCodec::H264;
  std::vector<protocol::WindowRef> windows;
  protocol::WindowRef selected;
  std::optional<protocol::VideoConfig> config;  // the last configuration received
  std::vector<ReceivedFrame> frames;
  std::size_t config_from = 0;  // the first frame that belongs to the last configuration
  bool click_sent = false;
  bool session_ended = false;  // the host confirmed the end of the session
};

asio::awaitable<std::expected<TabletSessionResult, std::string>> run_tablet_session(
    asio::io_context& io, TabletSessionOptions options);

}  // namespace tw::tools
