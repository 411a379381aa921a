// The shared X11 fixture and tw-test-window: what every later X11 test relies on.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/x11_client.h"
#include "tests/support/x11_display.h"
#include "tests/support/x11_input_log.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

namespace tw::test {
namespace {

// Field order follows the bytes of one 32-bit ZPixmap pixel as this test reads them: blue, green,
// red, then an unused byte, which is why the colour check rebuilds the value as r, g, b.
struct Pixel {
  std::uint8_t b, g, r, x;
};

// The window's own pixels, read back with a plain GetImage (the window is on top).
std::vector<Pixel> readWindow(std::uint32_t window, int width, int height) {
  // A null display name makes xcb use DISPLAY, which the shared fixture points at the test server;
  // the unique_ptr disconnects on every return path.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(c, &xcb_disconnect);
  // The all-ones plane mask asks for every plane, and the rectangle starts at the window's own
  // origin, so only the window's pixels come back.
  auto* reply = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), ~0u),
      nullptr);
  // xcb replies are allocated with malloc, so they are released with std::free; a null reply
  // yields an empty vector, which the caller's size assertion then rejects.
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(reply, &std::free);
  if (!reply) return {};
  const auto* data = reinterpret_cast<const Pixel*>(xcb_get_image_data(reply));
  // Each pixel is four bytes, so a 200 by 100 window returns 80000 bytes and so 20000 Pixel
  // values.
  return {data, data + xcb_get_image_data_length(reply) / 4};
}

TEST(X11Fixture, DisplayRunsWithItsWindowManager) {
  const auto& display = X11Display::shared();
  EXPECT_GE(display.number(), 170);
  EXPECT_STREQ(std::getenv("DISPLAY"), display.name().c_str());
  // Signal 0 sends nothing and only checks that the process exists and may be signalled, so both
  // the X server and the window manager must still be running.
  EXPECT_EQ(::kill(display.serverPid(), 0), 0);
  EXPECT_EQ(::kill(display.windowManagerPid(), 0), 0);
}

TEST(X11Fixture, TestWindowIsManagedAndDrawsThePattern) {
  auto window = TestWindow::launch({.title = "Muster", .width = 200, .height = 100});
  ASSERT_TRUE(window) << window.error();
  X11TestClient client;
  EXPECT_TRUE(client.isManaged(window->window()));
  ASSERT_EQ(client.size(window->window()), (std::pair<int, int>{200, 100}));
  const auto pixels = readWindow(window->window(), 200, 100);
  ASSERT_EQ(pixels.size(), 200u * 100u);
  // The points cover all four quadrants plus the two pixels on either side of the centre, (99,49)
  // and (100,50), where the pattern has to change.
  for (const auto& [x, y] :
       {std::pair{10, 10}, {150, 10}, {10, 90}, {150, 90}, {99, 49}, {100, 50}}) {
    const auto expected = testPatternColour(x, y, 200, 100);
    // The data is row-major, so (150,90) is element 90 * 200 + 150 = 18150.
    const Pixel p = pixels[static_cast<std::size_t>(y * 200 + x)];
    EXPECT_EQ((PatternColour{p.r, p.g, p.b}), expected) << x << "," << y;
  }
  EXPECT_TRUE(window->close());
  // The same window id is asked about again after close, so it must no longer be managed.
  EXPECT_FALSE(client.isManaged(window->window()));
}

