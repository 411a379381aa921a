// Input injection on a real X display (Xvfb + openbox) into tw-test-window, which logs what
// it receives.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <thread>

#include "host/kit/input/input_injection_service.h"
#include "host/platform/x11/common/x11_reply.h"
#include "host/platform/x11/input/x11_hit_test.h"
#include "host/platform/x11/input/x11_input_injector.h"
#include "tests/host/input/input_fakes.h"
#include "tests/host/input/x11_input_support.h"
#include "tests/support/x11_client.h"
#include "tests/support/x11_grabbing_client.h"
#include "tests/support/x11_test_window.h"

namespace tw::host {
namespace {

using platform::x11::X11InputInjector;
using test::InputLogEntry;
using test::TestWindow;
using testing::X11TestDiscovery;

constexpr const char* kSession = "00000000000000000000000000000abc";

nlohmann::json pointerEvent(std::uint64_t sequence, int x, int y, const char* button = nullptr,
                            const char* state = nullptr) {
  nlohmann::json event = {{"type", "pointer_input"},
                          {"session_id", kSession},
                          {"sequence", std::to_string(sequence)},
                          {"x", x},
                          {"y", y},
                          {"button", nullptr},
                          {"button_state", nullptr}};
  if (button != nullptr) event["button"] = button;
  if (state != nullptr) event["button_state"] = state;
  return event;
}
nlohmann::json scrollEvent(std::uint64_t sequence, int dx, int dy) {
  return {{"type", "scroll_input"},
          {"session_id", kSession},
          {"sequence", std::to_string(sequence)},
          {"delta_x_milli_points", dx},
          {"delta_y_milli_points", dy}};
}
nlohmann::json keyEvent(std::uint64_t sequence, int usage, bool pressed, int modifiers,
                        bool repeat = false) {
  return {{"type", "keyboard_input"},
          {"session_id", kSession},
          {"sequence", std::to_string(sequence)},
          {"usb_hid_usage", usage},
          {"state", pressed ? "pressed" : "released"},
          {"modifiers", modifiers},
          {"repeat", repeat}};
}

// What the server holds down right now, asked on a connection of the test's own.
struct ServerState {
  ServerState() {
    auto opened = platform::x11::X11Connection::open();
    if (opened) connection = std::move(*opened);
  }
  bool keyDown(std::uint8_t keycode) {
    xcb_connection_t* c = connection->get();
    auto keymap = platform::x11::fetchReply(c, xcb_query_keymap_reply, xcb_query_keymap(c));
    return keymap && ((keymap->keys[keycode / 8] >> (keycode % 8)) & 1);
  }
  std::uint16_t pointerMask() {
    xcb_connection_t* c = connection->get();
    auto pointer = platform::x11::fetchReply(c, xcb_query_pointer_reply,
                                             xcb_query_pointer(c, connection->root()));
    return pointer ? pointer->mask : 0;
  }
  bool autoRepeats(std::uint8_t keycode) {
    xcb_connection_t* c = connection->get();
    auto control =
        platform::x11::fetchReply(c, xcb_get_keyboard_control_reply, xcb_get_keyboard_control(c));
    return control && ((control->auto_repeats[keycode / 8] >> (keycode % 8)) & 1);
  }
  // Where the server shows the target at a root point (the injector's own hit test).
  bool reaches(std::uint32_t target, int x, int y) {
    return platform::x11::reachesTargetAt(*connection, x, y, target);
  }
  std::shared_ptr<platform::x11::X11Connection> connection;
};

// Key lines without Caps Lock in their state: an earlier test may have left it on.
std::vector<InputLogEntry> withoutLock(std::vector<InputLogEntry> entries) {
  for (auto& entry : entries) {
    if (entry.kind.starts_with("key-")) entry.values.at(1) &= ~std::int64_t{XCB_MOD_MASK_LOCK};
  }
  return entries;
}

std::size_t countOf(const std::vector<InputLogEntry>& entries, std::string_view kind) {
  return static_cast<std::size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.kind == kind; }));
}

TestWindow launch(const test::TestWindowOptions& options) {
  auto window = TestWindow::launch(options);
  if (!window) ADD_FAILURE() << window.error();
  return std::move(*window);
}

