/*
 * Exercises InputInjectionService against fakes for discovery, injection, the permission probe and
 * the clock, driving it only through handle, releaseAll, activateTarget and destruction with JSON
 * events built by the helpers below. Each test reads back the fake injector's ordered call log
 * ("place", "focus", "verify" and posted events), so the expectations fix both what is posted and
 * the order of placement, focus and verification around it. The fixture's window has a placement
 * at (100,200) of 640×480 unless a test overrides injector->placement. Sequences must strictly
 * grow across all event kinds, which is why the loops count their own sequence.
 */
#include "host/kit/input/input_injection_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/input/input_fakes.h"

namespace tw::host {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeDiscovery;
using testing::FakeInjector;
using testing::FakeProbe;
using ::testing::IsEmpty;

// Session ID the service is built with; events carrying any other ID are refused as invalid.
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
// The result that verify, focus, place and posts use to report that the window does not have the
// focus; unlike windowUnavailable or injectionFailed, the service retries after it.
const auto kNotFocused = std::unexpected(InputInjectionError::windowNotFocused);

// Builds a pointer event with the sequence as decimal text. button and button_state default to
// JSON null, which the service takes as a plain move; passing only one of them gives the
// half-specified event that BadEventsReachNothing expects to be refused.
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

nlohmann::json keyEvent(std::uint64_t sequence, int usage, bool pressed, int modifiers = 0,
                        bool repeat = false) {
  return {{"type", "keyboard_input"},
          {"session_id", kSession},
          {"sequence", std::to_string(sequence)},
          {"usb_hid_usage", usage},
          {"state", pressed ? "pressed" : "released"},
          {"modifiers", modifiers},
          {"repeat", repeat}};
}

// The fixture owns the fakes through shared pointers, so each test can keep changing their
// behaviour after the service has been built with them.
class InputInjectionServiceTest : public ::testing::Test {
 protected:
  // The window is set before the service is built because its ID is passed to the constructor;
  // construction does not resolve it, as BadEventsReachNothing shows with a resolve count of 0.
  InputInjectionServiceTest() {
    discovery->window = testing::makeWindow(100, 200, 640, 480);
    service = std::make_unique<InputInjectionService>(testing::gateWith(probe), discovery, injector,
                                                      discovery->id, kSession, clock);
  }

  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<InputInjectionService> service;
};

TEST_F(InputInjectionServiceTest, MapsCoordinatesOntoTheWindow) {
  struct Case {
    int x, y;
    double width, height;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, 640, 480, "move (100,200) pid 4242 none"},
      {65535, 65535, 640, 480, "move (739,679) pid 4242 none"},
      {65535, 0, 640, 480, "move (739,200) pid 4242 none"},
      {32768, 16384, 641, 481, "move (420.005,320.002) pid 4242 none"},
      {65535, 65535, 1, 1, "move (100,200) pid 4242 none"},
      {65535, 65535, 0.5, 0.5, "move (100,200) pid 4242 none"},
  };
  // Each case needs a larger sequence than the last, since the service refuses any that does not
  // grow.
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    // The placement is read again for every event, so changing it between cases needs no new
    // service.
    injector->placement = WindowPlacement{100, 200, c.width, c.height};
    injector->calls.clear();
    ASSERT_TRUE(service->handle(pointerEvent(sequence++, c.x, c.y)));
    EXPECT_THAT(injector->posts(), ElementsAre(c.expected));
  }
}

