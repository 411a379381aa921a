/*
 * Implements both sides of the show-window request over a Unix stream socket. The running host
 * binds and listens at the path, and accepts all waiting connections from its event loop. It
 * answers "ok\n" to those from its own user. A second start connects and waits for that answer.
 * Descriptor closes a socket on every early return, and the listener owns its socket and file
 * until its destructor.
 */
#include "host/app/show_window_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw::app {
namespace {

constexpr char kAnswer[] = "ok\n";

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for its terminating NUL, which memcpy copies along; an empty path is
  // refused.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::filesystem::path> showWindowSocketPath(
    const std::optional<platform::linux_::XdgDirectories>& directories) {
  if (!directories || !directories->runtimeDirectory) return std::nullopt;
  auto path = *directories->runtimeDirectory / "tellwind-host.socket";
  if (!addressOf(path)) return std::nullopt;
  return path;
}

std::expected<ShowWindowListener, std::string> ShowWindowListener::listen(
    const std::filesystem::path& path) {
  const auto address = addressOf(path);
  if (!address) return std::unexpected("Pfad zu lang: " + path.string());
  Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Whatever is at the path belongs to a host that is gone: this process holds the lock. Only a
  // socket is removed, never a file someone put there.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) ::unlink(path.c_str());
  // Owner only, from the first moment the file exists.
  const mode_t previous = ::umask(0177);
  const int bound =
      ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  // Saved before the umask is restored, so the reported reason is bind's.
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0) return std::unexpected(std::string(std::strerror(bindError)));
  if (::listen(socket.fd, 8) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  ShowWindowListener listener(socket.fd, path);
  // Ownership passes to the listener, so the local Descriptor must not close the socket.
  socket.fd = -1;
  return listener;
}

ShowWindowListener::ShowWindowListener(ShowWindowListener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // The moved-from object then neither closes nor unlinks in its destructor.
  other.fd_ = -1;
  other.path_.clear();
}

ShowWindowListener::~ShowWindowListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

int ShowWindowListener::acceptPending() {
  int honoured = 0;
  for (;;) {
    // The listening socket is non-blocking, so accept4 fails with EAGAIN once the queue is
    // drained. Each connection is closed when its Descriptor leaves the iteration, the continue
    // paths included.
    Descriptor connection{::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
    if (connection.fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return honoured;  // EAGAIN: nothing more waits
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    // A connection whose peer credentials cannot be read, or whose user differs, is closed without
    // an answer and not counted.
    if (::getsockopt(connection.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid()) {
      continue;
    }
    ++honoured;
    // The asker may be gone already; it only loses the confirmation.
    (void)::send(connection.fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

bool askRunningHostToShowWindow(const std::filesystem::path& path,
                                std::chrono::milliseconds limit) {
  const auto address = addressOf(path);
  if (!address) return false;
  Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    return false;
  }
  // The host answers from its event loop; a host busy with a start-up dialog answers later and
  // still shows the window then.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The time left is recomputed before each poll, so interruptions do not stretch the limit.
  while (answer.size() < sizeof(kAnswer) - 1) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{socket.fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[8];
    const ssize_t got = ::recv(socket.fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    // The peer closing before the whole answer arrives, or a read error, counts as no
    // confirmation.
    if (got <= 0) return false;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  // If more bytes than "ok\n" arrive in one read, the answer differs and gives false.
  return answer == kAnswer;
}

}  // namespace tw::app