class X11InputInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::X11Display::shared(); }

  std::unique_ptr<InputInjectionService> serviceFor(const TestWindow& window) {
    return std::make_unique<InputInjectionService>(testing::gateWith(probe), discovery, injector,
                                                   X11TestDiscovery::idFor(window.window()),
                                                   kSession);
  }

  // Moves the window to about root x, y (the window manager may count its frame in) and
  // waits until it is there.
  bool placeAt(test::X11TestClient& client, const TestWindow& window, int x, int y) {
    client.move(window.window(), x, y);
    return test::waitUntil([&] {
      auto reference = discovery->resolve(X11TestDiscovery::idFor(window.window()));
      return reference && std::abs((*reference)->originX() - x) <= 40 &&
             std::abs((*reference)->originY() - y) <= 40;
    });
  }

  testing::TemporaryDirectory directory;
  std::shared_ptr<testing::FakeProbe> probe = std::make_shared<testing::FakeProbe>();
  std::shared_ptr<X11TestDiscovery> discovery = std::make_shared<X11TestDiscovery>();
  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<X11InputInjector> injector = std::make_shared<X11InputInjector>(logger);
};

TEST_F(X11InputInjectionTest, ClickLandsAtTheMappedPixelWithItsButton) {
  const std::string log = directory.file("click.log");
  TestWindow window = launch(
      {.title = "Click", .width = 320, .height = 240, .position = {{200, 150}}, .inputLog = log});
  auto service = serviceFor(window);
  ASSERT_TRUE(service->activateTarget());
  // 32,767 of 65,535 is just below the middle: pixel 159 of 0...319, 119 of 0...239. Each
  // step waits until the window saw its button: the window manager's click-to-focus grab
  // holds the pointer while it handles a press.
  struct Step {
    nlohmann::json event;
    std::size_t buttonLines;
  };
  // The right button goes last: it opens the window's popup menu.
  const Step steps[] = {
      {pointerEvent(1, 0, 0, "primary", "pressed"), 1},
      {pointerEvent(2, 0, 0, "primary", "released"), 2},
      {pointerEvent(3, 0, 65535, "middle", "pressed"), 3},
      {pointerEvent(4, 65535, 0), 3},  // a drag with the middle button
      {pointerEvent(5, 65535, 0, "middle", "released"), 4},
      {pointerEvent(6, 32767, 32767, "secondary", "pressed"), 5},
      {pointerEvent(7, 32767, 32767, "secondary", "released"), 6},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(service->handle(step.event)) << step.event.dump();
    testing::waitForEntries(log, step.buttonLines, {"button-press", "button-release"});
  }
  const auto buttons = testing::waitForEntries(log, 6, {"button-press", "button-release"});
  EXPECT_EQ(buttons, (std::vector<InputLogEntry>{{"button-press", {1, 0, 0}},
                                                 {"button-release", {1, 0, 0}},
                                                 {"button-press", {2, 0, 239}},
                                                 {"button-release", {2, 319, 0}},
                                                 {"button-press", {3, 159, 119}},
                                                 {"button-release", {3, 159, 119}}}));
  const auto motions = test::readInputLog(log);
  EXPECT_NE(std::find(motions.begin(), motions.end(), InputLogEntry{"motion", {319, 0}}),
            motions.end());
}

TEST_F(X11InputInjectionTest, ScrollSendsOneWheelClickPerStepAndKeepsTheRest) {
  const std::string log = directory.file("scroll.log");
  TestWindow window = launch({.title = "Scroll", .position = {{400, 300}}, .inputLog = log});
  auto service = serviceFor(window);
  ASSERT_TRUE(service->handle(pointerEvent(1, 30000, 30000)));
  ASSERT_TRUE(service->handle(scrollEvent(2, 0, 120000)));      // 120 px: two clicks up, 20 left
  ASSERT_TRUE(service->handle(scrollEvent(3, 0, 30000)));       // 50 px: one more
  ASSERT_TRUE(service->handle(scrollEvent(4, 0, -49000)));      // -49 px: nothing yet
  ASSERT_TRUE(service->handle(scrollEvent(5, -50000, -1000)));  // one right, one down
  const auto presses = testing::waitForEntries(log, 5, {"button-press"});
  std::vector<std::int64_t> buttons;
  for (const auto& entry : presses) buttons.push_back(entry.values.at(0));
  EXPECT_EQ(buttons, (std::vector<std::int64_t>{4, 4, 4, 5, 7}));
}

