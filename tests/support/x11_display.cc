#include "tests/support/x11_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x11_process.h"

namespace tw::test {
namespace {

constexpr int kFirstDisplay = 170;
constexpr int kLastDisplay = 229;

bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The pid in an X server's lock file, or -1.
pid_t lockOwner(int number) {
  const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  long pid = -1;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
  std::fclose(f);
  return static_cast<pid_t>(pid);
}

bool serverLockPresent(int number) {
  return ::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0;
}

using Reply = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  Reply hold(r, &std::free);
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t prop) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, prop, XCB_ATOM_WINDOW, 0, 4096),
                                   nullptr);
  Reply hold(r, &std::free);
  if (!r || r->format != 32) return {};
  const auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
  return {data, data + xcb_get_property_value_length(r) / 4};
}

// openbox ignores windows mapped right after it announced itself: a probe window is mapped
// (again every 300 ms) until openbox lists it, and only then do tests start.
std::expected<void, std::string> waitForWindowManager(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(c, &xcb_disconnect);
  if (xcb_connection_has_error(c)) return std::unexpected("cannot connect to Xvfb");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t clients = internAtom(c, "_NET_CLIENT_LIST");
  const bool announced = waitUntil([&] { return !windowList(c, screen->root, check).empty(); });
  if (!announced) return std::unexpected("openbox did not announce itself");
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, probe);
  xcb_flush(c);
  auto lastMap = std::chrono::steady_clock::now();
  const bool managed = waitUntil(
      [&] {
        const auto list = windowList(c, screen->root, clients);
        if (std::find(list.begin(), list.end(), probe) != list.end()) return true;
        if (std::chrono::steady_clock::now() - lastMap > std::chrono::milliseconds(300)) {
          xcb_unmap_window(c, probe);
          xcb_map_window(c, probe);
          xcb_flush(c);
          lastMap = std::chrono::steady_clock::now();
        }
        return false;
      },
      std::chrono::seconds(20));
  xcb_destroy_window(c, probe);
  xcb_flush(c);
  // Let openbox drop the probe from its list before the tests look at the list.
  waitUntil([&] {
    const auto list = windowList(c, screen->root, clients);
    return std::find(list.begin(), list.end(), probe) == list.end();
  });
  if (!managed) return std::unexpected("openbox did not manage the probe window");
  return {};
}

}  // namespace

X11Display& X11Display::shared() {
  static X11Display& display = started(true);
  return display;
}

X11Display& X11Display::secondary() {
  // The first display takes its number first, so DISPLAY is set before anything else starts.
  shared();
  static X11Display& display = started(false);
  return display;
}

X11Display& X11Display::started(bool nameInEnvironment) {
  auto* d = new X11Display();
  if (auto up = d->start(nameInEnvironment); !up) {
    std::fprintf(stderr, "X11 test display: %s\n", up.error().c_str());
    d->stop();
    std::abort();
  }
  // Leaked on purpose: the servers are stopped at exit, after every test has run.
  static std::vector<X11Display*> displays;
  displays.push_back(d);
  if (displays.size() == 1) {
    std::atexit([] {
      for (X11Display* display : displays) display->stop();
    });
  }
  return *d;
}

std::expected<void, std::string> X11Display::start(bool nameInEnvironment) {
  // A display number of our own: the first whose fixture lock we get. The lock dies with
  // the process that holds it, so a crashed test never blocks a number.
  for (int n = kFirstDisplay; n <= kLastDisplay && number_ < 0; ++n) {
    const std::string path = "/tmp/tw-x11-display-" + std::to_string(n) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // The previous server of this number may still be exiting: wait for it; a live
    // server that is not ours keeps the number.
    waitUntil([&] { return !serverLockPresent(n) || !processAlive(lockOwner(n)); },
              std::chrono::seconds(5));
    if (serverLockPresent(n) && processAlive(lockOwner(n))) {
      ::close(fd);
      continue;
    }
    number_ = n;
    lockFd_ = fd;
  }
  if (number_ < 0) return std::unexpected("no free display number");
  name_ = ":" + std::to_string(number_);

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  // -displayfd writes the number once the server accepts connections.
  const int childEnd = ::dup(ready[1]);  // without O_CLOEXEC, for the server
  serverPid_ = spawnProcess({"Xvfb", name_, "-noreset", "-nolisten", "tcp", "-screen", "0",
                             std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                             "-displayfd", std::to_string(childEnd)});
  ::close(childEnd);
  ::close(ready[1]);
  std::string line;
  const bool up = serverPid_ > 0 && readLine(ready[0], line, std::chrono::seconds(15));
  ::close(ready[0]);
  if (!up) return std::unexpected("Xvfb did not start on " + name_);
  if (nameInEnvironment) ::setenv("DISPLAY", name_.c_str(), 1);

  windowManagerPid_ = spawnProcess({"env", "DISPLAY=" + name_, "openbox", "--sm-disable"});
  if (windowManagerPid_ <= 0) return std::unexpected("openbox did not start");
  return waitForWindowManager(name_);
}

void X11Display::stop() {
  if (windowManagerPid_ > 0) endProcess(windowManagerPid_);
  windowManagerPid_ = -1;
  if (serverPid_ > 0) endProcess(serverPid_);
  serverPid_ = -1;
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

}  // namespace tw::test
