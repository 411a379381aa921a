// A second start of the menu-bar host asks the running one to show its window, over a Unix
// socket in $XDG_RUNTIME_DIR (a directory only its user can enter). A connection is the whole
// request; the running host answers "ok\n" once it has taken it. Only connections from the
// host's own user are honoured.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "host/platform/linux/xdg_directories.h"

namespace tw::app {

// $XDG_RUNTIME_DIR/tellwind-host.socket; nullopt without a runtime directory or when the path
// does not fit a socket address.
[[nodiscard]] std::optional<std::filesystem::path> showWindowSocketPath(
    const std::optional<platform::linux_::XdgDirectories>& directories);

// The running host's side. Listen only while holding the single-instance lock: a socket left
// behind by a host that died is replaced.
class ShowWindowListener {
 public:
  // The reason on failure (for the log); the host then runs without it.
  [[nodiscard]] static std::expected<ShowWindowListener, std::string> listen(
      const std::filesystem::path& path);
  ShowWindowListener(ShowWindowListener&& other) noexcept;
  ShowWindowListener& operator=(ShowWindowListener&&) = delete;
  ~ShowWindowListener();  // closes the socket and removes its file

  // Readable when requests wait; never blocks.
  [[nodiscard]] int socket() const { return fd_; }
  // Takes every waiting connection, answers the honoured ones and closes them all; returns how
  // many came from this process's user.
  int acceptPending();

 private:
  ShowWindowListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The second start's side: true once the running host confirmed the request within `limit`.
bool askRunningHostToShowWindow(const std::filesystem::path& path,
                                std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tw::app