TEST_F(X11InputInjectionTest, KeysArriveWithTheirModifiersPressedAroundEachEvent) {
  const std::string log = directory.file("keys.log");
  TestWindow window = launch({.title = "Keys", .position = {{500, 200}}, .inputLog = log});
  auto service = serviceFor(window);
  ServerState server;
  struct Step {
    int usage;
    bool pressed;
    int modifiers;
  };
  // X keycodes: a 38, Shift_L 50, Super_L 133, Caps Lock 66.
  const Step steps[] = {
      {4, true, 0x01},   {4, false, 0x01},  // Shift from the flags wraps the press
      {225, true, 0x01}, {4, true, 0x01},   // Shift held through its own key wraps it too
      {4, false, 0x01},  {225, false, 0x00}, {4, true, 0x08}, {4, false, 0x00},  // Command is Super
      {57, true, 0x10},  {57, false, 0x10},  // Caps Lock is only its own key
  };
  std::uint64_t sequence = 1;
  for (const Step& step : steps) {
    ASSERT_TRUE(service->handle(keyEvent(sequence++, step.usage, step.pressed, step.modifiers)));
    // Between events no modifier of the tablet is down: the host user's typing is its own.
    EXPECT_FALSE(server.keyDown(50)) << "after step " << sequence - 1;
    EXPECT_FALSE(server.keyDown(133)) << "after step " << sequence - 1;
  }
  const auto keys = testing::waitForEntries(log, 14, {"key-press", "key-release"});
  std::vector<std::pair<std::string, std::int64_t>> strokes;
  for (const auto& entry : keys) strokes.emplace_back(entry.kind, entry.values.at(0));
  using S = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(strokes, (std::vector<S>{{"key-press", 50},
                                     {"key-press", 38},
                                     {"key-release", 50},
                                     {"key-release", 38},
                                     {"key-press", 50},
                                     {"key-press", 38},
                                     {"key-release", 50},
                                     {"key-release", 38},
                                     {"key-press", 133},
                                     {"key-press", 38},
                                     {"key-release", 133},
                                     {"key-release", 38},
                                     {"key-press", 66},
                                     {"key-release", 66}}));
  ASSERT_EQ(keys.size(), 14u);
  EXPECT_TRUE(keys[1].values.at(1) & 1) << "a is pressed with Shift";
  EXPECT_TRUE(keys[5].values.at(1) & 1) << "a is pressed with the held Shift";
  EXPECT_TRUE(keys[9].values.at(1) & 64) << "a is pressed with Super (Mod4)";
  EXPECT_TRUE(server.autoRepeats(38)) << "a repeats again for the host user";
}

TEST_F(X11InputInjectionTest, HeldKeyIsPressedOnceAndRepeatsOnlyAsTheTabletSays) {
  const std::string log = directory.file("hold.log");
  TestWindow window = launch({.title = "Hold", .position = {{520, 220}}, .inputLog = log});
  auto service = serviceFor(window);
  ServerState server;
  ASSERT_TRUE(server.autoRepeats(38));
  ASSERT_TRUE(service->handle(keyEvent(1, 4, true, 0)));
  EXPECT_TRUE(server.keyDown(38)) << "a is held, for a Space-drag say";
  EXPECT_FALSE(server.autoRepeats(38));
  // The hold itself: long past the server's repeat delay (660 ms) at 25 repeats a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(service->handle(keyEvent(2, 4, true, 0, true)));  // the tablet's own repeats
  ASSERT_TRUE(service->handle(keyEvent(3, 4, true, 0, true)));
  ASSERT_TRUE(service->handle(keyEvent(4, 4, false, 0)));
  const auto keys = testing::waitForEntries(log, 6, {"key-press", "key-release"});
  EXPECT_EQ(countOf(keys, "key-press"), 3u);
  EXPECT_EQ(countOf(keys, "key-release"), 3u);
  EXPECT_FALSE(server.keyDown(38));
  EXPECT_TRUE(server.autoRepeats(38)) << "the key's own repeat is back after its release";
}

