// Small xcb helpers for tests that look at or change the test display from outside, as a
// user or the window manager would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

// A connection of the test's own to X11Display::shared(); blocking calls.
class X11TestClient {
 public:
  X11TestClient();
  ~X11TestClient();
  X11TestClient(const X11TestClient&) = delete;
  X11TestClient& operator=(const X11TestClient&) = delete;

  [[nodiscard]] bool connected() const;
  [[nodiscard]] std::uint32_t root() const;

  [[nodiscard]] std::vector<std::uint32_t> clientList();  // _NET_CLIENT_LIST
  [[nodiscard]] bool isManaged(std::uint32_t window);
  [[nodiscard]] bool isMapped(std::uint32_t window);
  [[nodiscard]] std::optional<std::pair<int, int>> size(std::uint32_t window);
  [[nodiscard]] std::uint32_t activeWindow();  // _NET_ACTIVE_WINDOW

  // ICCCM iconify (WM_CHANGE_STATE IconicState); the window manager unmaps the window.
  void minimize(std::uint32_t window);
  // _NET_ACTIVE_WINDOW request from a pager (source 2): the window manager maps and raises.
  void activate(std::uint32_t window);
  // Resizes the client window through the window manager (_NET_MOVERESIZE_WINDOW).
  void resize(std::uint32_t window, int width, int height);
  // Moves the client window to root x, y through the window manager.
  void move(std::uint32_t window, int x, int y);
  // _NET_CLOSE_WINDOW: the window manager sends WM_DELETE_WINDOW.
  void requestClose(std::uint32_t window);
  // Raises the client's frame to the top of the stack.
  void raise(std::uint32_t window);

  // The person at the host, through XTEST: moves the pointer to root x, y; presses and
  // releases a button there. Both return after the server handled them.
  void movePointer(int x, int y);
  void click(int x, int y, int button);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tw::test
