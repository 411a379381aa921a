// Input injection on a real X display (Xvfb + openbox) into tw-test-window, which logs what
// it receives.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "host/kit/input/input_injection_service.h"
#include "host/platform/x11/input/x11_input_injector.h"
#include "host/platform/x11/input/x11_topmost_window.h"
#include "tests/host/input/input_fakes.h"
#include "tests/host/input/x11_input_support.h"
#include "tests/support/x11_client.h"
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
nlohmann::json keyEvent(std::uint64_t sequence, int usage, bool pressed, int modifiers) {
  return {{"type", "keyboard_input"},
          {"session_id", kSession},
          {"sequence", std::to_string(sequence)},
          {"usb_hid_usage", usage},
          {"state", pressed ? "pressed" : "released"},
          {"modifiers", modifiers},
          {"repeat", false}};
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
  const Step steps[] = {
      {pointerEvent(1, 32767, 32767, "secondary", "pressed"), 1},
      {pointerEvent(2, 32767, 32767, "secondary", "released"), 2},
      {pointerEvent(3, 0, 65535, "middle", "pressed"), 3},
      {pointerEvent(4, 65535, 0), 3},  // a drag with the middle button
      {pointerEvent(5, 65535, 0, "middle", "released"), 4},
      {pointerEvent(6, 0, 0, "primary", "pressed"), 5},
      {pointerEvent(7, 0, 0, "primary", "released"), 6},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(service->handle(step.event)) << step.event.dump();
    testing::waitForEntries(log, step.buttonLines, {"button-press", "button-release"});
  }
  const auto buttons = testing::waitForEntries(log, 6, {"button-press", "button-release"});
  EXPECT_EQ(buttons, (std::vector<InputLogEntry>{{"button-press", {3, 159, 119}},
                                                 {"button-release", {3, 159, 119}},
                                                 {"button-press", {2, 0, 239}},
                                                 {"button-release", {2, 319, 0}},
                                                 {"button-press", {1, 0, 0}},
                                                 {"button-release", {1, 0, 0}}}));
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

TEST_F(X11InputInjectionTest, KeysArriveWithTheirModifiersInOrder) {
  const std::string log = directory.file("keys.log");
  TestWindow window = launch({.title = "Keys", .position = {{500, 200}}, .inputLog = log});
  auto service = serviceFor(window);
  struct Step {
    int usage;
    bool pressed;
    int modifiers;
  };
  // X keycodes: a 38, Shift_L 50, Super_L 133, Caps Lock 66.
  const Step steps[] = {
      {4, true, 0x01},   {4, false, 0x01},  // Shift from the flags wraps each stroke
      {225, true, 0x01}, {4, true, 0x01},   // Shift held through its own key stays down
      {4, false, 0x01},  {225, false, 0x00}, {4, true, 0x08}, {4, false, 0x00},  // Command is Super
      {57, true, 0x10},  {57, false, 0x10},  // Caps Lock is only its own key
  };
  std::uint64_t sequence = 1;
  for (const Step& step : steps) {
    ASSERT_TRUE(service->handle(keyEvent(sequence++, step.usage, step.pressed, step.modifiers)));
  }
  const auto keys = testing::waitForEntries(log, 16, {"key-press", "key-release"});
  std::vector<std::pair<std::string, std::int64_t>> strokes;
  for (const auto& entry : keys) strokes.emplace_back(entry.kind, entry.values.at(0));
  using S = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(strokes, (std::vector<S>{{"key-press", 50},
                                     {"key-press", 38},
                                     {"key-release", 50},
                                     {"key-press", 50},
                                     {"key-release", 38},
                                     {"key-release", 50},
                                     {"key-press", 50},
                                     {"key-press", 38},
                                     {"key-release", 38},
                                     {"key-release", 50},
                                     {"key-press", 133},
                                     {"key-press", 38},
                                     {"key-release", 133},
                                     {"key-release", 38},
                                     {"key-press", 66},
                                     {"key-release", 66}}));
  ASSERT_EQ(keys.size(), 16u);
  EXPECT_TRUE(keys[1].values.at(1) & 1) << "a is pressed with Shift";
  EXPECT_TRUE(keys[7].values.at(1) & 1) << "a is pressed with the held Shift";
  EXPECT_TRUE(keys[11].values.at(1) & 64) << "a is pressed with Super (Mod4)";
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
  ASSERT_TRUE(direct.postButtonEvent(targetOnly, MouseButton::left, true, target.window()));
  ASSERT_TRUE(direct.postButtonEvent(targetOnly, MouseButton::left, false, target.window()));
  ASSERT_TRUE(direct.postButtonEvent(coverOnly, MouseButton::right, true, cover.window()));
  ASSERT_TRUE(direct.postButtonEvent(coverOnly, MouseButton::right, false, cover.window()));
  const auto targetButtons = testing::waitForEntries(targetLog, 1, {"button-press"});
  EXPECT_EQ(targetButtons, (std::vector<InputLogEntry>{{"button-press", {1, 10, 10}}}));
  const auto coverButtons = testing::waitForEntries(coverLog, 1, {"button-press"});
  EXPECT_EQ(coverButtons, (std::vector<InputLogEntry>{{"button-press", {3, 250, 140}}}));
  // The topmost lookup itself: a window kept above does not count as covering.
  TestWindow above = launch(
      {.title = "Above", .width = 200, .height = 200, .position = {{90, 490}}, .above = true});
  auto connection = platform::x11::X11Connection::open();
  ASSERT_TRUE(connection);
  EXPECT_EQ(platform::x11::topmostClientAt(**connection, targetX + 10, targetY + 10),
            target.window());
  EXPECT_EQ(platform::x11::topmostClientAt(**connection, coverX + 20, coverY + 20), cover.window());
  EXPECT_EQ(platform::x11::topmostClientAt(**connection, 1900, 10), std::nullopt);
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
