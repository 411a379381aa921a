// tw-test-window started as a child process on the shared test display.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::test {

enum class TestWindowType { none, normal, dialog, dock, desktop, utility };

struct TestWindowOptions {
  std::string title = "Tellwind Test Window";
  std::string windowClass = "TwTestWindow";
  int width = 320;
  int height = 240;
  std::optional<std::pair<int, int>> position;  // root x, y
  bool animate = false;
  std::string inputLog;  // path; empty: no log
  bool noFocus = false;
  std::optional<std::pair<int, int>> sizeIncrement;
  TestWindowType type = TestWindowType::none;
  bool above = false;
  bool below = false;
  bool pidLess = false;
};

// Owns the child: the destructor ends it (SIGTERM, then SIGKILL after 2 s) and reaps it.
class TestWindow {
 public:
  // Starts the program on X11Display::shared() and waits until it printed its window id
  // and, unless `waitManaged` is false (docks and desktops are not in the client list), until
  // the window manager lists the window in _NET_CLIENT_LIST.
  [[nodiscard]] static std::expected<TestWindow, std::string> launch(
      const TestWindowOptions& options = {}, bool waitManaged = true);

  TestWindow(TestWindow&& other) noexcept;
  TestWindow& operator=(TestWindow&& other) noexcept;
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow();

  [[nodiscard]] std::uint32_t window() const { return window_; }  // the client window
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Ends the program and waits for it; the window is destroyed when this returns true.
  bool terminate();
  // Asks the window manager to close it (WM_DELETE_WINDOW through _NET_CLOSE_WINDOW) and
  // waits until the program exited and the window manager no longer lists the window.
  bool close();

  // The command line the program was started with, for programs that start it themselves.
  [[nodiscard]] static std::vector<std::string> arguments(const TestWindowOptions& options);
  [[nodiscard]] static std::string programPath();

 private:
  TestWindow(pid_t pid, std::uint32_t window) : pid_(pid), window_(window) {}
  pid_t pid_ = -1;
  std::uint32_t window_ = 0;
};

}  // namespace tw::test