TEST(X11Fixture, InputLogRecordsEventsInItsFormat) {
  // The pid in the name keeps test processes running at once from sharing a log, and removing a
  // stale file first keeps old lines out of the read-back.
  const auto log = std::filesystem::temp_directory_path() /
                   ("tw-input-log-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(log);
  auto window = TestWindow::launch({.inputLog = log.string()});
  ASSERT_TRUE(window) << window.error();
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(c, &xcb_disconnect);
  // The key-press struct is used for every kind sent here because key, button and motion events
  // share the fields set below in the X protocol layout.
  auto send = [&](std::uint8_t type, std::uint8_t detail, std::uint16_t state, int x, int y) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = detail;
    e.event = window->window();
    e.state = state;
    e.event_x = static_cast<std::int16_t>(x);
    e.event_y = static_cast<std::int16_t>(y);
    e.same_screen = 1;
    // The event mask must match the event kind, or the server delivers the sent event to no client
    // that selected it; motion is the fallback.
    const std::uint32_t mask = type == XCB_KEY_PRESS        ? XCB_EVENT_MASK_KEY_PRESS
                               : type == XCB_KEY_RELEASE    ? XCB_EVENT_MASK_KEY_RELEASE
                               : type == XCB_BUTTON_PRESS   ? XCB_EVENT_MASK_BUTTON_PRESS
                               : type == XCB_BUTTON_RELEASE ? XCB_EVENT_MASK_BUTTON_RELEASE
                                                            : XCB_EVENT_MASK_POINTER_MOTION;
    xcb_send_event(c, 0, window->window(), mask, reinterpret_cast<const char*>(&e));
  };
  send(XCB_MOTION_NOTIFY, 0, 0, 12, 34);
  send(XCB_BUTTON_PRESS, 2, 0, 5, 6);  // not the right button: that opens the popup menu
  send(XCB_BUTTON_RELEASE, 2, 0x200, 5, 6);
  send(XCB_KEY_PRESS, 38, 5, 0, 0);
  send(XCB_KEY_RELEASE, 38, 5, 0, 0);
  // xcb buffers requests, so without the flush the events could still be waiting in this process
  // when the log is polled.
  xcb_flush(c);
  // Button entries log button, x and y without the state, so the release with state 0x200 logs the
  // same values as the press; key entries log keycode and state.
  const std::vector<InputLogEntry> expected{{"motion", {12, 34}},
                                            {"button-press", {2, 5, 6}},
                                            {"button-release", {2, 5, 6}},
                                            {"key-press", {38, 5}},
                                            {"key-release", {38, 5}}};
  std::vector<InputLogEntry> seen;
  // The log is reread on each poll; focus lines can appear at any moment regardless of the sent
  // events, so they are left out before counting.
  EXPECT_TRUE(waitUntil([&] {
    seen.clear();
    for (auto& e : readInputLog(log.string())) {
      if (!e.kind.starts_with("focus")) seen.push_back(e);
    }
    return seen.size() >= expected.size();
  }));
  // Waiting stops once enough lines exist, so this exact comparison is what fails on an extra,
  // missing or reordered entry.
  EXPECT_EQ(seen, expected);
  std::filesystem::remove(log);
}