TEST_F(X11InputInjectionTest, ShortcutsHeldByOthersAndActiveGrabsNeverFire) {
  const std::string log = directory.file("shortcuts.log");
  TestWindow window = launch({.title = "Shortcuts", .position = {{540, 240}}, .inputLog = log});
  auto service = serviceFor(window);
  ASSERT_TRUE(service->activateTarget());
  test::X11GrabbingClient desktop;
  // X keycodes: F2 68, t 28, Super_L 133, a 38; Mod1 8 (Alt), Control 4, Mod4 64.
  ASSERT_TRUE(desktop.grabKeyCore(68, 8));     // Alt+F2 (core, as most desktops)
  ASSERT_TRUE(desktop.grabKeyXI2(28, 4 | 8));  // Ctrl+Alt+T (XInput 2, as GNOME)
  ASSERT_TRUE(desktop.grabKeyCore(133, 0));    // Super alone
  ASSERT_TRUE(desktop.grabKeyCore(38, 64));    // Super+A
  struct Step {
    int usage;
    bool pressed;
    int modifiers;
  };
  const Step steps[] = {
      {226, true, 0x04},  {59, true, 0x04},  {59, false, 0x04}, {226, false, 0},  // Alt+F2
      {224, true, 0x02},  {226, true, 0x06}, {23, true, 0x06},  {23, false, 0x06},
      {226, false, 0x02}, {224, false, 0},   // Ctrl+Alt+T
      {227, true, 0x08},  {227, false, 0},   // Super
      {4, true, 0x08},    {4, false, 0x08},  // Super+A
      {4, true, 0},       {4, false, 0},     // and then a plain key: the session goes on
  };
  std::uint64_t sequence = 1;
  for (const Step& step : steps) {
    ASSERT_TRUE(service->handle(keyEvent(sequence++, step.usage, step.pressed, step.modifiers)))
        << "step " << sequence - 1;
  }
  const auto keys = withoutLock(testing::waitForEntries(log, 2, {"key-press", "key-release"}));
  EXPECT_EQ(keys, (std::vector<InputLogEntry>{{"key-press", {38, 0}}, {"key-release", {38, 0}}}));
  EXPECT_TRUE(desktop.keyPresses().empty());
  EXPECT_EQ(std::count(logger->lines.begin(), logger->lines.end(),
                       "info: Input: Tastendruck verworfen: reason=global_shortcut"),
            3);

  // A program holding the keyboard (a task switcher, a locker) gets no key of the tablet.
  ASSERT_TRUE(desktop.grabKeyboard());
  ASSERT_TRUE(service->handle(keyEvent(sequence++, 5, true, 0)));
  ASSERT_TRUE(service->handle(keyEvent(sequence++, 5, false, 0)));
  EXPECT_TRUE(desktop.keyPresses().empty());
  ASSERT_FALSE(logger->lines.empty());
  EXPECT_EQ(logger->lines.back(), "info: Input: Tastendruck verworfen: reason=active_grab");
  desktop.ungrabKeyboard();
  ASSERT_TRUE(service->handle(keyEvent(sequence++, 5, true, 0)));
  ASSERT_TRUE(service->handle(keyEvent(sequence++, 5, false, 0)));
  const auto after = withoutLock(testing::waitForEntries(log, 4, {"key-press", "key-release"}));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2], (InputLogEntry{"key-press", {56, 0}}));
}

