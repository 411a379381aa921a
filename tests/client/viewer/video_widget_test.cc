/*
 * Drives VideoWidget with synthetic Qt events and records what it hands to its VideoInputSink. The
 * tests check four things. First, frames are shown from the decoder's own buffer, scaled to fit
 * with their aspect kept. Second, pointer and wheel input is mapped into host coordinates only
 * while input is enabled and a frame is shown. Third, keys travel as physical key usages, with
 * unsupported, unpressed and scan-code-less keys dropped. Fourth, resize requests are sent for the
 * final size once resizing stops. Recorded's sink lambdas append to its vectors in call order, and
 * the mouse() and key() helpers build events carrying X11 native scan codes and modifier state.
 */
#include "client/viewer/video_widget.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "tests/client/viewer/fake_session.h"
#include "tests/host/ui/qt_test_environment.h"

namespace tw::client {
namespace {

using test::PointerCall;
using test::SolidFrame;
using tw::ui::test::settle;

// Native X11 values put into the key events, so that the widget sees the same scan codes and state
// a real X11 event would carry.
constexpr std::uint32_t kX11ShiftMask = 1;
constexpr std::uint32_t kKeycodeA = 38;  // AC01
constexpr std::uint32_t kKeycodeHome = 110;
constexpr std::uint32_t kKeycodeTab = 23;

// What the widget handed on, in order.
struct Recorded {
  std::vector<PointerCall> pointers;
  std::vector<std::pair<std::int32_t, std::int32_t>> scrolls;
  std::vector<KeyInput> keys;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;

