// The X display of a test binary: one Xvfb with openbox, started on first use and shared by
// every test of the process, stopped (by its recorded pids) when the process exits. The
// process's DISPLAY names it, so code under test and child processes find it.
//
//   const auto& display = tw::test::X11Display::shared();   // starts it, or fails the test
//   auto window = tw::test::TestWindow::launch({.title = "Notes"});
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace tw::test {

class X11Display {
 public:
  // Starts Xvfb (-noreset, a display number of its own from 170 up, after the previous
  // server of that number has exited) and openbox, and waits until openbox manages a probe
  // window. Aborts the process with a message when the display cannot be brought up, since
  // no X11 test can run without it.
  static X11Display& shared();
  // A second display of its own (Xvfb and openbox as above) for a program that must not share
  // the first one's screen, such as a viewer of its windows; DISPLAY keeps naming the first.
  static X11Display& secondary();

  [[nodiscard]] const std::string& name() const { return name_; }  // ":171"
  [[nodiscard]] int number() const { return number_; }
  [[nodiscard]] pid_t serverPid() const { return serverPid_; }
  [[nodiscard]] pid_t windowManagerPid() const { return windowManagerPid_; }

  // Screen size of the display.
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

 private:
  X11Display() = default;
  static X11Display& started(bool nameInEnvironment);
  std::expected<void, std::string> start(bool nameInEnvironment);
  void stop();

  std::string name_;
  int number_ = -1;
  int lockFd_ = -1;
  pid_t serverPid_ = -1;
  pid_t windowManagerPid_ = -1;
};

// Runs `probe` until it returns true or `timeout` passes; true when it did. Polls every
// 5 ms: for waiting on X servers and child processes, never for timing assertions.
template <typename Probe>
bool waitUntil(Probe&& probe, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tw::test

#include "tests/support/x11_wait_inl.h"
