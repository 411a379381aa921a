#include "host/kit/input/window_resize_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/kit/input/display_scale_viewport_sizer.h"
#include "tests/host/input/input_fakes.h"

namespace tw::host {
namespace {

using ::testing::ElementsAre;
using testing::FakeChanger;
using testing::FakeClock;
using testing::FakeDiscovery;
using testing::FakeDisplays;
using testing::FakeProbe;
using ::testing::IsEmpty;
using testing::RecordingLogger;

class WindowResizeServiceTest : public ::testing::Test {
 protected:
  WindowResizeServiceTest() {
    displays->displays = {DisplayDescription{
        .displayID = 1,
        .bounds = {0, 0, 1440, 900},
        .screen = DisplayScreen{.backingScale = 2, .visibleFrame = {0, 25, 1440, 875}}}};
    setWindow({800.7, 600.2});
    // A window takes the size it is given unless a test says otherwise.
    changer->onSet = [this](WindowSize size) { setWindow(size); };
    service = std::make_unique<WindowResizeService>(
        testing::gateWith(probe), discovery, changer,
        std::make_shared<DisplayScaleViewportSizer>(displays), logger, clock);
  }

  void setWindow(WindowSize size) {
    discovery->window = testing::makeWindow(20, 30, size.width, size.height);
  }
  void prepare() {
    service->prepare(discovery->id, *discovery->window);
    logger->lines.clear();
  }

  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  std::shared_ptr<FakeChanger> changer = std::make_shared<FakeChanger>();
  std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<WindowResizeService> service;
};

TEST_F(WindowResizeServiceTest, PrepareRecordsTheOriginalSize) {
  service->prepare(discovery->id, *discovery->window);
  EXPECT_THAT(logger->lines, ElementsAre("info: Fenstergröße: Ausgangsgröße 800x600 erfasst"));
  EXPECT_EQ(changer->forgets, 1);
}

TEST_F(WindowResizeServiceTest, ViewportSizeBounds) {
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::invalidSize));
  prepare();
  struct Case {
    std::int64_t width, height;
    bool accepted;
  };
  const Case cases[] = {{0, 1, false},     {1, 0, false},    {16385, 1, false},
                        {1, 16385, false}, {-3, 100, false}, {16384, 16384, true},
                        {2, 2, true},      {16384, 1, true}};
  for (const Case& c : cases) {
    auto result = service->resize(c.width, c.height);
    EXPECT_EQ(result.has_value(), c.accepted) << c.width << "x" << c.height;
    if (!c.accepted) {
      EXPECT_EQ(result.error(), WindowResizeError::invalidSize);
    }
  }
  ASSERT_TRUE(service->restore());
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::invalidSize));
}

TEST_F(WindowResizeServiceTest, ResizeAnswersTargetAppliedAndCaptureSizes) {
  prepare();
  struct Case {
    std::int64_t width, height;
    std::optional<WindowSize> accepted;  // what the application takes; absent: the target
    WindowResizeResult expected;
  };
  const Case cases[] = {
      {2048, 1536, std::nullopt, {{1024, 768}, {1024, 768}, {2048, 1536}}},
      {4096, 2160, std::nullopt, {{1440, 759}, {1440, 759}, {2880, 1518}}},
      {1001, 800, std::nullopt, {{500, 400}, {500, 400}, {1000, 800}}},
      // a minimum size, and a terminal that snaps to its cells
      {400, 300, WindowSize{320, 240}, {{200, 150}, {320, 240}, {640, 480}}},
      {1000, 700, WindowSize{497.5, 343}, {{500, 350}, {497.5, 343}, {995, 686}}},
  };
  for (const Case& c : cases) {
    changer->acceptedSize = c.accepted;
    EXPECT_EQ(service->resize(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(WindowResizeServiceTest, RefusedChangeAnswersTheCurrentSizeAndRestoresNothing) {
  for (auto refusal : {WindowResizeError::resizeRejected, WindowResizeError::windowUnavailable}) {
    prepare();
    changer->results = {std::unexpected(refusal)};
    auto result = service->resize(2048, 1536);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->targetSize, (WindowSize{1024, 768}));
    EXPECT_EQ(result->appliedSize, (WindowSize{800.7, 600.2}));
    EXPECT_EQ(result->captureSize, (WindowSize{1601, 1200}));
    changer->asked.clear();
    const int forgets = changer->forgets;
    EXPECT_TRUE(service->restore());
    EXPECT_THAT(changer->asked, IsEmpty());  // no resize was accepted: nothing to put back
    EXPECT_EQ(changer->forgets, forgets + 1);
    EXPECT_THAT(logger->lines, IsEmpty());
  }
}

TEST_F(WindowResizeServiceTest, ResizeNeedsTheWindowAndThePermission) {
  prepare();
  probe->granted = false;
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::accessibilityRequired));
  probe->granted = true;
  discovery->window = nullptr;
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::windowUnavailable));
  EXPECT_THAT(changer->asked, IsEmpty());
}

