// Draws the session's decoded picture scaled to the widget with its aspect kept, and turns the
// user's mouse, wheel and keys over it into the host's input. Keys are taken from the native
// scan code (the physical key), so the host's layout decides what they type.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "client/input/key_mapping.h"
#include "client/input/pointer_mapping.h"
#include "client/session/viewer_session.h"

namespace tw::client {

// Where the widget's input goes; the owner forwards to the session.
struct VideoInputSink {
  std::function<void(std::uint16_t x, std::uint16_t y, std::optional<ViewerPointerButton>,
                     std::optional<bool> pressed)>
      pointer;
  std::function<void(std::int32_t deltaX, std::int32_t deltaY)> scroll;
  std::function<void(const KeyInput&)> key;
  // The widget's size in device pixels, once it has stopped changing for the debounce time.
  std::function<void(std::uint32_t width, std::uint32_t height)> resize;
};

class VideoWidget final : public QWidget {
 public:
  explicit VideoWidget(VideoInputSink sink,
                       std::chrono::milliseconds resizeDebounce = std::chrono::milliseconds(250),
                       QWidget* parent = nullptr);

  // Shows this picture from now on; the widget keeps the frame alive while it draws it.
  void showFrame(std::shared_ptr<const DecodedFrame> frame);
  void clearFrame();
  [[nodiscard]] const QImage& currentImage() const { return image_; }
  [[nodiscard]] VideoPlacement placement() const;

  // Input reaches the sink only while enabled (a window is being streamed).
  void setInputEnabled(bool enabled);
  // Asks for the current size at once (a window was just selected).
  void requestCurrentSize();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Tab and Backtab belong to the host's window, not to focus changes in the viewer.
  bool focusNextPrevChild(bool next) override;

 private:
  void sendPointer(const QPointF& position, std::optional<ViewerPointerButton> button,
                   std::optional<bool> pressed);
  void sendKey(QKeyEvent* event, bool pressed);
  void releaseHeldKeys();

  VideoInputSink sink_;
  QTimer resizeTimer_;
  QImage image_;
  bool inputEnabled_ = false;
  std::set<std::uint16_t> heldKeys_;
};

}  // namespace tw::client
