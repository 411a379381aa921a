// tw-test-window: a small X client of our own for the X11 tests and benchmarks. It draws
// the pattern of tests/support/x11_test_pattern.h, optionally animated, logs the input it
// receives (tests/support/x11_input_log.h), and prints "ready WINDOW_ID" (decimal) on
// standard output once its window is mapped and drawn. It exits on WM_DELETE_WINDOW,
// SIGTERM or SIGINT.
//
// A right-click (button 3 press) on the window opens a popup menu of the same client at the
// click point (its corner one pixel right of and below it), like a toolkit's context menu:
// an override-redirect window of three items that holds an active pointer grab while it is
// open. A button press on an item logs the item and closes the menu; a press anywhere else
// closes it and goes nowhere else.
//
// Options:
//   --title TEXT            _NET_WM_NAME and WM_NAME (default "Tellwind Test Window")
//   --class NAME            WM_CLASS class (default "TwTestWindow"; instance "tw-test-window")
//   --size WxH              initial size (default 320x240)
//   --position X,Y          initial position, as user-specified hints
//   --animate               move the bar at 60 frames per second
//   --input-log FILE        append one line per input event to FILE
//   --no-focus              WM_HINTS input=False and no WM_TAKE_FOCUS
//   --size-increment WxH    WM_NORMAL_HINTS resize increments (like a terminal)
//   --type normal|dialog|dock|desktop|utility   _NET_WM_WINDOW_TYPE (default: none set)
//   --above                 _NET_WM_STATE_ABOVE
//   --below                 _NET_WM_STATE_BELOW
//   --pid-less              no _NET_WM_PID
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/x11_test_pattern.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

struct Options {
  std::string title = "Tellwind Test Window";
  std::string windowClass = "TwTestWindow";
  int width = 320;
  int height = 240;
  std::optional<std::pair<int, int>> position;
  bool animate = false;
  std::string inputLog;
  bool noFocus = false;
  std::optional<std::pair<int, int>> sizeIncrement;
  std::string type;
  bool above = false;
  bool below = false;
  bool pidLess = false;
};

constexpr int kPopupItems = 3;
constexpr int kPopupItemHeight = 24;
constexpr int kPopupWidth = 140;
constexpr std::uint32_t kPopupItemColours[kPopupItems] = {0xe0e0e0, 0xc0c0ff, 0xffc0c0};