TEST_F(InputInjectionServiceTest, WindowWithoutUsableSizeIsUnavailable) {
  // A width that is zero, negative, infinite or NaN is reported as windowUnavailable before
  // anything is posted.
  for (double width : {0.0, -5.0, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
    injector->placement = WindowPlacement{0, 0, width, 100};
    EXPECT_EQ(service->handle(pointerEvent(1, 5, 5)),
              std::unexpected(InputInjectionError::windowUnavailable));
  }
  EXPECT_THAT(injector->posts(), IsEmpty());
}

// primary, secondary and middle are posted as left, right and center. While a button is down,
// moves name it instead of none, so the move to 65535 carries left until the release at (739,200).
TEST_F(InputInjectionServiceTest, PressFocusesFirstAndDragCarriesTheHeldButton) {
  ASSERT_TRUE(service->handle(pointerEvent(1, 0, 0, "primary", "pressed")));
  ASSERT_TRUE(service->handle(pointerEvent(2, 65535, 0)));
  ASSERT_TRUE(service->handle(pointerEvent(3, 65535, 0, "primary", "released")));
  ASSERT_TRUE(service->handle(pointerEvent(4, 0, 0)));
  ASSERT_TRUE(service->handle(pointerEvent(5, 0, 0, "middle", "pressed")));
  ASSERT_TRUE(service->handle(pointerEvent(6, 0, 65535)));
  // Only the presses take the focus; the window is placed afresh for every event.
  EXPECT_THAT(injector->calls,
              ElementsAre("place", "focus", "verify", "down left (100,200) window 77",  //
                          "place", "move (739,200) pid 4242 left",                      //
                          "place", "up left (739,200) window 77",                       //
                          "place", "move (100,200) pid 4242 none",                      //
                          "place", "focus", "verify", "down center (100,200) window 77", "place",
                          "move (100,679) pid 4242 center"));
  EXPECT_EQ(discovery->resolveCount, 1);
}

// With the focus elsewhere, the move and the scroll of 3000 millipoints (3 points) are posted with
// no focus or verify call.
TEST_F(InputInjectionServiceTest, PointerMovesScrollsAndReleasesNeverTakeTheFocus) {
  injector->verifyDefault = kNotFocused;  // another window has the focus
  ASSERT_TRUE(service->handle(pointerEvent(1, 0, 0)));
  ASSERT_TRUE(service->handle(scrollEvent(2, 0, 3000)));
  EXPECT_THAT(injector->calls, ElementsAre("place", "move (100,200) pid 4242 none", "place",
                                           "scroll 3 0 at (100,200) window 77"));
  // A key and a click do need it, and fail without it.
  EXPECT_EQ(service->handle(keyEvent(3, 4, true)), kNotFocused);
  EXPECT_EQ(service->handle(pointerEvent(4, 0, 0, "primary", "pressed")), kNotFocused);
  // The release of a button held since before the focus went goes out without it.
  injector->verifyDefault = {};
  ASSERT_TRUE(service->handle(pointerEvent(5, 0, 0, "primary", "pressed")));
  injector->verifyDefault = kNotFocused;
  injector->calls.clear();
  // (10,10) maps to 100 + 10/65535 × 639 ≈ 100.098 and 200 + 10/65535 × 479 ≈ 200.073. The release
  // is posted with no verify because the earlier press recorded the left button as held.
  ASSERT_TRUE(service->handle(pointerEvent(6, 10, 10, "primary", "released")));
  EXPECT_THAT(injector->calls, ElementsAre("place", "up left (100.098,200.073) window 77"));
}

TEST_F(InputInjectionServiceTest, WindowIsResolvedOnceAndPlacedAfreshForEachEvent) {
  ASSERT_TRUE(service->handle(pointerEvent(1, 0, 0)));
  // The window moved and grew (the tablet's own resize, say): input follows it.
  injector->placement = WindowPlacement{300, 50, 1001, 801};
  // With the new placement, 65535 maps to 300 + 1000 = 1300 and 50 + 800 = 850, and the scroll
  // that follows reuses that point.
  ASSERT_TRUE(service->handle(pointerEvent(2, 65535, 65535)));
  ASSERT_TRUE(service->handle(scrollEvent(3, 0, 1000)));
  EXPECT_THAT(injector->posts(),
              ElementsAre("move (100,200) pid 4242 none", "move (1300,850) pid 4242 none",
                          "scroll 1 0 at (1300,850) window 77"));
  EXPECT_EQ(discovery->resolveCount, 1);
  // Gone (or owned by another process now): unavailable at once, without retries.
  injector->placeResults = {std::unexpected(InputInjectionError::windowUnavailable)};
  // A placement that reports windowUnavailable ends the event with no pause.
  EXPECT_EQ(service->handle(pointerEvent(4, 0, 0)),
            std::unexpected(InputInjectionError::windowUnavailable));
  EXPECT_THAT(clock->sleeps, IsEmpty());
  // Not shown for a moment (being remapped): retried like an unfocused window.
  injector->placeResults = {kNotFocused, kNotFocused};
  injector->calls.clear();
  // Two windowNotFocused placements cost two pauses and a third placement that succeeds, all
  // without resolving the window again.
  ASSERT_TRUE(service->handle(pointerEvent(5, 0, 0)));
  EXPECT_THAT(injector->calls,
              ElementsAre("place", "place", "place", "move (300,50) pid 4242 none"));
  EXPECT_EQ(clock->sleeps.size(), 2u);
  EXPECT_EQ(discovery->resolveCount, 1);
}

// Until a pointer event arrives, the scroll point is the mapping of 32768 on both axes: 100 +
// 32768/65535 × 639 ≈ 419.505 and 200 + 32768/65535 × 479 ≈ 439.504. Posts give the vertical point
// count before the horizontal one, so a horizontal −2000 reads "scroll 0 -2".
TEST_F(InputInjectionServiceTest, ScrollGoesWhereTheTabletPointerLastWas) {
  // Before any pointer event: the window's centre.
  ASSERT_TRUE(service->handle(scrollEvent(1, 0, 1000)));
  ASSERT_TRUE(service->handle(pointerEvent(2, 0, 65535)));
  ASSERT_TRUE(service->handle(scrollEvent(3, -2000, 0)));
  EXPECT_THAT(injector->posts(),
              ElementsAre("scroll 1 0 at (419.505,439.504) window 77",
                          "move (100,679) pid 4242 none", "scroll 0 -2 at (100,679) window 77"));
}

// While the fake drops posts, handle still succeeds, but neither the key nor the button is
// recorded as held, so the later releaseAll sends nothing. The key release reuses sequence 2,
// already taken by the press, and is refused as outOfOrder.
TEST_F(InputInjectionServiceTest, DroppedPressIsNotHeldAndTheSequenceMovesOn) {
  injector->dropPosts = true;
  ASSERT_TRUE(service->handle(keyEvent(1, 59, true, 0x04)));  // Alt+F2, held elsewhere
  ASSERT_TRUE(service->handle(pointerEvent(2, 0, 0, "primary", "pressed")));
  EXPECT_EQ(service->handle(keyEvent(2, 59, false)),
            std::unexpected(InputInjectionError::outOfOrder));
  injector->dropPosts = false;
  injector->calls.clear();
  service->releaseAll();
  EXPECT_THAT(injector->calls, IsEmpty());
}

// Each axis accumulates millipoints; a post sends whole points truncated toward zero and keeps the
// signed rest, so −1500 from 0 posts −1 and leaves −500. In the last step y goes from −999 to
// 999,001 (999 points, 1 left) and x from 0 to −1,000,000 (−1000 points).
TEST_F(InputInjectionServiceTest, ScrollKeepsMillipointRemainders) {
  struct Step {
    int dx, dy;
    std::vector<std::string> posts;
  };
  const std::vector<Step> steps = {
      {0, 400, {}},
      {0, 400, {}},
      {0, 400, {"scroll 1 0"}},     // 1,200: one point, 200 left
      {0, 800, {"scroll 1 0"}},     // 1,000 exactly
      {0, -1500, {"scroll -1 0"}},  // -500 left
      {0, -500, {"scroll -1 0"}},
      {999, 0, {}},
      {1, -999, {"scroll 0 1"}},                  // x reaches 1,000; y stays -999
      {-1000000, 1000000, {"scroll 999 -1000"}},  // y: -999 + 1,000,000
      {0, 0, {}},
  };
  std::uint64_t sequence = 1;
  for (const Step& step : steps) {
    injector->calls.clear();
    ASSERT_TRUE(service->handle(scrollEvent(sequence++, step.dx, step.dy)));
    std::vector<std::string> posts = injector->posts();
    // Cuts the " at (x,y) window N" tail so that only the point counts are compared.
    for (auto& post : posts) post.erase(post.find(" at "));
    EXPECT_EQ(posts, step.posts) << "step " << sequence - 1;
  }
}

// After the failed post, the y accumulator is back to its value before that event, which is 0, so
// the next 500 stays below a point and the one after reaches exactly 1,000.
TEST_F(InputInjectionServiceTest, ScrollThatFailsToPostKeepsItsMillipoints) {
  injector->postResults.push_back(std::unexpected(InputInjectionError::injectionFailed));
  EXPECT_EQ(service->handle(scrollEvent(1, 0, 1500)),
            std::unexpected(InputInjectionError::injectionFailed));
  injector->calls.clear();
  ASSERT_TRUE(service->handle(scrollEvent(2, 0, 500)));
  EXPECT_THAT(injector->posts(), IsEmpty());  // 0 + 500, not the failed event's 500 + 500
  ASSERT_TRUE(service->handle(scrollEvent(3, 0, 500)));
  EXPECT_THAT(injector->posts(), ElementsAre("scroll 1 0 at (419.505,439.504) window 77"));
}

// Usage 4 is posted as code 30, and modifiers 0x09 become 0x20000 | 0x100000 = 0x120000, as in
// ModifierBitsBecomeEventFlags. Repeat adds the word repeat, and a release with modifiers 0
// carries flags 0x0.
TEST_F(InputInjectionServiceTest, KeysCarryTheirCodeFlagsAndProcess) {
  struct Case {
    int usage;
    bool pressed;
    int modifiers;
    bool repeat;
    const char* expected;
  };
  const Case cases[] = {
      {4, true, 0x09, false, "key down 30 flags 0x120000 pid 4242"},
      {4, true, 0x09, true, "key down 30 flags 0x120000 repeat pid 4242"},
      {4, false, 0x00, false, "key up 30 flags 0x0 pid 4242"},
      {225, true, 0x01, false, "key down 42 flags 0x20000 pid 4242"},
      {57, true, 0x10, false, "key down 58 flags 0x10000 pid 4242"},
      {231, true, 0xE8, false, "key down 126 flags 0x900000 pid 4242"},  // bits 6, 7 dropped
  };
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    injector->calls.clear();
    ASSERT_TRUE(service->handle(keyEvent(sequence++, c.usage, c.pressed, c.modifiers, c.repeat)));
    EXPECT_THAT(injector->posts(), ElementsAre(c.expected));
  }
}