  // The lambdas capture this, so a Recorded must outlive the widget it feeds and must not be moved
  // after sink() is called.
  VideoInputSink sink() {
    return {
        .pointer =
            [this](std::uint16_t x, std::uint16_t y, std::optional<ViewerPointerButton> b,
                   std::optional<bool> p) {
              pointers.push_back({x, y, b, p});
            },
        .scroll = [this](std::int32_t dx, std::int32_t dy) { scrolls.emplace_back(dx, dy); },
        .key = [this](const KeyInput& key) { keys.push_back(key); },
        .resize = [this](std::uint32_t w, std::uint32_t h) { resizes.emplace_back(w, h); },
    };
  }
};

void mouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button) {
  // A release reports no buttons still held, while every other event reports the given button as
  // held.
  QMouseEvent event(type, at, widget.mapToGlobal(at), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

void key(QWidget& widget, QEvent::Type type, std::uint32_t keycode, std::uint32_t state = 0,
         bool autoRepeat = false, int qtKey = Qt::Key_A) {
  // The native scan code and native modifier state are what the widget translates; qtKey only sets
  // the layout's key, which lets a test make the two disagree.
  QKeyEvent event(type, qtKey, Qt::NoModifier, keycode, 0, state, QString(), autoRepeat);
  QApplication::sendEvent(&widget, &event);
}

TEST(VideoWidget, DrawsTheDecodedPictureInPlaceScaledWithItsAspectKept) {
  Recorded recorded;
  VideoWidget widget(recorded.sink(), std::chrono::milliseconds(0));
  widget.resize(400, 400);
  auto frame = std::make_shared<SolidFrame>(200, 100, 0xff2080c0u);
  std::weak_ptr<const DecodedFrame> alive = frame;
  const std::uint8_t* pixels = frame->pixels();
  widget.showFrame(std::move(frame));

  EXPECT_EQ(widget.currentImage().size(), QSize(200, 100));
  // The widget must wrap the frame's pixels without copying, which is why the frame has to stay
  // alive while it is shown.
  EXPECT_EQ(widget.currentImage().constBits(), pixels) << "the decoder's buffer, not a copy";
  EXPECT_FALSE(alive.expired()) << "the image keeps the frame alive";

  // 200×100 in 400×400: twice the size, 100-pixel bars above and below.
  const QImage drawn = widget.grab().toImage();
  // Scale 2 puts the 200-pixel-tall picture at y = 100 to 300, so rows 50 and 350 fall in the
  // black bars and rows 105 and 295 fall inside the picture.
  EXPECT_EQ(drawn.pixel(200, 50), 0xff000000u);
  EXPECT_EQ(drawn.pixel(200, 350), 0xff000000u);
  EXPECT_EQ(drawn.pixel(5, 105), 0xff2080c0u);
  EXPECT_EQ(drawn.pixel(395, 295), 0xff2080c0u);

  widget.clearFrame();
  EXPECT_TRUE(alive.expired()) << "cleared pictures are released";
}

TEST(VideoWidget, PointerAndWheelGoOutMappedOnlyWhileInputIsEnabled) {
  Recorded recorded;
  VideoWidget widget(recorded.sink(), std::chrono::milliseconds(0));
  widget.resize(400, 400);
  widget.showFrame(std::make_shared<SolidFrame>(200, 100, 0xffffffffu));

  mouse(widget, QEvent::MouseButtonPress, {10, 150}, Qt::LeftButton);
  EXPECT_TRUE(recorded.pointers.empty()) << "nothing before a window is streamed";

  widget.setInputEnabled(true);
  // Widget (0,100) is picture pixel (0,0): a move with neither button nor press state.
  mouse(widget, QEvent::MouseMove, {0, 100}, Qt::NoButton);
  // Widget (200,200) minus the bar, halved, is picture pixel (100,50) of 200×100.
  mouse(widget, QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton);
  // The bottom-right edge of the shown picture maps to the largest host coordinate, 65535.
  mouse(widget, QEvent::MouseButtonRelease, {399.5, 299.5}, Qt::LeftButton);
  mouse(widget, QEvent::MouseButtonPress, {200, 20}, Qt::RightButton);  // on the bar: clamped
  mouse(widget, QEvent::MouseButtonPress, {200, 200}, Qt::MiddleButton);
  // Buttons with no ViewerPointerButton counterpart send nothing, which is why only five calls are
  // expected.
  mouse(widget, QEvent::MouseButtonPress, {200, 200}, Qt::BackButton);  // no such button
  const std::vector<PointerCall> expected = {
      {0, 0, std::nullopt, std::nullopt},
      {hostCoordinateForPixel(100, 200), hostCoordinateForPixel(50, 100),
       ViewerPointerButton::primary, true},
      {65535, 65535, ViewerPointerButton::primary, false},
      {hostCoordinateForPixel(100, 200), 0, ViewerPointerButton::secondary, true},
      {hostCoordinateForPixel(100, 200), hostCoordinateForPixel(50, 100),
       ViewerPointerButton::middle, true},
  };
  EXPECT_EQ(recorded.pointers, expected);

  QWheelEvent wheel({200, 200}, widget.mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&widget, &wheel);
  QWheelEvent touchpad({200, 200}, widget.mapToGlobal(QPointF(200, 200)), QPoint(-3, 0),
                       QPoint(-36, 0), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
  QApplication::sendEvent(&widget, &touchpad);
  // A wheel notch of 120 angle units becomes 50,000. The touchpad event carries a pixel delta,
  // which takes precedence over its angle delta: −3 pixels becomes −3,000.
  const std::vector<std::pair<std::int32_t, std::int32_t>> scrolls = {{0, 50'000}, {-3'000, 0}};
  EXPECT_EQ(recorded.scrolls, scrolls);

  // Without a picture there is nothing to map onto.
  widget.clearFrame();
  mouse(widget, QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton);
  EXPECT_EQ(recorded.pointers.size(), expected.size());
}

TEST(VideoWidget, KeysAreThePhysicalKeyAndUnsupportedOnesNeverLeave) {
  Recorded recorded;
  VideoWidget widget(recorded.sink(), std::chrono::milliseconds(0));
  widget.resize(400, 300);
  widget.show();
  widget.setInputEnabled(true);
  widget.setFocus();
  settle();

  // Scan code 38 with a layout key of Q still goes out as usage 4, because the physical key is
  // what counts; the shift state becomes modifiers 0x01.
  key(widget, QEvent::KeyPress, kKeycodeA, kX11ShiftMask, false, Qt::Key_Q);  // an AZERTY "Q"
  // An auto-repeat release followed by a repeat press is reported as one press with repeat set, so
  // the release is not recorded.
  key(widget, QEvent::KeyRelease, kKeycodeA, kX11ShiftMask, true);            // repeat pair
  key(widget, QEvent::KeyPress, kKeycodeA, kX11ShiftMask, true);
  key(widget, QEvent::KeyRelease, kKeycodeA, kX11ShiftMask);
  // Home is not forwarded, neither its press nor its release.
  key(widget, QEvent::KeyPress, kKeycodeHome, 0, false, Qt::Key_Home);
  key(widget, QEvent::KeyRelease, kKeycodeHome, 0, false, Qt::Key_Home);
  key(widget, QEvent::KeyPress, 0, 0);  // no scan code (another platform): dropped
  // A release whose press the widget never saw is dropped.
  key(widget, QEvent::KeyRelease, kKeycodeTab, 0, false, Qt::Key_Tab);  // pressed elsewhere
  key(widget, QEvent::KeyPress, kKeycodeTab, 0, false, Qt::Key_Tab);

  // The four recorded keys are: A pressed, A repeated, A released, and Tab pressed.
  ASSERT_EQ(recorded.keys.size(), 4u);
  EXPECT_EQ(recorded.keys[0].usage, 4);
  EXPECT_TRUE(recorded.keys[0].pressed);
  EXPECT_EQ(recorded.keys[0].modifiers, 0x01);
  EXPECT_FALSE(recorded.keys[0].repeat);
  EXPECT_TRUE(recorded.keys[1].pressed);
  EXPECT_TRUE(recorded.keys[1].repeat);
  EXPECT_FALSE(recorded.keys[2].pressed);
  EXPECT_EQ(recorded.keys[3].usage, 43) << "Tab reaches the host instead of moving the focus";
  EXPECT_TRUE(widget.hasFocus());

  // The focus leaves while Tab is held: the host gets its release.
  QWidget other;
  other.show();
  other.activateWindow();
  other.setFocus();
  // Losing focus must release every key still held on the host, or that key would stay down there.
  QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(&widget, &focusOut);
  ASSERT_EQ(recorded.keys.size(), 5u);
  EXPECT_EQ(recorded.keys[4].usage, 43);
  EXPECT_FALSE(recorded.keys[4].pressed);
  widget.close();
  other.close();
  settle();
}

TEST(VideoWidget, TheSizeIsRequestedOnceTheUserStopsResizing) {
  Recorded recorded;
  VideoWidget widget(recorded.sink(), std::chrono::milliseconds(0));
  widget.resize(300, 200);
  // Sizes before input is enabled are never sent, so the show below produces no request.
  widget.show();  // a hidden widget gets its resize events only when shown
  settle();
  EXPECT_TRUE(recorded.resizes.empty()) << "no window is streamed yet";

  widget.setInputEnabled(true);
  // Sends the current 300×200 at once, when streaming begins.
  widget.requestCurrentSize();
  // Three quick resizes collapse into a single request for the last size, sent once the event loop
  // runs.
  widget.resize(500, 300);
  widget.resize(640, 360);
  widget.resize(800, 450);
  settle();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{300, 200}, {800, 450}};
  EXPECT_EQ(recorded.resizes, expected);

  // With input disabled, further resizes are neither sent nor queued.
  widget.setInputEnabled(false);
  widget.resize(900, 500);
  settle();
  EXPECT_EQ(recorded.resizes, expected);
  widget.close();
  settle();
}

}  // namespace
}  // namespace tw::client