bool parsePair(std::string_view text, char separator, std::pair<int, int>& out) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) return false;
  char* end = nullptr;
  const std::string a(text.substr(0, at));
  const std::string b(text.substr(at + 1));
  const long first = std::strtol(a.c_str(), &end, 10);
  if (a.empty() || *end != '\0') return false;
  const long second = std::strtol(b.c_str(), &end, 10);
  if (b.empty() || *end != '\0') return false;
  if (first < -32768 || first > 32767 || second < -32768 || second > 32767) return false;
  out = {static_cast<int>(first), static_cast<int>(second)};
  return true;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    std::pair<int, int> pair;
    if (arg == "--title") {
      const char* v = value();
      if (!v) return std::nullopt;
      options.title = v;
    } else if (arg == "--class") {
      const char* v = value();
      if (!v) return std::nullopt;
      options.windowClass = v;
    } else if (arg == "--size") {
      const char* v = value();
      if (!v || !parsePair(v, 'x', pair) || pair.first < 1 || pair.second < 1) return std::nullopt;
      options.width = pair.first;
      options.height = pair.second;
    } else if (arg == "--position") {
      const char* v = value();
      if (!v || !parsePair(v, ',', pair)) return std::nullopt;
      options.position = pair;
    } else if (arg == "--animate") {
      options.animate = true;
    } else if (arg == "--input-log") {
      const char* v = value();
      if (!v) return std::nullopt;
      options.inputLog = v;
    } else if (arg == "--no-focus") {
      options.noFocus = true;
    } else if (arg == "--size-increment") {
      const char* v = value();
      if (!v || !parsePair(v, 'x', pair) || pair.first < 1 || pair.second < 1) return std::nullopt;
      options.sizeIncrement = pair;
    } else if (arg == "--type") {
      const char* v = value();
      if (!v) return std::nullopt;
      options.type = v;
      if (options.type != "normal" && options.type != "dialog" && options.type != "dock" &&
          options.type != "desktop" && options.type != "utility") {
        return std::nullopt;
      }
    } else if (arg == "--above") {
      options.above = true;
    } else if (arg == "--below") {
      options.below = true;
    } else if (arg == "--pid-less") {
      options.pidLess = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

class TestWindow {
 public:
  TestWindow(xcb_connection_t* c, const Options& options) : c_(c), options_(options) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    width_ = options.width;
    height_ = options.height;
    if (!options.inputLog.empty()) {
      logFd_ = ::open(options.inputLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
  }
  ~TestWindow() {
    if (logFd_ >= 0) ::close(logFd_);
  }

  bool create();
  int run();

 private:
  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  void setProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, std::uint32_t count,
                   const void* data) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, format, count, data);
  }
  void log(const std::string& line) {
    if (logFd_ < 0) return;
    const std::string withEnd = line + "\n";
    // One write per line keeps lines whole for a reader polling the file.
    (void)!::write(logFd_, withEnd.data(), withEnd.size());
  }
  void fill(std::uint32_t rgb, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
    xcb_poly_fill_rectangle(c_, backBuffer_, gc_, 1, &r);
  }
  // Like toolkits do, a picture is drawn off-screen and shown with one copy, so the window
  // changes once per frame (one damage report), never half drawn.
  void ensureBackBuffer() {
    if (backBuffer_ != 0 && backWidth_ == width_ && backHeight_ == height_) return;
    if (backBuffer_ != 0) xcb_free_pixmap(c_, backBuffer_);
    backBuffer_ = xcb_generate_id(c_);
    xcb_create_pixmap(c_, screen_->root_depth, backBuffer_, window_,
                      static_cast<std::uint16_t>(width_), static_cast<std::uint16_t>(height_));
    backWidth_ = width_;
    backHeight_ = height_;
  }
  static std::uint32_t rgb(tw::test::PatternColour c) {
    return (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
  }
  void draw() {
    ensureBackBuffer();
    const int hx = width_ / 2;
    const int hy = height_ / 2;
    fill(rgb(tw::test::kPatternTopLeft), 0, 0, hx, hy);
    fill(rgb(tw::test::kPatternTopRight), hx, 0, width_ - hx, hy);
    fill(rgb(tw::test::kPatternBottomLeft), 0, hy, hx, height_ - hy);
    fill(rgb(tw::test::kPatternBottomRight), hx, hy, width_ - hx, height_ - hy);
    if (options_.animate) {
      const int x = tw::test::animatedBarX(frame_, width_);
      fill(rgb(tw::test::kPatternBar), x, 0, tw::test::kAnimatedBarWidth, height_);
      if (x + tw::test::kAnimatedBarWidth > width_) {
        fill(rgb(tw::test::kPatternBar), 0, 0, x + tw::test::kAnimatedBarWidth - width_, height_);
      }
    }
    xcb_copy_area(c_, backBuffer_, window_, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(width_),
                  static_cast<std::uint16_t>(height_));
  }
  void handle(xcb_generic_event_t* event);
  void openPopup(int rootX, int rootY);
  void closePopup();
  void drawPopup();
  void handlePopupButton(const xcb_button_press_event_t& e, bool press);

  xcb_connection_t* c_;
  const Options& options_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_pixmap_t backBuffer_ = 0;
  int backWidth_ = 0;
  int backHeight_ = 0;
  int width_;
  int height_;
  int logFd_ = -1;
  std::uint64_t frame_ = 0;
  bool announced_ = false;
  bool closeRequested_ = false;
  xcb_atom_t wmProtocols_ = 0;
  xcb_atom_t wmDeleteWindow_ = 0;
  xcb_atom_t wmTakeFocus_ = 0;
  xcb_window_t popup_ = 0;  // the open popup menu; 0 when closed
  bool swallowRelease_ =
      false;  // the press that closed the popup went nowhere; so does its release
};