// Usages missing from the key table are refused before any post and do not advance the last
// accepted sequence, so 5 can be used again.
TEST_F(InputInjectionServiceTest, UnsupportedKeyPostsNothingAndKeepsTheSequence) {
  EXPECT_EQ(service->handle(keyEvent(5, 74, true)),
            std::unexpected(InputInjectionError::unsupportedKey));
  EXPECT_EQ(service->handle(keyEvent(5, 50, true)),
            std::unexpected(InputInjectionError::unsupportedKey));
  EXPECT_THAT(injector->posts(), IsEmpty());
  EXPECT_TRUE(service->handle(keyEvent(5, 4, true)));  // the failed 5 was not counted
}

// A sequence equal to or below the last accepted one is refused whatever the event kind, while a
// jump from 10 to 1000 is accepted.
TEST_F(InputInjectionServiceTest, SequencesMustGrow) {
  ASSERT_TRUE(service->handle(pointerEvent(10, 0, 0)));
  EXPECT_EQ(service->handle(pointerEvent(10, 0, 0)),
            std::unexpected(InputInjectionError::outOfOrder));
  EXPECT_EQ(service->handle(scrollEvent(9, 0, 5000)),
            std::unexpected(InputInjectionError::outOfOrder));
  EXPECT_TRUE(service->handle(keyEvent(1000, 4, true)));  // gaps are fine
  EXPECT_THAT(injector->posts(),
              ElementsAre("move (100,200) pid 4242 none", "key down 30 flags 0x0 pid 4242"));
}

