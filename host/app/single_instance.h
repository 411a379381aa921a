// One menu-bar host per user: an advisory lock held for the life of the process.
#pragma once

#include <filesystem>
#include <optional>

#include "host/platform/linux/xdg_directories.h"

namespace tw::app {

class SingleInstanceLock {
 public:
  // The lock file: $XDG_RUNTIME_DIR/tellwind-host.lock, else the data directory's, else
  // /tmp/tellwind-host-<uid>.lock.
  [[nodiscard]] static std::filesystem::path defaultPath(
      const std::optional<platform::linux_::XdgDirectories>& directories);
  // nullopt when another process holds the lock.
  [[nodiscard]] static std::optional<SingleInstanceLock> acquire(const std::filesystem::path& path);

  SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
  ~SingleInstanceLock();

 private:
  explicit SingleInstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tw::app