// A right-click opens the window's own override-redirect popup menu at the click point; a
// click on an item is logged and closes it, a click elsewhere only closes it.
TEST(X11Fixture, RightClickOpensAPopupMenuWhoseItemsLog) {
  const auto log = std::filesystem::temp_directory_path() /
                   ("tw-popup-log-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(log);
  auto window = TestWindow::launch(
      {.width = 300, .height = 200, .position = std::pair{200, 150}, .inputLog = log.string()});
  ASSERT_TRUE(window) << window.error();
  X11TestClient client;
  client.activate(window->window());
  // Each call rereads the whole log, so counts always reflect every line written so far, and kinds
  // must match exactly.
  auto entries = [&](std::string_view kind) {
    std::vector<InputLogEntry> found;
    for (auto& e : readInputLog(log.string())) {
      if (e.kind == kind) found.push_back(e);
    }
    return found;
  };
  auto waitFor = [&](std::string_view kind, std::size_t count) {
    return waitUntil([&] { return entries(kind).size() >= count; });
  };
  // Where the window's top-left corner is on the screen (the window manager adds a frame).
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> hold(c, &xcb_disconnect);
  // Translating the client window's (0,0) to the root gives its on-screen origin after the window
  // manager's frame offset.
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
      xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window->window(), client.root(), 0, 0), nullptr),
      &std::free);
  ASSERT_TRUE(origin);
  const int x0 = origin->dst_x;
  const int y0 = origin->dst_y;

  // Button 3 at client offset (50,40) opens the popup.
  client.click(x0 + 50, y0 + 40, 3);
  ASSERT_TRUE(waitFor("popup-open", 1));
  const auto open = entries("popup-open").front().values;
  // A click at (x0+50, y0+40) must log the popup's origin at (x0+51, y0+41).
  EXPECT_EQ(open[0], x0 + 51);
  EXPECT_EQ(open[1], y0 + 41);
  // The fourth popup-open value is used as the popup's height; with three rows it must give each
  // row at least 10 pixels.
  ASSERT_GE(open[3], 3 * 10);
  const auto presses = entries("button-press");
  ASSERT_EQ(presses.size(), 1u);
  // The right-click itself still reaches the window, with window-relative coordinates equal to the
  // click offset.
  EXPECT_EQ(presses[0].values, (std::vector<std::int64_t>{3, 50, 40}));
  // The popup is an override-redirect window of the same client, on top at its area.
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> top(
      xcb_translate_coordinates_reply(
          c,
          xcb_translate_coordinates(c, client.root(), client.root(),
                                    static_cast<std::int16_t>(open[0] + 5),
                                    static_cast<std::int16_t>(open[1] + 5)),
          nullptr),
      &std::free);
  ASSERT_TRUE(top);
  ASSERT_NE(top->child, XCB_WINDOW_NONE);
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, top->child), nullptr),
      &std::free);
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->override_redirect);
  // Clearing the low 21 bits leaves the part of the id shared by windows of one client, so equal
  // values tie the popup to the test window's client.
  EXPECT_EQ(top->child & ~0x1fffffu, window->window() & ~0x1fffffu);

  // The second item (a third of the height down, plus a bit).
  const int itemY = static_cast<int>(open[1] + open[3] / 3 + open[3] / 6);
  client.click(static_cast<int>(open[0] + 10), itemY, 1);
  ASSERT_TRUE(waitFor("popup-close", 1));
  EXPECT_EQ(entries("popup-item"), (std::vector<InputLogEntry>{{"popup-item", {2}}}));
  // The item click is logged by the popup as a button-1 press and not as a window press.
  ASSERT_EQ(entries("popup-button-press").size(), 1u);
  EXPECT_EQ(entries("popup-button-press")[0].values[0], 1);

  // Opened again, a click outside only closes it: the window sees no press of it.
  client.click(x0 + 20, y0 + 20, 3);
  ASSERT_TRUE(waitFor("popup-open", 2));
  client.click(x0 + 250, y0 + 20, 1);
  ASSERT_TRUE(waitFor("popup-close", 2));
  EXPECT_EQ(entries("popup-item").size(), 1u);
  EXPECT_EQ(entries("button-press").size(), 2u);  // the two right-clicks
  // Two presses and two releases mean neither left click made while the popup was open reached the
  // window.
  EXPECT_EQ(entries("button-release").size(), 2u);
  // Closed, a click reaches the window again.
  client.click(x0 + 250, y0 + 20, 1);
  // A third button-press, from this left click, shows the window receives input again once the
  // popup is gone.
  EXPECT_TRUE(waitFor("button-press", 3));
  std::filesystem::remove(log);
}

// Parsing accepts only known kinds with exactly their number of integer values, single-space
// separated, and rejects everything else, the empty line included.
TEST(X11Fixture, InputLogLinesParseStrictly) {
  struct Case {
    const char* line;
    std::optional<InputLogEntry> entry;
  };
  const Case cases[] = {
      {"motion 1 2", InputLogEntry{"motion", {1, 2}}},
      {"motion -3 4", InputLogEntry{"motion", {-3, 4}}},
      {"key-press 38 4", InputLogEntry{"key-press", {38, 4}}},
      {"focus-in", InputLogEntry{"focus-in", {}}},
      {"popup-open 5 6 140 72", InputLogEntry{"popup-open", {5, 6, 140, 72}}},
      {"popup-item 2", InputLogEntry{"popup-item", {2}}},
      {"popup-close", InputLogEntry{"popup-close", {}}},
      {"popup-item", std::nullopt},
      {"motion 1", std::nullopt},
      {"motion 1 2 3", std::nullopt},
      {"motion 1 x", std::nullopt},
      {"motion 1  2", std::nullopt},
      {"scroll 1 2", std::nullopt},
      {"", std::nullopt},
  };
  // The raw line is printed on failure to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(parseInputLogLine(c.line), c.entry) << c.line;
}

}  // namespace
}  // namespace tw::test