TEST_F(X11InputInjectionTest, ClickOnACoveredSpotIsRefusedAndTheCoverGetsNothing) {
  const std::string targetLog = directory.file("target.log");
  const std::string coverLog = directory.file("cover.log");
  TestWindow target = launch({.title = "Target",
                              .width = 300,
                              .height = 200,
                              .position = {{100, 500}},
                              .inputLog = targetLog});
  TestWindow cover = launch({.title = "Cover",
                             .width = 300,
                             .height = 200,
                             .position = {{250, 560}},
                             .inputLog = coverLog});
  // Placed and stacked explicitly: the window manager may place new windows its own way.
  test::X11TestClient client;
  ASSERT_TRUE(placeAt(client, target, 100, 500));
  ASSERT_TRUE(placeAt(client, cover, 250, 560));
  client.raise(cover.window());
  auto clock = std::make_shared<testing::FakeClock>();
  X11InputInjector direct(logger, clock);

  auto targetRef = discovery->resolve(X11TestDiscovery::idFor(target.window()));
  auto coverRef = discovery->resolve(X11TestDiscovery::idFor(cover.window()));
  ASSERT_TRUE(targetRef && coverRef);
  const double coverX = (*coverRef)->originX();
  const double coverY = (*coverRef)->originY();
  const double targetX = (*targetRef)->originX();
  const double targetY = (*targetRef)->originY();
  // The cover's corner lies on the target's client area, with the cover in front.
  ASSERT_LT(coverX + 20, targetX + 300);
  ASSERT_LT(coverY + 20, targetY + 200);
  const ScreenPoint covered{coverX + 20.5, coverY + 20.5};
  const ScreenPoint targetOnly{targetX + 10, targetY + 10};
  const ScreenPoint coverOnly{coverX + 250, coverY + 140};

  EXPECT_EQ(direct.postButtonEvent(covered, MouseButton::left, true, target.window()),
            std::unexpected(InputInjectionError::windowNotFocused));
  EXPECT_EQ(clock->sleeps.size(), 49u);
  EXPECT_EQ(logger->lines.back(), "info: Input-Fokusprüfung: phase=click_target_covered");

  // A spot only the target holds works; then a click the cover owns shows that the refused
  // click never reached it.
  // Each click is let through before the next: the window manager's click-to-focus grab holds
  // the pointer until it has replayed the press, and a press during it is dropped.
  EXPECT_EQ(direct.postButtonEvent(targetOnly, MouseButton::left, true, target.window()),
            InjectionOutcome::posted);
  EXPECT_EQ(direct.postButtonEvent(targetOnly, MouseButton::left, false, target.window()),
            InjectionOutcome::posted);
  const auto targetButtons =
      testing::waitForEntries(targetLog, 2, {"button-press", "button-release"});
  EXPECT_EQ(targetButtons, (std::vector<InputLogEntry>{{"button-press", {1, 10, 10}},
                                                       {"button-release", {1, 10, 10}}}));
  EXPECT_EQ(direct.postButtonEvent(coverOnly, MouseButton::left, true, cover.window()),
            InjectionOutcome::posted);
  EXPECT_EQ(direct.postButtonEvent(coverOnly, MouseButton::left, false, cover.window()),
            InjectionOutcome::posted);
  const auto coverButtons = testing::waitForEntries(coverLog, 1, {"button-press"});
  EXPECT_EQ(coverButtons, (std::vector<InputLogEntry>{{"button-press", {1, 250, 140}}}));
}

