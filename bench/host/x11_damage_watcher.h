// When a window's drawing reached the X server, as a second client sees it: the start of
// the whole path the benchmarks measure (drawing -> captured -> encoded -> at the tablet).
#pragma once

#include <poll.h>
#include <xcb/damage.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/platform/x11/common/x11_connection.h"

namespace tw::bench {

// Watches the window's damage on a connection of its own and records when each burst of
// drawing reached the server, as a second client sees it.
class DamageWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DamageWatcher(xcb_window_t window) : window_(window) {
    connection_ = std::move(*platform::x11::X11Connection::open());
    xcb_connection_t* c = connection_->get();
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    first_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    xcb_flush(c);
    thread_ = std::thread([this] { run(); });
  }
  ~DamageWatcher() {
    stop_ = true;
    thread_.join();
  }
  // The earliest damage seen since the last call that is not after `before`.
  std::optional<Clock::time_point> take(Clock::time_point before) {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> earliest;
    while (!times_.empty() && times_.front() <= before) {
      if (!earliest) earliest = times_.front();
      times_.pop_front();
    }
    return earliest;
  }

 private:
  void run() {
    xcb_connection_t* c = connection_->get();
    while (!stop_ && !xcb_connection_has_error(c)) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == first_ + XCB_DAMAGE_NOTIFY) {
          const auto now = Clock::now();
          xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
          xcb_flush(c);
          std::lock_guard lock(mutex_);
          times_.push_back(now);
        }
        free(event);
      }
      // A short poll, so that the destructor's stop is seen without an event.
      pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  }
  xcb_window_t window_;
  std::shared_ptr<platform::x11::X11Connection> connection_;
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t first_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Clock::time_point> times_;
};

}  // namespace tw::bench
