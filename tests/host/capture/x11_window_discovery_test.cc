// Discovery of real windows on the test display: what is listed, in which order, with which
// identity.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

#include "host/platform/x11/capture/x11_window_reference.h"
#include "host/platform/x11/common/x11_connection.h"
#include "tests/host/capture/x11_capture_fixture.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_test_window.h"

namespace tw::platform::x11 {
namespace {

using test::TestWindow;
using test::TestWindowOptions;
using test::TestWindowType;

// A launch error is recorded as a non-fatal failure; waitManaged is passed through so a window
// that is not waited for as managed can still be launched.
TestWindow launch(TestWindowOptions options, bool waitManaged = true) {
  auto window = TestWindow::launch(options, waitManaged);
  if (!window) ADD_FAILURE() << window.error();
  return std::move(*window);
}

// The discovery order is kept, so a list comparison checks order as well as content, and windows
// not made by this test are dropped by prefix.
std::vector<std::string> titlesWithPrefix(const std::vector<host::HostWindowDescriptor>& list,
                                          const std::string& prefix) {
  std::vector<std::string> titles;
  for (const auto& d : list) {
    if (d.title.starts_with(prefix)) titles.push_back(d.title);
  }
  return titles;
}

TEST(X11WindowDiscovery, ListsRegularWindowsInTheServiceOrder) {
  testing::X11Services services;
  // Launch order differs from the expected listing order on purpose, so the result cannot simply
  // mirror creation order.
  auto b2 = launch({.title = "zwei", .windowClass = "DiscB"});
  auto a = launch({.title = "eins", .windowClass = "DiscA"});
  auto b1 = launch({.title = "eins", .windowClass = "DiscB", .type = TestWindowType::dialog});
  auto untitled = launch({.title = "", .windowClass = "DiscC", .type = TestWindowType::normal});
  auto pidLess = launch({.title = "ohne pid", .windowClass = "DiscD", .pidLess = true});
  auto utility =
      launch({.title = "werkzeug", .windowClass = "DiscE", .type = TestWindowType::utility});
  auto above = launch({.title = "oben", .windowClass = "DiscF", .above = true});
  auto dock =
      launch({.title = "dock", .windowClass = "DiscG", .type = TestWindowType::dock}, false);

  const auto listed = services.discovery->discover();
  ASSERT_TRUE(listed);
  // Titles join class and title with an em dash, or are the class alone when the title is empty;
  // the dialog is kept while the utility, above and dock windows are absent, and the order runs by
  // class, then title.
  EXPECT_EQ(titlesWithPrefix(*listed, "Disc"),
            (std::vector<std::string>{"DiscA \u2014 eins", "DiscB \u2014 eins", "DiscB \u2014 zwei",
                                      "DiscC", "DiscD \u2014 ohne pid"}));

  // Identity: the client window, its pid (from X-Resource when _NET_WM_PID is missing), the
  // class; geometry of the client, not of the frame.
  struct Expected {
    const TestWindow* window;
    const char* title;
    const char* wmClass;
  };
  for (const Expected& e : {Expected{&a, "DiscA \u2014 eins", "DiscA"},
                            Expected{&pidLess, "DiscD \u2014 ohne pid", "DiscD"}}) {
    const auto it = std::find_if(listed->begin(), listed->end(),
                                 [&](const auto& d) { return d.title == e.title; });
    ASSERT_NE(it, listed->end());
    // Identifiers start with the versioned prefix, the discovery's namespace, 1, the pid and the
    // client window id, in that order.
    EXPECT_TRUE(it->id.starts_with("x11-v1:" + services.discovery->descriptorNamespace() +
                                   ":1:" + std::to_string(e.window->pid()) + ":" +
                                   std::to_string(e.window->window())))
        << it->id;
    auto resolved = services.discovery->resolve(it->id);
    ASSERT_TRUE(resolved);
    const auto& w = **resolved;
    EXPECT_EQ(w.identity().windowID, e.window->window());
    EXPECT_EQ(w.identity().processID, e.window->pid());
    EXPECT_EQ(w.identity().bundleIdentifier, e.wmClass);
    // No size was requested, so 320 by 240 is the client area the launcher sets; a frame size
    // would differ.
    EXPECT_EQ(w.width(), 320);
    EXPECT_EQ(w.height(), 240);
    EXPECT_TRUE(w.isOnScreen());
    const auto* x11 = dynamic_cast<const X11WindowReference*>(&w);
    ASSERT_NE(x11, nullptr);
    EXPECT_NE(x11->frameWindow(), x11->clientWindow());  // openbox reparents into a frame
    ASSERT_NE(w.binding(), nullptr);
    // A fresh binding must accept the identity it was resolved with; the minimise test relies on
    // the same call turning false.
    EXPECT_TRUE(w.binding()->isValid(w.identity()));
  }
}

TEST(X11WindowDiscovery, MinimisedWindowsAreListedOnlyWithATitle) {
  testing::X11Services services;
  auto titled = launch({.title = "klein", .windowClass = "MiniA"});
  auto untitled = launch({.title = "", .windowClass = "MiniB"});
  const auto before = services.discovery->discover();
  ASSERT_TRUE(before);
  EXPECT_EQ(titlesWithPrefix(*before, "Mini"),
            (std::vector<std::string>{"MiniA \u2014 klein", "MiniB"}));
  const auto id = services.idOf("MiniA \u2014 klein");
  auto resolved = services.discovery->resolve(id);
  ASSERT_TRUE(resolved);
  // The binding is taken before minimising so the same object can later be shown to stop holding.
  const auto binding = (*resolved)->binding();
  ASSERT_NE(binding, nullptr);

  test::X11TestClient client;
  client.minimize(titled.window());
  client.minimize(untitled.window());
  // Minimising goes through the window manager asynchronously, so discovery waits until both
  // windows are unmapped.
  ASSERT_TRUE(test::waitUntil(
      [&] { return !client.isMapped(titled.window()) && !client.isMapped(untitled.window()); }));
  const auto after = services.discovery->discover();
  ASSERT_TRUE(after);
  // Minimised, the titled window stays listed and the untitled one drops out.
  EXPECT_EQ(titlesWithPrefix(*after, "Mini"), (std::vector<std::string>{"MiniA \u2014 klein"}));
  // The binding of a minimised window no longer holds.
  EXPECT_FALSE(binding->isValid((*resolved)->identity()));
  // The id still resolves after minimising, but the reference reports itself as off screen.
  auto minimised = services.discovery->resolve(services.idOf("MiniA \u2014 klein"));
  ASSERT_TRUE(minimised);
  EXPECT_FALSE((*minimised)->isOnScreen());
}

TEST(X11WindowDiscovery, OwnWindowsAreNeverListedAndClosedWindowsDoNotResolve) {
  testing::X11Services services;
  // A window of the test process itself.
  auto connection = X11Connection::open();
  ASSERT_TRUE(connection);
  xcb_connection_t* c = (*connection)->get();
  const xcb_window_t own = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, (*connection)->root(), 0, 0, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, (*connection)->screen()->root_visual, 0,
                    nullptr);
  // WM_CLASS holds instance and class as two NUL-terminated strings; sizeof includes the final
  // NUL, so both are terminated.
  const char wmClass[] = "own\0OwnWindow";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof wmClass, wmClass);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, (*connection)->atoms().netWmPid,
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, own);
  (*connection)->sync();
  test::X11TestClient client;
  // Waiting until the window manager manages the window ensures its absence from the list is
  // because of its pid and not because it is not yet managed.
  ASSERT_TRUE(test::waitUntil([&] { return client.isManaged(own); }));

  auto other = launch({.title = "fremd", .windowClass = "OwnTestOther"});
  const auto listed = services.discovery->discover();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(titlesWithPrefix(*listed, "OwnWindow").empty());
  const auto id = services.idOf("OwnTestOther \u2014 fremd");
  // The other window being listed shows discovery ran and found windows, so the empty OwnWindow
  // result means exclusion.
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(other.close());
  // Once the window is closed the same id must fail with windowUnavailable rather than resolve to
  // something stale.
  EXPECT_EQ(services.discovery->resolve(id).error(), host::WindowDiscoveryError::windowUnavailable);
}

}  // namespace
}  // namespace tw::platform::x11