// Whatever another program shows on top of the target at a spot — a window kept above, a
// dock, its own popup menu — covers it; the target's own popup menu does not.
TEST_F(X11InputInjectionTest, OnlyTheTargetAndItsOwnPopupsTakeClicks) {
  const std::string targetLog = directory.file("target.log");
  const std::string otherLog = directory.file("other.log");
  TestWindow target = launch({.title = "Target",
                              .width = 400,
                              .height = 300,
                              .position = {{1000, 300}},
                              .inputLog = targetLog});
  test::X11TestClient client;
  ASSERT_TRUE(placeAt(client, target, 1000, 300));
  auto targetRef = discovery->resolve(X11TestDiscovery::idFor(target.window()));
  ASSERT_TRUE(targetRef);
  const int x0 = static_cast<int>((*targetRef)->originX());
  const int y0 = static_cast<int>((*targetRef)->originY());
  ServerState server;
  auto clock = std::make_shared<testing::FakeClock>();
  X11InputInjector direct(logger, clock);
  auto refusedAndUntouched = [&](const char* what, int x, int y) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(server.reaches(target.window(), x, y)) << "the spot is not covered";
    EXPECT_EQ(direct.postButtonEvent({x + 0.5, y + 0.5}, MouseButton::left, true, target.window()),
              std::unexpected(InputInjectionError::windowNotFocused));
  };
  {
    TestWindow above = launch({.title = "Above",
                               .width = 100,
                               .height = 100,
                               .position = {{x0 + 20, y0 + 20}},
                               .inputLog = otherLog,
                               .above = true});
    ASSERT_TRUE(placeAt(client, above, x0 + 20, y0 + 20));
    client.activate(target.window());  // the target in front of every normal window
    ASSERT_TRUE(test::waitUntil([&] { return client.activeWindow() == target.window(); }));
    refusedAndUntouched("a window kept above", x0 + 60, y0 + 60);
  }
  {
    auto dock = TestWindow::launch({.title = "Dock",
                                    .width = 400,
                                    .height = 40,
                                    .position = {{x0, y0 + 200}},
                                    .inputLog = otherLog,
                                    .type = test::TestWindowType::dock},
                                   false);
    ASSERT_TRUE(dock) << dock.error();
    ASSERT_TRUE(
        test::waitUntil([&] { return !server.reaches(target.window(), x0 + 50, y0 + 210); }));
    refusedAndUntouched("a dock", x0 + 50, y0 + 210);
  }
  {
    // Another program's menu, opened over the target by the host user.
    TestWindow other = launch({.title = "Other",
                               .width = 200,
                               .height = 200,
                               .position = {{x0 - 150, y0 + 40}},
                               .inputLog = otherLog});
    ASSERT_TRUE(placeAt(client, other, x0 - 150, y0 + 40));
    client.activate(other.window());
    ASSERT_TRUE(test::waitUntil([&] { return client.activeWindow() == other.window(); }));
    auto otherRef = discovery->resolve(X11TestDiscovery::idFor(other.window()));
    ASSERT_TRUE(otherRef);
    client.click(static_cast<int>((*otherRef)->originX()) + 190,
                 static_cast<int>((*otherRef)->originY()) + 10, 3);
    const auto opened = testing::waitForEntries(otherLog, 1, {"popup-open"});
    ASSERT_EQ(opened.size(), 1u);
    const int px = static_cast<int>(opened[0].values[0]);
    const int py = static_cast<int>(opened[0].values[1]);
    ASSERT_GT(px + 40, x0);
    refusedAndUntouched("another program's popup menu", px + 40, py + 30);
    client.click(1900, 1000, 1);  // closes it
    ASSERT_TRUE(testing::waitForEntries(otherLog, 1, {"popup-close"}).size() == 1);
  }
  EXPECT_EQ(countOf(test::readInputLog(otherLog), "button-press"), 1u);  // the right-click
  EXPECT_EQ(countOf(test::readInputLog(otherLog), "popup-button-press"), 0u);
  EXPECT_EQ(countOf(test::readInputLog(targetLog), "button-press"), 0u);

  // The target's own popup menu: opened by the tablet's right-click, chosen by its click.
  auto service = serviceFor(target);
  ASSERT_TRUE(service->handle(pointerEvent(1, 16384, 16384, "secondary", "pressed")));
  ASSERT_TRUE(service->handle(pointerEvent(2, 16384, 16384, "secondary", "released")));
  const auto opened = testing::waitForEntries(targetLog, 1, {"popup-open"});
  ASSERT_EQ(opened.size(), 1u);
  // The second item, as a point of the target's area.
  const double itemX = static_cast<double>(opened[0].values[0] + 20 - x0);
  const double itemY = static_cast<double>(opened[0].values[1] + 36 - y0);
  const int tabletX = static_cast<int>(std::ceil(itemX * 65535 / 399));
  const int tabletY = static_cast<int>(std::ceil(itemY * 65535 / 299));
  ASSERT_TRUE(service->handle(pointerEvent(3, tabletX, tabletY, "primary", "pressed")));
  ASSERT_TRUE(service->handle(pointerEvent(4, tabletX, tabletY, "primary", "released")));
  EXPECT_EQ(testing::waitForEntries(targetLog, 1, {"popup-item"}),
            (std::vector<InputLogEntry>{{"popup-item", {2}}}));
}

TEST_F(X11InputInjectionTest, WindowKeptBelowTakesClicksWhereNothingCoversIt) {
  const std::string log = directory.file("below.log");
  TestWindow window =
      launch({.title = "Below", .position = {{1300, 700}}, .inputLog = log, .below = true});
  auto service = serviceFor(window);
  ASSERT_TRUE(service->handle(pointerEvent(1, 1000, 1000, "primary", "pressed")));
  ASSERT_TRUE(service->handle(pointerEvent(2, 1000, 1000, "primary", "released")));
  EXPECT_EQ(testing::waitForEntries(log, 2, {"button-press", "button-release"}).size(), 2u);
}

