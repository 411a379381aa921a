// The application-side values that travel through the core runtime bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::host {

struct HostWindowDescriptor {
  std::string id;
  std::string title;
  friend bool operator==(const HostWindowDescriptor&, const HostWindowDescriptor&) = default;
};

// A 128-bit session identity split into two 64-bit halves, which travel as the high and low fields
// of the core's records.
struct HostSessionID {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const HostSessionID&, const HostSessionID&) = default;
};

// The frame owns its bytes, and equality compares the payload too, so two frames differing only in
// data are unequal.
struct HostFrame {
  HostSessionID sessionID;
  std::uint64_t sequence = 0;
  std::uint64_t presentationTimeMicroseconds = 0;
  bool isKeyFrame = false;
  std::vector<std::uint8_t> data;
  friend bool operator==(const HostFrame&, const HostFrame&) = default;
};

// These numbers are the raw kind values of the core's input records; hostInputKind and
// inputEventRecord rely on them.
enum class HostInputKind : std::uint32_t { pointer = 1, scroll = 2, keyboard = 3 };

// nullopt for any raw value but 1, 2 and 3.
[[nodiscard]] constexpr std::optional<HostInputKind> hostInputKind(std::uint32_t raw) {
  // Example: 2 gives scroll, while 0 and 4 give nullopt.
  if (raw >= 1 && raw <= 3) return static_cast<HostInputKind>(raw);
  return std::nullopt;
}

// One shape serves pointer, scroll and keyboard events alike, and inputEventRecord copies every
// field whatever the kind.
struct HostInputEvent {
  HostInputKind kind = HostInputKind::pointer;
  HostSessionID sessionID;
  std::uint64_t sequence = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::int32_t button = -1;       // -1 none, 0 primary, 1 secondary, 2 middle
  std::int32_t buttonState = -1;  // -1 none, 0 pressed, 1 released
  std::int32_t deltaXMillipoints = 0;
  std::int32_t deltaYMillipoints = 0;
  std::uint16_t usbHIDUsage = 0;
  std::uint32_t keyState = 0;  // 0 pressed, 1 released
  std::uint8_t modifiers = 0;
  bool isRepeat = false;
  friend bool operator==(const HostInputEvent&, const HostInputEvent&) = default;
};

// Counters read from the core's copy metrics record, field for field.
struct FrameCopyMetrics {
  std::uint64_t submissions = 0;
  std::uint64_t inboundCopies = 0;
  std::uint64_t inboundBytes = 0;
  std::uint64_t outboundCopies = 0;
  std::uint64_t outboundBytes = 0;
  friend bool operator==(const FrameCopyMetrics&, const FrameCopyMetrics&) = default;
};

}  // namespace tw::host
