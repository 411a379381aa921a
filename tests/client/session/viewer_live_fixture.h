// A viewer session against the core's live host, reached through its exported functions in a
// private network namespace; the test plays the host application (window list, selection,
// video, end).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/session/viewer_session.h"
#include "core/transport/socket_address.h"
#include "tellwind/tellwind.h"
#include "tests/bridge/live_host_harness.h"
#include "tests/support/coroutine_test.h"
#include "tests/support/network_namespace.h"

namespace tw::client::testing {

using namespace std::chrono_literals;

// What the session reported through its callbacks, from its own thread.
struct Recorded {
  std::mutex mutex;
  std::vector<ViewerState> states;
  std::vector<std::string> details;
  std::vector<ViewerWindow> windows;
  std::optional<ViewerWindow> selected;
  std::optional<HostDescription> host;

  ViewerCallbacks callbacks() {
    ViewerCallbacks c;
    c.onState = [this](ViewerState state, const std::string& detail) {
      std::lock_guard lock(mutex);
      states.push_back(state);
      details.push_back(detail);
    };
    c.onWindows = [this](const std::vector<ViewerWindow>& list) {
      std::lock_guard lock(mutex);
      windows = list;
    };
    c.onWindowSelected = [this](const ViewerWindow& window) {
      std::lock_guard lock(mutex);
      selected = window;
    };
    c.onHostInfo = [this](const HostDescription& description) {
      std::lock_guard lock(mutex);
      host = description;
    };
    return c;
  }
  bool sawState(ViewerState state) {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), state) != states.end();
  }
};

// Waits on the test's runtime (which the harness needs for polling) until `done` holds.
inline asio::awaitable<bool> eventually(std::function<bool()> done,
                                        std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await test::pause(5ms);
  }
  co_return true;
}

inline std::string requestIdOf(const std::string& event) {
  const std::string key = "\"request_id\":\"";
  const auto at = event.find(key);
  if (at == std::string::npos) return {};
  return event.substr(at + key.size(), event.find('"', at + key.size()) - at - key.size());
}

class ViewerSessionLive : public bridge::testing::LiveHostHarness {
 protected:
  // Waits for the host to listen and returns session options aimed at it.
  asio::awaitable<std::optional<ViewerSessionOptions>> optionsFor(std::uint64_t host) {
    const auto listening = co_await next_event(host, 0);
    if (!listening) co_return std::nullopt;
    const std::string prefix = "{\"local_address\":\"";
    const std::string suffix = "\",\"type\":\"listening\"}";
    const auto address = transport::parse_socket_address(
        listening->substr(prefix.size(), listening->size() - prefix.size() - suffix.size()));
    EXPECT_TRUE(address.has_value()) << *listening;
    if (!address) co_return std::nullopt;
    ViewerSessionOptions options;
    options.credentials = {client_certificate_.certificate_der,
                           client_certificate_.private_key_der};
    options.host = *address;
    options.hostPin = *parseHostPin(bridge::testing::host_pin_hex());
    options.localAddress = test::kClientAddress;
    options.connectTimeout = 5s;
    options.reconnect = false;
    co_return options;
  }

  // Answers the session's window list request with `windows`.
  asio::awaitable<bool> answerWindowList(std::uint64_t host,
                                         const std::vector<protocol::WindowRef>& windows) {
    const auto connected = co_await next_event(host, 0);
    EXPECT_EQ(connected, std::optional<std::string>("{\"type\":\"connected\"}"));
    const auto request = co_await next_event(host, 0);
    if (!request || request->find("window_list_request") == std::string::npos) {
      ADD_FAILURE() << request.value_or("no window list request");
      co_return false;
    }
    const auto id = std::stoull(requestIdOf(*request));
    co_return send(host, bridge::testing::window_list_command(id, windows)) == TW_LIVE_OK;
  }

  // Sends a media command, waiting while the host's small media queue is full.
  asio::awaitable<bool> sendMedia(std::uint64_t host, const std::string& command) {
    for (;;) {
      const auto result = send(host, command);
      if (result != TW_LIVE_BUSY) co_return result == TW_LIVE_OK;
      co_await test::pause(1ms);
    }
  }
};

}  // namespace tw::client::testing