TEST_F(X11InputInjectionTest, DragHoldsItsButtonAndTheTabletModifiersToTheEnd) {
  const std::string log = directory.file("drag.log");
  TestWindow window = launch({.title = "Drag", .position = {{600, 500}}, .inputLog = log});
  auto service = serviceFor(window);
  ServerState server;
  ASSERT_TRUE(service->handle(keyEvent(1, 225, true, 0x01)));  // the tablet holds Shift
  EXPECT_FALSE(server.keyDown(50));
  ASSERT_TRUE(service->handle(pointerEvent(2, 1000, 1000, "primary", "pressed")));
  for (int step = 1; step <= 5; ++step) {
    ASSERT_TRUE(service->handle(pointerEvent(2 + step, 1000 + step * 8000, 1000 + step * 6000)));
    EXPECT_NE(server.pointerMask() & XCB_KEY_BUT_MASK_BUTTON_1, 0) << "step " << step;
    EXPECT_TRUE(server.keyDown(50)) << "Shift stays down for the whole drag";
  }
  ASSERT_TRUE(service->handle(pointerEvent(8, 41000, 31000, "primary", "released")));
  EXPECT_EQ(server.pointerMask() & XCB_KEY_BUT_MASK_BUTTON_1, 0);
  EXPECT_FALSE(server.keyDown(50));
  const auto buttons = testing::waitForEntries(log, 2, {"button-press", "button-release"});
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].values.at(0), 1);
  // A scroll with Shift held scrolls with Shift (sideways in many programs), then lets go.
  ASSERT_TRUE(service->handle(scrollEvent(9, 0, 50000)));
  const auto shift = withoutLock(testing::waitForEntries(log, 4, {"key-press", "key-release"}));
  const InputLogEntry down{"key-press", {50, 0}};
  const InputLogEntry up{"key-release", {50, 1}};
  EXPECT_EQ(shift, (std::vector<InputLogEntry>{down, up, down, up}));  // the drag, the scroll
  EXPECT_FALSE(server.keyDown(50));
}

TEST_F(X11InputInjectionTest, ScrollGoesOnlyToTheTargetWhereverTheHostPointerIs) {
  const std::string log = directory.file("scroll-target.log");
  const std::string otherLog = directory.file("scroll-other.log");
  TestWindow window = launch({.title = "Scrolled", .position = {{200, 100}}, .inputLog = log});
  TestWindow other = launch({.title = "Parked",
                             .width = 200,
                             .height = 200,
                             .position = {{1500, 100}},
                             .inputLog = otherLog});
  test::X11TestClient client;
  ASSERT_TRUE(placeAt(client, other, 1500, 100));
  auto otherRef = discovery->resolve(X11TestDiscovery::idFor(other.window()));
  ASSERT_TRUE(otherRef);
  // The host user's pointer rests on the other window.
  client.movePointer(static_cast<int>((*otherRef)->originX()) + 100,
                     static_cast<int>((*otherRef)->originY()) + 100);
  auto service = serviceFor(window);
  ASSERT_TRUE(service->handle(scrollEvent(1, 0, 100000)));  // two wheel clicks
  const auto wheel = testing::waitForEntries(log, 2, {"button-press"});
  EXPECT_EQ(wheel.size(), 2u);
  EXPECT_EQ(countOf(test::readInputLog(otherLog), "button-press"), 0u);
  // The window centre covered by the other window: the scroll is dropped, nothing else.
  auto targetRef = discovery->resolve(X11TestDiscovery::idFor(window.window()));
  ASSERT_TRUE(targetRef);
  const int cx = static_cast<int>((*targetRef)->originX() + (*targetRef)->width() / 2);
  const int cy = static_cast<int>((*targetRef)->originY() + (*targetRef)->height() / 2);
  ASSERT_TRUE(placeAt(client, other, cx - 100, cy - 100));
  client.activate(other.window());
  ASSERT_TRUE(test::waitUntil([&] { return client.activeWindow() == other.window(); }));
  ASSERT_TRUE(service->handle(scrollEvent(2, 0, 100000)));
  ASSERT_FALSE(logger->lines.empty());
  EXPECT_EQ(logger->lines.back(), "info: Input: Scrollen verworfen: reason=scroll_target_covered");
  ASSERT_TRUE(service->handle(pointerEvent(3, 0, 0)));  // a sync: the server handled the above
  EXPECT_EQ(countOf(test::readInputLog(otherLog), "button-press"), 0u);
  EXPECT_EQ(countOf(test::readInputLog(log), "button-press"), 2u);
}

