// What the X11 input and resize tests share: a discovery that resolves test windows with
// their live geometry, a temporary input log, and waiting for log lines.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "host/kit/capture/window_discovery.h"
#include "host/platform/x11/common/x11_connection.h"
#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/common/x11_window_queries.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_input_log.h"

namespace tw::test {

// For readable test failures.
inline void PrintTo(const InputLogEntry& entry, std::ostream* out) {
  *out << entry.kind;
  for (auto value : entry.values) *out << " " << value;
}

}  // namespace tw::test

namespace tw::host::testing {

// Resolves "window-<id>" to the client window as it is now (position, size, pid); a window
// that is gone does not resolve.
class X11TestDiscovery final : public LiveWindowDiscovering {
 public:
  static std::string idFor(std::uint32_t window) { return "window-" + std::to_string(window); }

  std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> discover() override {
    return std::vector<HostWindowDescriptor>{};
  }
  std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view descriptorID) override {
    std::lock_guard lock(mutex_);
    // Opened on first use: the test display may start after this object was made.
    if (!connection_) {
      auto opened = platform::x11::X11Connection::open();
      if (opened) connection_ = std::move(*opened);
    }
    constexpr std::string_view kPrefix = "window-";
    if (!connection_ || !descriptorID.starts_with(kPrefix)) {
      return std::unexpected(WindowDiscoveryError::windowUnavailable);
    }
    const auto window =
        static_cast<xcb_window_t>(std::stoul(std::string(descriptorID.substr(kPrefix.size()))));
    xcb_connection_t* c = connection_->get();
    const auto geometry = platform::x11::readGeometry(c, connection_->root(), window);
    const auto pid = platform::x11::readPid(c, connection_->atoms(), window);
    if (!geometry || !pid) return std::unexpected(WindowDiscoveryError::windowUnavailable);
    CaptureWindowProperties properties;
    properties.identity = {.windowID = window, .processID = *pid, .bundleIdentifier = "TwTest"};
    properties.applicationName = "TwTest";
    properties.width = geometry->width;
    properties.height = geometry->height;
    properties.originX = geometry->rootX;
    properties.originY = geometry->rootY;
    properties.isOnScreen = platform::x11::isViewable(c, window);
    return std::make_shared<CaptureWindowReference>(std::move(properties));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::x11::X11Connection> connection_;
};

// A fresh directory for input logs, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    char pattern[] = "/tmp/tw-input-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The entries of a log of the given kinds (all when empty), once at least `count` are there.
inline std::vector<test::InputLogEntry> waitForEntries(const std::string& path, std::size_t count,
                                                       std::vector<std::string> kinds = {}) {
  std::vector<test::InputLogEntry> entries;
  test::waitUntil(
      [&] {
        entries.clear();
        for (auto& entry : test::readInputLog(path)) {
          if (kinds.empty() || std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end()) {
            entries.push_back(std::move(entry));
          }
        }
        return entries.size() >= count;
      },
      std::chrono::seconds(5));
  return entries;
}

}  // namespace tw::host::testing