// The menu's corner is one pixel right of and below the click point, so the release of the
// right button still arrives at the window.
void TestWindow::openPopup(int rootX, int rootY) {
  if (popup_ != 0) return;
  const int height = kPopupItems * kPopupItemHeight;
  const int x = std::max(0, std::min(rootX + 1, int{screen_->width_in_pixels} - kPopupWidth));
  const int y = std::max(0, std::min(rootY + 1, int{screen_->height_in_pixels} - height));
  popup_ = xcb_generate_id(c_);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {
      screen_->white_pixel, 1,
      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, popup_, screen_->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), kPopupWidth, static_cast<std::uint16_t>(height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
  xcb_map_window(c_, popup_);
  // Like a toolkit's menu, the popup holds the pointer while it is open; presses on the
  // client's own windows still arrive there (owner events), all others at the popup.
  free(xcb_grab_pointer_reply(
      c_,
      xcb_grab_pointer(c_, 1, popup_, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                       XCB_CURRENT_TIME),
      nullptr));
  drawPopup();
  // A round trip makes sure the popup is mapped before the log says so.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  log("popup-open " + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(kPopupWidth) + " " + std::to_string(height));
}

void TestWindow::closePopup() {
  if (popup_ == 0) return;
  xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
  xcb_destroy_window(c_, popup_);
  popup_ = 0;
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  log("popup-close");
}

void TestWindow::drawPopup() {
  for (int i = 0; i < kPopupItems; ++i) {
    const std::uint32_t colour = kPopupItemColours[i];
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r{0, static_cast<std::int16_t>(i * kPopupItemHeight), kPopupWidth,
                            kPopupItemHeight - 1};
    xcb_poly_fill_rectangle(c_, popup_, gc_, 1, &r);
  }
}

// Button events while the popup is open: those on the popup itself and, through its grab,
// those outside the client's windows (reported relative to the popup, so outside its area).
void TestWindow::handlePopupButton(const xcb_button_press_event_t& e, bool press) {
  const bool inside = e.event_x >= 0 && e.event_x < kPopupWidth && e.event_y >= 0 &&
                      e.event_y < kPopupItems * kPopupItemHeight;
  if (!inside) {
    if (press) {
      swallowRelease_ = true;
      closePopup();
    }
    return;
  }
  log(std::string(press ? "popup-button-press " : "popup-button-release ") +
      std::to_string(e.detail) + " " + std::to_string(e.event_x) + " " + std::to_string(e.event_y));
  if (press) {
    log("popup-item " + std::to_string(e.event_y / kPopupItemHeight + 1));
    swallowRelease_ = true;  // the item's release comes after the menu is gone
    closePopup();
  }
}

bool TestWindow::create() {
  if (!screen_) return false;
  window_ = xcb_generate_id(c_);
  const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {screen_->black_pixel,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                                      XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE};
  const int x = options_.position ? options_.position->first : 0;
  const int y = options_.position ? options_.position->second : 0;
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width_),
                    static_cast<std::uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, mask, values);
  gc_ = xcb_generate_id(c_);
  const std::uint32_t noExposures = 0;  // copies would otherwise send NoExpose events
  xcb_create_gc(c_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

  const xcb_atom_t utf8 = atom("UTF8_STRING");
  setProperty(atom("_NET_WM_NAME"), utf8, 8, static_cast<std::uint32_t>(options_.title.size()),
              options_.title.data());
  setProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
              static_cast<std::uint32_t>(options_.title.size()), options_.title.data());
  std::string wmClass = std::string("tw-test-window") + '\0' + options_.windowClass + '\0';
  setProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wmClass.size()),
              wmClass.data());
  if (!options_.pidLess) {
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    setProperty(atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  wmProtocols_ = atom("WM_PROTOCOLS");
  wmDeleteWindow_ = atom("WM_DELETE_WINDOW");
  wmTakeFocus_ = atom("WM_TAKE_FOCUS");
  std::vector<xcb_atom_t> protocols{wmDeleteWindow_};
  if (!options_.noFocus) protocols.push_back(wmTakeFocus_);
  setProperty(wmProtocols_, XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(protocols.size()),
              protocols.data());
  // WM_HINTS: flags (InputHint = 1), input.
  const std::uint32_t hints[9] = {1, options_.noFocus ? 0u : 1u, 0, 0, 0, 0, 0, 0, 0};
  setProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  // WM_NORMAL_HINTS: flags, pad x4, min w/h, max w/h, inc w/h, aspect x4, base w/h, gravity.
  std::uint32_t normal[18] = {};
  if (options_.position) {
    normal[0] |= 1u | 4u;  // USPosition | PPosition
    normal[1] = static_cast<std::uint32_t>(x);
    normal[2] = static_cast<std::uint32_t>(y);
  }
  normal[0] |= 2u | 8u;  // USSize | PSize
  normal[3] = static_cast<std::uint32_t>(width_);
  normal[4] = static_cast<std::uint32_t>(height_);
  if (options_.sizeIncrement) {
    normal[0] |= 64u | 256u | 16u;  // PResizeInc | PBaseSize | PMinSize
    normal[5] = static_cast<std::uint32_t>(options_.sizeIncrement->first);
    normal[6] = static_cast<std::uint32_t>(options_.sizeIncrement->second);
    normal[9] = static_cast<std::uint32_t>(options_.sizeIncrement->first);
    normal[10] = static_cast<std::uint32_t>(options_.sizeIncrement->second);
  }
  setProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, normal);
  if (!options_.type.empty()) {
    std::string name = "_NET_WM_WINDOW_TYPE_";
    for (char ch : options_.type) name += static_cast<char>(ch - 'a' + 'A');
    const xcb_atom_t type = atom(name.c_str());
    setProperty(atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
  }
  if (options_.above || options_.below) {
    const xcb_atom_t state = atom(options_.above ? "_NET_WM_STATE_ABOVE" : "_NET_WM_STATE_BELOW");
    setProperty(atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &state);
  }
  xcb_map_window(c_, window_);
  xcb_flush(c_);
  return xcb_connection_has_error(c_) == 0;
}

void TestWindow::handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_EXPOSE: {
      auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
      if (e->window == popup_) {
        if (e->count == 0) drawPopup();
        break;
      }
      if (e->window != window_) break;
      if (e->count == 0) {
        draw();
        if (!announced_) {
          // A round trip makes sure the drawing reached the server before tests look.
          free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
          std::printf("ready %u\n", window_);
          std::fflush(stdout);
          announced_ = true;
        }
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      if (e->window == window_ && (e->width != width_ || e->height != height_)) {
        width_ = e->width;
        height_ = e->height;
        draw();
      }
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
      log("motion " + std::to_string(e->event_x) + " " + std::to_string(e->event_y));
      break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
      const bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
      if (press) {
        swallowRelease_ = false;
      } else if (swallowRelease_) {
        swallowRelease_ = false;
        break;
      }
      if (popup_ != 0 && (e->event == popup_ || press)) {
        // While the menu is open a press anywhere but on it only closes it.
        if (e->event != popup_) e->event_x = e->event_y = -1;
        handlePopupButton(*e, press);
        break;
      }
      if (e->event != window_) break;  // a late event of a closed popup
      log(std::string(press ? "button-press " : "button-release ") + std::to_string(e->detail) +
          " " + std::to_string(e->event_x) + " " + std::to_string(e->event_y));
      if (press && e->detail == 3) openPopup(e->root_x, e->root_y);
      break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
      auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
      const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
      log(std::string(press ? "key-press " : "key-release ") + std::to_string(e->detail) + " " +
          std::to_string(e->state));
      break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      auto* e = reinterpret_cast<xcb_focus_in_event_t*>(event);
      // Pointer-mode focus changes are not the window's own focus, nor are the passing
      // ones of another client's keyboard grab.
      if (e->detail == XCB_NOTIFY_DETAIL_POINTER || e->mode == XCB_NOTIFY_MODE_GRAB ||
          e->mode == XCB_NOTIFY_MODE_UNGRAB) {
        break;
      }
      log((event->response_type & 0x7f) == XCB_FOCUS_IN ? "focus-in" : "focus-out");
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (e->type == wmProtocols_ && e->format == 32) {
        if (e->data.data32[0] == wmDeleteWindow_) {
          closeRequested_ = true;
        } else if (e->data.data32[0] == wmTakeFocus_ && !options_.noFocus) {
          xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window_, e->data.data32[1]);
        }
      }
      break;
    }
    default:
      break;
  }
}

