#include "host/app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "host/platform/linux/private_files.h"

namespace tw::app {

std::filesystem::path SingleInstanceLock::defaultPath(
    const std::optional<platform::linux_::XdgDirectories>& directories) {
  if (directories && directories->runtimeDirectory) {
    return *directories->runtimeDirectory / "tellwind-host.lock";
  }
  // The data directory also holds the file store: made private (0700), as the store does.
  if (directories && platform::linux_::ensurePrivateDirectory(directories->dataDirectory())) {
    return directories->dataDirectory() / "tellwind-host.lock";
  }
  return "/tmp/tellwind-host-" + std::to_string(::getuid()) + ".lock";
}

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(const std::filesystem::path& path) {
  // O_NOFOLLOW: in a shared directory such as /tmp another user's link must not redirect us.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock file we cannot open does not stop the host: it only loses its guard.
  if (fd < 0) return SingleInstanceLock(-1);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return SingleInstanceLock(fd);
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tw::app