// Each case fails validation (foreign session, button without state, a scroll delta one past
// 1,000,000, usage 0, a non-object) before the window is resolved or the injector is called.
TEST_F(InputInjectionServiceTest, BadEventsReachNothing) {
  nlohmann::json otherSession = pointerEvent(1, 0, 0);
  otherSession["session_id"] = "00000000000000000000000000000001";
  const nlohmann::json cases[] = {otherSession, pointerEvent(2, 0, 0, "primary"),
                                  scrollEvent(3, 1000001, 0), keyEvent(4, 0, true),
                                  nlohmann::json::array()};
  for (const auto& event : cases) {
    EXPECT_EQ(service->handle(event), std::unexpected(InputInjectionError::invalidEvent))
        << event.dump();
  }
  EXPECT_THAT(injector->calls, IsEmpty());
  EXPECT_EQ(discovery->resolveCount, 0);
}

// A key verifies first and only after a failed verify calls focus, once; each later attempt places
// and verifies again after a 10 ms pause.
TEST_F(InputInjectionServiceTest, FocusIsRetriedUntilVerified) {
  // Unfocused: focus once, then only verify again while the window takes its time.
  injector->verifyResults = {kNotFocused, kNotFocused, kNotFocused};
  ASSERT_TRUE(service->handle(keyEvent(1, 4, true)));
  EXPECT_THAT(injector->calls, ElementsAre("place", "verify", "focus", "verify", "place", "verify",
                                           "place", "verify", "key down 30 flags 0x0 pid 4242"));
  EXPECT_EQ(clock->sleeps, (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(10),
                                                                  std::chrono::milliseconds(10)}));
  EXPECT_EQ(discovery->resolveCount, 1);  // placed afresh in every attempt, resolved once
}