TEST_F(WindowResizeServiceTest, RestoreConfirmedAtOnce) {
  prepare();
  ASSERT_TRUE(service->resize(2048, 1536));
  changer->asked.clear();
  EXPECT_TRUE(service->restore());
  EXPECT_THAT(changer->asked, ElementsAre(WindowSize{800.7, 600.2}));
  EXPECT_THAT(logger->lines,
              ElementsAre("info: Fenstergröße: Restore angefordert 800x600, AX 800x600",
                          "info: Fenstergröße: Ausgangsgröße 800x600 wiederhergestellt"));
  EXPECT_THAT(clock->sleeps, IsEmpty());
  // Restored means forgotten: a second restore does nothing, a resize needs a new prepare.
  logger->lines.clear();
  EXPECT_TRUE(service->restore());
  EXPECT_THAT(logger->lines, IsEmpty());
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::invalidSize));
}

TEST_F(WindowResizeServiceTest, RestoreWaitsForTheSizeToTakeEffect) {
  prepare();
  ASSERT_TRUE(service->resize(2048, 1536));
  changer->onSet = nullptr;
  changer->acceptedSize = WindowSize{1024, 768};  // the change is still under way
  clock->onSleep = [&] {
    if (clock->sleeps.size() == 3) setWindow({800.2, 600.9});
  };
  changer->asked.clear();
  EXPECT_TRUE(service->restore());
  EXPECT_EQ(changer->asked.size(), 1u);  // requested once, then only watched
  EXPECT_EQ(clock->sleeps.size(), 3u);
  EXPECT_THAT(logger->lines,
              ElementsAre("info: Fenstergröße: Restore angefordert 800x600, AX 1024x768",
                          "info: Fenstergröße: Ausgangsgröße 800x600 wiederhergestellt"));
}

TEST_F(WindowResizeServiceTest, RestoreTimesOut) {
  prepare();
  ASSERT_TRUE(service->resize(2048, 1536));
  changer->onSet = nullptr;  // the application keeps its new size
  EXPECT_EQ(service->restore(), std::unexpected(WindowResizeError::restoreFailed));
  EXPECT_EQ(clock->sleeps.size(), 20u);  // 400 ms in 20 ms pauses
  EXPECT_EQ(logger->lines.back(),
            "error: Fenstergröße: Restore-Frist überschritten, angefordert=true, Ziel 800x600, "
            "beobachtet 1024x768");
  EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::invalidSize));
}

TEST_F(WindowResizeServiceTest, RestoreRetriesAWindowItCannotFindUntilTheDeadline) {
  prepare();
  ASSERT_TRUE(service->resize(2048, 1536));
  for (int pass = 0; pass < 20; ++pass) {
    changer->results.push_back(std::unexpected(WindowResizeError::windowUnavailable));
  }
  changer->asked.clear();
  EXPECT_EQ(service->restore(), std::unexpected(WindowResizeError::restoreFailed));
  EXPECT_EQ(changer->asked.size(), 20u);
  EXPECT_THAT(logger->lines,
              ElementsAre("error: Fenstergröße: Restore-Frist überschritten, angefordert=false, "
                          "Ziel 800x600, beobachtet 1024x768"));
}

TEST_F(WindowResizeServiceTest, RestoreFailuresClearTheState) {
  struct Case {
    std::function<void()> arrange;
    WindowResizeError expected;
  };
  const Case cases[] = {
      {[&] { discovery->window = nullptr; }, WindowResizeError::windowUnavailable},
      {[&] { probe->granted = false; }, WindowResizeError::accessibilityRequired},
      {[&] { changer->results = {std::unexpected(WindowResizeError::resizeRejected)}; },
       WindowResizeError::resizeRejected},
  };
  for (const Case& c : cases) {
    setWindow({800.7, 600.2});
    probe->granted = true;
    prepare();
    ASSERT_TRUE(service->resize(2048, 1536));
    c.arrange();
    const int forgets = changer->forgets;
    EXPECT_EQ(service->restore(), std::unexpected(c.expected));
    EXPECT_EQ(changer->forgets, forgets + 1);
    probe->granted = true;
    EXPECT_EQ(service->resize(640, 480), std::unexpected(WindowResizeError::invalidSize));
  }
}

}  // namespace
}  // namespace tw::host
