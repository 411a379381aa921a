// The viewer's side of one host connection: hello, negotiation offering both codecs, host
// information, the window list, selecting a window, its video (encoded and decoded), input
// under the host's rules, resize requests, ending the session, and reconnecting with back-off
// after the connection is lost.
//
// Threading: every public member function is safe to call from any thread and returns
// without waiting on the network; requests are queued for the session's own io thread, in
// the order they were made. Every callback is delivered on that io thread, never while the
// caller's request is still inside a member function, and never after stop() returned. A
// callback must not call stop() (it would wait for its own thread); everything else is fine.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/reconnect_backoff.h"
#include "client/session/viewer_statistics.h"

namespace tw::client {

using Bytes = std::vector<std::uint8_t>;

// The viewer's TLS identity: its certificate (clientAuth) and the unencrypted PKCS#8 key.
struct ClientCredentials {
  Bytes certificateDer;
  Bytes privateKeyDer;
};

// "IP:PORT" (IPv4, or [IPv6]:PORT) as a socket address; nullopt when it is not one.
[[nodiscard]] std::optional<sockaddr_storage> parseHostAddress(std::string_view text);
// 64 hexadecimal digits of either case as the 32 bytes of a SPKI pin; nullopt otherwise.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> parseHostPin(std::string_view text);

enum class ViewerCodec { h264, hevc };
enum class ViewerPointerButton { primary, secondary, middle };

struct ViewerSessionOptions {
  ClientCredentials credentials;
  sockaddr_storage host{};
  // The SHA-256 of the host certificate's SubjectPublicKeyInfo; any other host is refused.
  std::array<std::uint8_t, 32> hostPin{};
  // Local address to send from ("10.77.0.2" in tests); empty lets the system choose.
  std::string localAddress;
  std::chrono::milliseconds connectTimeout{10'000};
  // Connects again, after the back-off's wait, when a connection fails or is lost; not after
  // stop(). The attempt count starts again once a connection reaches "connected".
  bool reconnect = true;
  ReconnectBackoff backoff;
  // Null: the steady clock.
  std::shared_ptr<ReconnectClock> clock;
  // Off: only encoded frames are delivered (recording needs no decoder).
  bool decode = true;
  // The window to select as soon as the list has one whose title contains this text; also
  // used to select the same window again after a reconnect. Empty: the caller selects.
  std::string autoSelectTitle;
};

enum class ViewerState {
  idle,        // not started, or stopped
  connecting,  // handshake, hello, negotiation
  connected,   // negotiated; the window list is known; no window selected
  streaming,   // "window_selected" received; input and resize are allowed
  waitingToReconnect,
  // For good: stop(), reconnect off and the connection gone, the attempts used up, or a host
  // whose key is not the paired one.
  ended,
};

struct HostDescription {
  std::optional<std::string> version;
  std::optional<std::string> build;
  ViewerCodec codec = ViewerCodec::h264;  // what negotiation selected
};

struct ViewerWindow {
  std::string id;
  std::string title;
};

struct VideoConfiguration {
  ViewerCodec codec = ViewerCodec::h264;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes codecConfig;  // the avcC / hvcC record
};

// One access unit as it arrived: NAL units, each behind a 4-byte big-endian length.
struct EncodedFrame {
  std::uint64_t sequence = 0;
  std::uint64_t presentationTimeMicroseconds = 0;
  bool keyFrame = false;
  Bytes data;
  std::chrono::steady_clock::time_point arrival;
};

// A decoded picture, 32 bits per pixel in the byte order of QImage::Format_RGB32 on this
// machine (0xffRRGGBB as a native 32-bit value), rows `stride` bytes apart. The pixels stay
// valid while the shared_ptr lives, so a QImage can wrap them without copying and release
// the pointer in its cleanup function.
class DecodedFrame {
 public:
  virtual ~DecodedFrame() = default;
  [[nodiscard]] virtual int width() const = 0;
  [[nodiscard]] virtual int height() const = 0;
  [[nodiscard]] virtual int stride() const = 0;
  [[nodiscard]] virtual const std::uint8_t* pixels() const = 0;
  [[nodiscard]] virtual std::uint64_t presentationTimeMicroseconds() const = 0;
};

struct ViewerCallbacks {
  // `detail` says why, in English, for ended / waitingToReconnect; empty otherwise.
  std::function<void(ViewerState, const std::string& detail)> onState;
  std::function<void(const HostDescription&)> onHostInfo;
  std::function<void(const std::vector<ViewerWindow>&)> onWindows;
  std::function<void(const ViewerWindow&)> onWindowSelected;
  // The host refused a selection ("window_unavailable", "permission_required", ...).
  std::function<void(const std::string& reason)> onSelectionRefused;
  std::function<void(const VideoConfiguration&)> onVideoConfiguration;
  std::function<void(const EncodedFrame&)> onEncodedFrame;
  std::function<void(std::shared_ptr<const DecodedFrame>)> onDecodedFrame;
  // About once a second while streaming.
  std::function<void(const ViewerStatistics&)> onStatistics;
};

enum class InputRefusal {
  notStreaming,    // no "window_selected" yet, or the session is ending
  unsupportedKey,  // the host would reject the usage and end the session
  invalidValue,    // a resize outside 1…16,384 pixels
};

class ViewerSession {
 public:
  ViewerSession(ViewerSessionOptions options, ViewerCallbacks callbacks);
  // Stops and waits for the io thread.
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // Starts the io thread and the first connection; a second call does nothing.
  void start();
  // Closes the connection and joins the io thread; no callback follows its return.
  void stop();

  [[nodiscard]] ViewerState state() const;

  // These three are ignored unless the state is connected or streaming.
  void refreshWindows();
  // While streaming, the current session is ended first and the window selected after.
  void selectWindow(const std::string& windowId);
  // Asks the host to end the streaming session; the connection stays for another selection,
  // and a reconnect does not select the window again.
  void endSession();

  // Input: `x`, `y` already mapped to 0…65,535. Each accepted event takes the next number of
  // the one sequence shared by all input kinds; a refused event takes none and is not sent.
  std::expected<void, InputRefusal> sendPointer(std::uint16_t x, std::uint16_t y,
                                                std::optional<ViewerPointerButton> button = {},
                                                std::optional<bool> pressed = {});
  // Deltas beyond ±1,000,000 millipoints are clamped to that bound.
  std::expected<void, InputRefusal> sendScroll(std::int32_t deltaXMillipoints,
                                               std::int32_t deltaYMillipoints);
  // `usage`: a USB HID keyboard usage; keys outside the host's supported table are refused.
  // `modifiers`: bit 0 Shift, 1 Control, 2 Option (Alt), 3 Command (Super), 4 Caps Lock.
  std::expected<void, InputRefusal> sendKey(std::uint16_t usage, bool pressed,
                                            std::uint8_t modifiers = 0, bool repeat = false);
  // The viewer's video area in pixels, 1…16,384 each.
  std::expected<void, InputRefusal> requestResize(std::uint32_t width, std::uint32_t height);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::client