// Of the fifty attempts, the first makes two verify calls around its focus and the other 49 one
// each, giving 51 verifies, with a pause between attempts.
TEST_F(InputInjectionServiceTest, FocusGivesUpAfterFiftyAttempts) {
  injector->verifyDefault = kNotFocused;
  EXPECT_EQ(service->handle(keyEvent(1, 4, true)), kNotFocused);
  EXPECT_THAT(injector->posts(), IsEmpty());
  EXPECT_EQ(std::count(injector->calls.begin(), injector->calls.end(), "focus"), 1);
  EXPECT_EQ(std::count(injector->calls.begin(), injector->calls.end(), "verify"), 51);
  EXPECT_EQ(clock->sleeps.size(), 49u);
}

// Fake time reaches 500 ms after five pauses; no attempt starts at 600 ms, so the deadline falls
// in between, well before the attempt limit.
TEST_F(InputInjectionServiceTest, FocusGivesUpAtTheDeadline) {
  injector->verifyDefault = kNotFocused;
  // Each pause takes 100 ms: attempts at 0, 100, ..., 500 ms.
  clock->onSleep = [&] { clock->current += std::chrono::milliseconds(90); };
  EXPECT_EQ(service->handle(keyEvent(1, 4, true)), kNotFocused);
  EXPECT_EQ(std::count(injector->calls.begin(), injector->calls.end(), "place"), 6);
  EXPECT_EQ(clock->sleeps.size(), 5u);
}

// A focus call that itself reports windowNotFocused is made again in the next attempt, after
// placing and verifying again.
TEST_F(InputInjectionServiceTest, FailedFocusIsTriedAgainInTheNextAttempt) {
  injector->verifyResults = {kNotFocused, kNotFocused};
  injector->focusResults = {kNotFocused};
  ASSERT_TRUE(service->handle(keyEvent(1, 4, true)));
  EXPECT_THAT(injector->calls, ElementsAre("place", "verify", "focus", "place", "verify", "focus",
                                           "verify", "key down 30 flags 0x0 pid 4242"));
}

// A press whose post reports windowNotFocused is retried with place and verify only, as the focus
// was already taken. The press that fails with injectionFailed does not record its button, so only
// right is released later.
TEST_F(InputInjectionServiceTest, CoveredClickIsRetriedAndDoesNotHoldTheButton) {
  injector->postResults = {kNotFocused};
  ASSERT_TRUE(service->handle(pointerEvent(1, 0, 0, "secondary", "pressed")));
  EXPECT_THAT(injector->calls,
              ElementsAre("place", "focus", "verify", "down right (100,200) window 77", "place",
                          "verify", "down right (100,200) window 77"));
  injector->calls.clear();
  injector->postResults = {std::unexpected(InputInjectionError::injectionFailed)};
  EXPECT_EQ(service->handle(pointerEvent(2, 0, 0, "primary", "pressed")),
            std::unexpected(InputInjectionError::injectionFailed));
  injector->calls.clear();
  service->releaseAll();
  EXPECT_THAT(injector->calls, ElementsAre("release right"));  // left was never held
}

