/*
 * Connects to a compositor's Wayland socket, binds its zkde_screencast_unstable_v1 global during
 * one registry roundtrip, and asks it to stream the window with the given uuid with the pointer
 * hidden. It then pumps the display's events until the stream reports a PipeWire node or a
 * failure, or ten seconds pass. State holds the Wayland objects and the two outcomes that the
 * listener callbacks write. start hands State to a new stream object only on success, so an object
 * that exists always has a node. Destroying State ends the cast.
 */
#include "tests/support/kwin_window_stream.h"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace tw::test {

// The callbacks are static so they fit the C listener tables; each one receives this State as its
// user data.
struct KWinWindowStream::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zkde_screencast_unstable_v1* screencast = nullptr;
  zkde_screencast_stream_unstable_v1* stream = nullptr;
  std::optional<std::uint32_t> node;
  std::optional<std::string> failure;

  // Tears down in reverse order of creation, flushing first so the close and destroy requests
  // queued just above reach the compositor before the connection ends.
  ~State() {
    if (stream != nullptr) zkde_screencast_stream_unstable_v1_close(stream);
    if (screencast != nullptr) zkde_screencast_unstable_v1_destroy(screencast);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) {
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
  }

  // Binds only the screen-cast global, at the advertised version capped at 3: an advertised 4
  // binds as 3, and 2 stays 2.
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<State*>(data);
    if (std::strcmp(interface, zkde_screencast_unstable_v1_interface.name) != 0) return;
    self->screencast = static_cast<zkde_screencast_unstable_v1*>(wl_registry_bind(
        registry, name, &zkde_screencast_unstable_v1_interface, version < 3 ? version : 3));
  }
  // Globals are bound once during start, so removal needs no handling, but the listener table
  // still needs an entry.
  static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  // A closed or failed event ends start's wait with that text as the error; a null error string
  // becomes "failed".
  static void onClosed(void* data, zkde_screencast_stream_unstable_v1*) {
    static_cast<State*>(data)->failure = "the stream closed";
  }
  static void onCreated(void* data, zkde_screencast_stream_unstable_v1*, std::uint32_t node) {
    static_cast<State*>(data)->node = node;
  }
  static void onFailed(void* data, zkde_screencast_stream_unstable_v1*, const char* error) {
    static_cast<State*>(data)->failure = error != nullptr ? error : "failed";
  }
};

namespace {

const wl_registry_listener kRegistryListener = {
    &KWinWindowStream::State::onGlobal,
    &KWinWindowStream::State::onGlobalRemove,
};
const zkde_screencast_stream_unstable_v1_listener kStreamListener = {
    &KWinWindowStream::State::onClosed,
    &KWinWindowStream::State::onCreated,
    &KWinWindowStream::State::onFailed,
};

}  // namespace

std::expected<std::unique_ptr<KWinWindowStream>, std::string> KWinWindowStream::start(
    const std::string& waylandSocketPath, const std::string& windowUuid) {
  auto state = std::make_unique<State>();
  state->display = wl_display_connect(waylandSocketPath.c_str());
  if (state->display == nullptr) return std::unexpected("cannot connect to " + waylandSocketPath);
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &kRegistryListener, state.get());
  // One roundtrip delivers every current global to onGlobal, so screencast is set by now if the
  // compositor offers it.
  if (wl_display_roundtrip(state->display) < 0) return std::unexpected("the compositor left");
  if (state->screencast == nullptr) {
    return std::unexpected("the compositor offers us no zkde_screencast_unstable_v1");
  }
  state->stream = zkde_screencast_unstable_v1_stream_window(
      state->screencast, windowUuid.c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
  zkde_screencast_stream_unstable_v1_add_listener(state->stream, &kStreamListener, state.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // prepare_read fails while events are already queued, and those are dispatched first; otherwise
  // poll for 50 ms, then read, or cancel the read when nothing came.
  while (!state->node && !state->failure && std::chrono::steady_clock::now() < deadline) {
    wl_display_flush(state->display);
    pollfd p{wl_display_get_fd(state->display), POLLIN, 0};
    if (wl_display_prepare_read(state->display) != 0) {
      wl_display_dispatch_pending(state->display);
      continue;
    }
    if (::poll(&p, 1, 50) > 0) {
      if (wl_display_read_events(state->display) < 0) return std::unexpected("the compositor left");
    } else {
      wl_display_cancel_read(state->display);
    }
    wl_display_dispatch_pending(state->display);
  }
  // A failure wins over a node reported in the same dispatch.
  if (state->failure) return std::unexpected(*state->failure);
  if (!state->node) return std::unexpected("no PipeWire node for the window");
  return std::unique_ptr<KWinWindowStream>(new KWinWindowStream(std::move(state)));
}

KWinWindowStream::KWinWindowStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
KWinWindowStream::~KWinWindowStream() = default;
std::uint32_t KWinWindowStream::nodeId() const { return *state_->node; }

}  // namespace tw::test