int TestWindow::run() {
  const int fd = xcb_get_file_descriptor(c_);
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrameInterval = std::chrono::microseconds(16667);
  auto nextFrame = Clock::now() + kFrameInterval;
  while (!gStop && !closeRequested_) {
    while (auto* event = xcb_poll_for_event(c_)) {
      handle(event);
      std::free(event);
    }
    if (xcb_connection_has_error(c_)) return 1;
    if (closeRequested_) break;
    int timeoutMs = -1;
    if (options_.animate && announced_) {
      const auto now = Clock::now();
      if (now >= nextFrame) {
        ++frame_;
        draw();
        xcb_flush(c_);
        nextFrame += kFrameInterval;
        if (nextFrame < now) nextFrame = now + kFrameInterval;
      }
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(nextFrame - Clock::now()).count());
      if (timeoutMs < 0) timeoutMs = 0;
    }
    xcb_flush(c_);
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) return 1;
  }
  xcb_destroy_window(c_, window_);
  xcb_flush(c_);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "tw-test-window: invalid arguments\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "tw-test-window: cannot connect to the X display\n");
    if (c) xcb_disconnect(c);
    return 1;
  }
  int rc = 1;
  {
    TestWindow window(c, *options);
    if (window.create()) rc = window.run();
  }
  xcb_disconnect(c);
  return rc;
}