// A missing window, a probe answering false to its first or second question within the event, and
// a verify error other than windowNotFocused each end the event with no post and no pause.
TEST_F(InputInjectionServiceTest, OtherFailuresEndTheEventAtOnce) {
  struct Case {
    std::function<void()> arrange;
    InputInjectionError expected;
  };
  const Case cases[] = {
      {[&] { discovery->window = nullptr; }, InputInjectionError::windowUnavailable},
      {[&] { probe->answers = {false}; }, InputInjectionError::accessibilityRequired},
      {[&] {
         // The first answer grants permission and the second refuses it, so the probe is asked
         // again later in the same event.
         probe->answers = {true, false};
       },
       InputInjectionError::accessibilityRequired},
      {[&] { injector->verifyResults = {std::unexpected(InputInjectionError::injectionFailed)}; },
       InputInjectionError::injectionFailed},
  };
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    // Restored before each case because the first case removes it.
    discovery->window = testing::makeWindow(100, 200, 640, 480);
    injector->calls.clear();
    clock->sleeps.clear();
    c.arrange();
    EXPECT_EQ(service->handle(keyEvent(sequence++, 4, true)), std::unexpected(c.expected));
    EXPECT_THAT(injector->posts(), IsEmpty());
    EXPECT_THAT(clock->sleeps, IsEmpty());
  }
}

// The left button and usages 4 and 225 are held; releaseAll sends one release for each with flags
// 0x0 and then forgets them, so a second call posts nothing.
TEST_F(InputInjectionServiceTest, ReleaseAllLetsGoOfButtonsAndKeysOnce) {
  ASSERT_TRUE(service->handle(pointerEvent(1, 65535, 65535, "primary", "pressed")));
  ASSERT_TRUE(service->handle(keyEvent(2, 4, true, 0x01)));
  ASSERT_TRUE(service->handle(keyEvent(3, 225, true, 0x01)));
  injector->calls.clear();
  injector->postResults = {std::unexpected(InputInjectionError::injectionFailed)};
  service->releaseAll();
  // The failed button release does not keep the keys down.
  EXPECT_THAT(injector->calls, ElementsAre("release left", "key up 30 flags 0x0 pid 4242",
                                           "key up 42 flags 0x0 pid 4242"));
  injector->calls.clear();
  service->releaseAll();
  EXPECT_THAT(injector->calls, IsEmpty());
}

// Without permission releaseAll posts nothing yet still forgets the held key, so once permission
// is back there is nothing left to release.
TEST_F(InputInjectionServiceTest, ReleaseAllWithoutPermissionOnlyForgets) {
  ASSERT_TRUE(service->handle(keyEvent(1, 4, true)));
  probe->granted = false;
  injector->calls.clear();
  service->releaseAll();
  probe->granted = true;
  service->releaseAll();
  EXPECT_THAT(injector->calls, IsEmpty());
}

// Destroying the service releases the held middle button and usage 44, posted as code 57.
TEST_F(InputInjectionServiceTest, EndingTheServiceReleasesWhatIsHeld) {
  ASSERT_TRUE(service->handle(pointerEvent(1, 0, 0, "middle", "pressed")));
  ASSERT_TRUE(service->handle(keyEvent(2, 44, true)));
  injector->calls.clear();
  service.reset();
  EXPECT_THAT(injector->calls, ElementsAre("release center", "key up 57 flags 0x0 pid 4242"));
}

// Unlike handle, activateTarget does not place the window and calls focus before its first verify.
// It then verifies again, 50 times in all when the focus never comes, and reports
// windowUnavailable when discovery finds no window or accessibilityRequired when the probe
// refuses.
TEST_F(InputInjectionServiceTest, ActivateTargetFocusesOnceThenOnlyVerifies) {
  injector->verifyResults = {kNotFocused, kNotFocused};
  auto window = service->activateTarget();
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ((*window)->identity().windowID, 77u);
  EXPECT_THAT(injector->calls, ElementsAre("focus", "verify", "verify", "verify"));

  injector->calls.clear();
  injector->verifyDefault = kNotFocused;
  EXPECT_EQ(service->activateTarget(), kNotFocused);
  EXPECT_EQ(std::count(injector->calls.begin(), injector->calls.end(), "focus"), 1);
  EXPECT_EQ(std::count(injector->calls.begin(), injector->calls.end(), "verify"), 50);

  discovery->window = nullptr;
  EXPECT_EQ(service->activateTarget(), std::unexpected(InputInjectionError::windowUnavailable));
  discovery->window = testing::makeWindow(0, 0, 10, 10);
  probe->granted = false;
  EXPECT_EQ(service->activateTarget(), std::unexpected(InputInjectionError::accessibilityRequired));
}

}  // namespace
}  // namespace tw::host