TEST_F(X11InputInjectionTest, PointerMovesLeaveTheFocusAloneAndALostFocusLetsKeysGo) {
  const std::string log = directory.file("moves.log");
  TestWindow window = launch({.title = "Moved", .position = {{300, 600}}, .inputLog = log});
  TestWindow other = launch({.title = "Typing", .position = {{1400, 600}}});
  test::X11TestClient client;
  auto service = serviceFor(window);
  ASSERT_TRUE(service->activateTarget());
  ASSERT_TRUE(service->handle(keyEvent(1, 4, true, 0)));  // the tablet holds a
  ServerState server;
  ASSERT_TRUE(server.keyDown(38));
  // The host user turns to another window.
  client.activate(other.window());
  ASSERT_TRUE(test::waitUntil([&] { return client.activeWindow() == other.window(); }));
  for (int step = 0; step < 10; ++step) {
    ASSERT_TRUE(service->handle(pointerEvent(2 + step, step * 6000, step * 6000)));
  }
  EXPECT_EQ(client.activeWindow(), other.window());
  EXPECT_FALSE(server.keyDown(38)) << "the held key must not type into the other window";
  EXPECT_GE(countOf(testing::waitForEntries(log, 5, {"motion"}), "motion"), 5u);
  // The tablet's release of the key changes nothing any more, and takes no focus either.
  ASSERT_TRUE(service->handle(keyEvent(12, 4, false, 0)));
  EXPECT_EQ(client.activeWindow(), other.window());
  EXPECT_EQ(countOf(test::readInputLog(log), "key-press"), 1u);
}

TEST_F(X11InputInjectionTest, FocusIsGivenAndVerifiedOrRefused) {
  TestWindow window = launch({.title = "Focus", .position = {{700, 100}}});
  TestWindow other = launch({.title = "Other", .position = {{750, 150}}});
  auto reference = discovery->resolve(X11TestDiscovery::idFor(window.window()));
  ASSERT_TRUE(reference);
  auto service = serviceFor(window);
  auto activated = service->activateTarget();
  ASSERT_TRUE(activated) << static_cast<int>(activated.error());
  EXPECT_EQ((*activated)->identity().windowID, window.window());
  EXPECT_TRUE(injector->verifyFocusedWindow(**reference));

  // Another window takes the focus: verification names the check that failed.
  test::X11TestClient client;
  client.activate(other.window());
  ASSERT_TRUE(test::waitUntil([&] { return client.activeWindow() == other.window(); }));
  logger->lines.clear();
  EXPECT_EQ(injector->verifyFocusedWindow(**reference),
            std::unexpected(InputInjectionError::windowNotFocused));
  EXPECT_EQ(logger->lines,
            (std::vector<std::string>{"info: Input-Fokusprüfung: phase=frontmost_application"}));

  // A window that takes no focus is refused at once.
  TestWindow refusing = launch({.title = "NoFocus", .position = {{800, 200}}, .noFocus = true});
  auto refusingReference = discovery->resolve(X11TestDiscovery::idFor(refusing.window()));
  ASSERT_TRUE(refusingReference);
  logger->lines.clear();
  EXPECT_EQ(injector->focusWindow(**refusingReference),
            std::unexpected(InputInjectionError::windowNotFocused));
  EXPECT_EQ(logger->lines,
            (std::vector<std::string>{"info: Input-Fokusprüfung: phase=activate_target"}));
}

TEST_F(X11InputInjectionTest, HeldInputIsReleasedWhenTheWindowHasGone) {
  TestWindow window = launch({.title = "Gone", .position = {{900, 400}}});
  auto service = serviceFor(window);
  ASSERT_TRUE(service->handle(pointerEvent(1, 100, 100, "primary", "pressed")));
  ASSERT_TRUE(service->handle(keyEvent(2, 4, true, 0)));
  ASSERT_TRUE(window.close());
  EXPECT_EQ(service->handle(keyEvent(3, 5, true, 0)),
            std::unexpected(InputInjectionError::windowUnavailable));
  service.reset();  // the session ends

  auto connection = platform::x11::X11Connection::open();
  ASSERT_TRUE(connection);
  xcb_connection_t* c = (*connection)->get();
  auto keymap = platform::x11::fetchReply(c, xcb_query_keymap_reply, xcb_query_keymap(c));
  ASSERT_TRUE(keymap);
  EXPECT_FALSE((keymap->keys[38 / 8] >> (38 % 8)) & 1) << "a is still down";
  auto pointer = platform::x11::fetchReply(c, xcb_query_pointer_reply,
                                           xcb_query_pointer(c, (*connection)->root()));
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1, 0) << "the left button is still down";
}

}  // namespace
}  // namespace tw::host
