/*
 * Runs tw-test-window as a child process behind an owning handle. launch builds the command line
 * from the options, reads a "ready <id>" line from the child's stdout pipe and, if asked, waits
 * until the window manager manages that window. Moves hand the pid over and leave the source at
 * -1, so one object ends the child. terminate signals and reaps the child. close asks the window
 * manager to close the window, then waits for the exit and for the window to leave the client
 * list.
 */
#include "tests/support/x11_test_window.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_process.h"

namespace tw::test {
namespace {

// none maps to nullptr, so arguments adds no --type flag for it.
const char* typeName(TestWindowType type) {
  switch (type) {
    case TestWindowType::normal:
      return "normal";
    case TestWindowType::dialog:
      return "dialog";
    case TestWindowType::dock:
      return "dock";
    case TestWindowType::desktop:
      return "desktop";
    case TestWindowType::utility:
      return "utility";
    case TestWindowType::none:
      break;
  }
  return nullptr;
}

// Also counts as done when waitpid fails with ECHILD, so a child that can no longer be waited for
// does not hold the loop until the timeout.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
      },
      timeout);
}

}  // namespace

std::string TestWindow::programPath() { return TW_TEST_WINDOW_PROGRAM; }

std::vector<std::string> TestWindow::arguments(const TestWindowOptions& o) {
  std::vector<std::string> args{programPath(),
                                "--title",
                                o.title,
                                "--class",
                                o.windowClass,
                                "--size",
                                std::to_string(o.width) + "x" + std::to_string(o.height)};
  if (o.position) {
    args.insert(args.end(), {"--position", std::to_string(o.position->first) + "," +
                                               std::to_string(o.position->second)});
  }
  if (o.animate) args.push_back("--animate");
  if (!o.inputLog.empty()) args.insert(args.end(), {"--input-log", o.inputLog});
  if (o.noFocus) args.push_back("--no-focus");
  if (o.sizeIncrement) {
    args.insert(args.end(), {"--size-increment", std::to_string(o.sizeIncrement->first) + "x" +
                                                     std::to_string(o.sizeIncrement->second)});
  }
  if (const char* type = typeName(o.type)) args.insert(args.end(), {"--type", type});
  if (o.above) args.push_back("--above");
  if (o.below) args.push_back("--below");
  if (o.pidLess) args.push_back("--pid-less");
  return args;
}

std::expected<TestWindow, std::string> TestWindow::launch(const TestWindowOptions& options,
                                                          bool waitManaged) {
  X11Display::shared();
  int out[2];
  // O_CLOEXEC keeps both ends out of the exec'd program; the write end still reaches its standard
  // output because dup2 in spawnProcess makes a copy without the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  const pid_t pid = spawnProcess(arguments(options), out[1]);
  ::close(out[1]);
  std::string line;
  // The parent's write end was closed just above, so readLine sees EOF when the child exits
  // without printing, instead of waiting the full 10 seconds.
  const bool ready = pid > 0 && readLine(out[0], line, std::chrono::seconds(10));
  ::close(out[0]);
  std::uint32_t window = 0;
  if (ready && line.starts_with("ready ")) {
    // Skips "ready "; from_chars stops at the first non-digit and leaves window at 0 on failure,
    // so "ready 4194305" gives 4194305 and "ready x" gives 0.
    const char* begin = line.data() + 6;
    std::from_chars(begin, line.data() + line.size(), window);
  }
  // Built before the checks so that each error return destroys it and so ends the child.
  TestWindow result(pid, window);
  if (window == 0) return std::unexpected("tw-test-window did not report its window");
  if (waitManaged) {
    X11TestClient client;
    if (!waitUntil([&] { return client.isManaged(window); })) {
      return std::unexpected("the window manager did not manage the test window");
    }
  }
  return result;
}

TestWindow::TestWindow(TestWindow&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), window_(std::exchange(other.window_, 0)) {}

TestWindow& TestWindow::operator=(TestWindow&& other) noexcept {
  if (this != &other) {
    // The child this object already owns is ended before another child is taken over.
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    window_ = std::exchange(other.window_, 0);
  }
  return *this;
}

TestWindow::~TestWindow() { terminate(); }

bool TestWindow::terminate() {
  if (pid_ <= 0) return true;
  const bool ended = endProcess(pid_);
  pid_ = -1;
  return ended;
}

bool TestWindow::close() {
  if (pid_ <= 0) return true;
  X11TestClient client;
  client.requestClose(window_);
  // On timeout pid_ is kept, so the destructor still ends the child.
  if (!reap(pid_, std::chrono::seconds(10))) return false;
  pid_ = -1;
  return waitUntil([&] { return !client.isManaged(window_); });
}

}  // namespace tw::test
