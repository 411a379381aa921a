/*
 * Paints decoded frames scaled into the widget and turns mouse, wheel and key events into calls on
 * the input sink, with positions mapped to host coordinates through the current placement. Input
 * goes out only while it is enabled. Key presses are tracked so each press sent gets one release,
 * also when focus leaves or input is switched off. Size changes reach the host as device pixels
 * once a single-shot debounce timer fires.
 */
#include "client/viewer/video_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tw::client {
namespace {

// Upper bound for each side of a requested size, in device pixels.
constexpr std::uint32_t kLargestViewport = 16'384;

std::optional<ViewerPointerButton> buttonOf(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return ViewerPointerButton::primary;
    case Qt::RightButton:
      return ViewerPointerButton::secondary;
    case Qt::MiddleButton:
      return ViewerPointerButton::middle;
    // Any other button is not forwarded; its press and release are ignored.
    default:
      return std::nullopt;
  }
}

std::uint32_t devicePixels(int logical, qreal ratio) {
  // Example: 801 logical pixels at ratio 1.25 give 1001.25, which rounds to 1001; a zero size
  // still requests 1.
  const double pixels = std::round(logical * ratio);
  return static_cast<std::uint32_t>(std::clamp(pixels, 1.0, double(kLargestViewport)));
}

}  // namespace

VideoWidget::VideoWidget(VideoInputSink sink, std::chrono::milliseconds resizeDebounce,
                         QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
  setObjectName("videoWidget");
  // StrongFocus lets the widget take keys after a click or Tab; mouse tracking sends moves with no
  // button held.
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // paintEvent fills the whole area itself, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(64, 48);
  resizeTimer_.setSingleShot(true);
  resizeTimer_.setInterval(static_cast<int>(resizeDebounce.count()));
  QObject::connect(&resizeTimer_, &QTimer::timeout, this, [this] { requestCurrentSize(); });
}

void VideoWidget::showFrame(std::shared_ptr<const DecodedFrame> frame) {
  // A null or empty frame leaves the current picture shown.
  if (!frame || frame->width() <= 0 || frame->height() <= 0) return;
  const uchar* pixels = frame->pixels();
  const int width = frame->width();
  const int height = frame->height();
  const int stride = frame->stride();
  // The image reads the decoder's buffer in place; the holder keeps it alive until the image
  // and every copy of it are gone.
  auto* holder = new std::shared_ptr<const DecodedFrame>(std::move(frame));
  image_ = QImage(
      pixels, width, height, stride, QImage::Format_RGB32,
      [](void* info) { delete static_cast<std::shared_ptr<const DecodedFrame>*>(info); }, holder);
  update();
}

void VideoWidget::clearFrame() {
  image_ = QImage();
  update();
}

VideoPlacement VideoWidget::placement() const {
  return placeVideo(image_.width(), image_.height(), width(), height());
}

void VideoWidget::setInputEnabled(bool enabled) {
  // Keys are released before the flag is cleared, because releaseHeldKeys sends nothing once input
  // is off.
  if (!enabled) releaseHeldKeys();
  inputEnabled_ = enabled;
}

void VideoWidget::requestCurrentSize() {
  // Stopping the timer lets a direct call replace a pending debounced one.
  resizeTimer_.stop();
  if (!inputEnabled_ || !sink_.resize) return;
  const qreal ratio = devicePixelRatioF();
  sink_.resize(devicePixels(width(), ratio), devicePixels(height(), ratio));
}

void VideoWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const VideoPlacement where = placement();
  if (where.empty()) return;
  // Smoothing is used only when the picture is scaled; at scale 1 the pixels are copied as they
  // are.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, where.scale != 1.0);
  painter.drawImage(QRectF(where.x, where.y, where.width, where.height), image_);
}

void VideoWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A drag produces many sizes; the host gets the one the user settles on.
  if (inputEnabled_) resizeTimer_.start();
}

void VideoWidget::sendPointer(const QPointF& position, std::optional<ViewerPointerButton> button,
                              std::optional<bool> pressed) {
  const VideoPlacement where = placement();
  // No pointer event is sent while no picture is placed, since there is nothing to map the
  // position onto.
  if (!inputEnabled_ || where.empty() || !sink_.pointer) return;
  const PointerCoordinates mapped = mapToHost(where, position.x(), position.y());
  sink_.pointer(mapped.x, mapped.y, button, pressed);
}

void VideoWidget::mouseMoveEvent(QMouseEvent* event) {
  sendPointer(event->position(), std::nullopt, std::nullopt);
}

void VideoWidget::mousePressEvent(QMouseEvent* event) {
  // A click gives the widget focus, so the keys that follow go to the host.
  setFocus(Qt::MouseFocusReason);
  if (const auto button = buttonOf(event->button())) sendPointer(event->position(), button, true);
}

void VideoWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (const auto button = buttonOf(event->button())) sendPointer(event->position(), button, false);
}

void VideoWidget::wheelEvent(QWheelEvent* event) {
  // The event is accepted even when unused, so the wheel never scrolls a parent widget.
  event->accept();
  if (!inputEnabled_ || !sink_.scroll) return;
  const std::int32_t deltaX = scrollMillipoints(event->angleDelta().x(), event->pixelDelta().x());
  const std::int32_t deltaY = scrollMillipoints(event->angleDelta().y(), event->pixelDelta().y());
  // A wheel event that maps to no movement on either axis sends nothing.
  if (deltaX != 0 || deltaY != 0) sink_.scroll(deltaX, deltaY);
}

void VideoWidget::sendKey(QKeyEvent* event, bool pressed) {
  event->accept();
  // The toolkit reports a held key as release-press pairs; the host wants presses marked as
  // repeats and one release at the end.
  if (!pressed && event->isAutoRepeat()) return;
  if (!inputEnabled_ || !sink_.key) return;
  const auto input =
      keyInputForX11Keycode(event->nativeScanCode(), pressed,
                            modifiersFromX11State(event->nativeModifiers()), event->isAutoRepeat());
  if (!input) return;  // a key the host does not inject would end the session
  if (pressed) {
    // A repeat press inserts the same usage again, which the set ignores.
    heldKeys_.insert(input->usage);
  } else if (heldKeys_.erase(input->usage) == 0) {
    return;  // its press went elsewhere (before the focus came here)
  }
  sink_.key(*input);
}

void VideoWidget::keyPressEvent(QKeyEvent* event) { sendKey(event, true); }

void VideoWidget::keyReleaseEvent(QKeyEvent* event) { sendKey(event, false); }

void VideoWidget::focusOutEvent(QFocusEvent* event) {
  // Releases land elsewhere once the focus is gone; the host must not keep the keys down.
  releaseHeldKeys();
  QWidget::focusOutEvent(event);
}

void VideoWidget::releaseHeldKeys() {
  // The set is emptied even when nothing can be sent, so stale keys are not released later.
  const std::set<std::uint16_t> held = std::exchange(heldKeys_, {});
  if (!inputEnabled_ || !sink_.key) return;
  for (std::uint16_t usage : held) sink_.key(KeyInput{usage, false, 0, false});
}

// Returning false keeps Tab and Backtab from moving focus, so they reach keyPressEvent and go to
// the host.
bool VideoWidget::focusNextPrevChild(bool) { return false; }

}  // namespace tw::client
