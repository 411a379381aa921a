// Turning submitted records into values the core runtime may keep.
//
// Every frame, input event and window list is first built into the protocol message it
// stands for and validated; only then does it become an Admitted* value, and the core
// runtime accepts nothing else. So whatever it holds could be sent as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "core/protocol/message.h"
#include "core/runtime/records.h"

namespace tw::runtime {

enum class AdmissionError : std::uint8_t {
  ZeroSessionId,    // session id 0 is refused everywhere
  FieldOutOfRange,  // a field outside its values, or an unknown input kind
  Rejected,         // the message it stands for fails validation
};

class AdmittedFrame {
 public:
  [[nodiscard]] const FrameMetadata& metadata() const { return metadata_; }
  [[nodiscard]] std::span<const std::uint8_t> data() const { return data_; }

 private:
  friend std::expected<AdmittedFrame, AdmissionError> admit_frame(const FrameMetadata&,
                                                                  std::span<const std::uint8_t>);
  AdmittedFrame(FrameMetadata metadata, protocol::Bytes data)
      : metadata_(metadata), data_(std::move(data)) {}
  FrameMetadata metadata_;
  protocol::Bytes data_;
};

class AdmittedInput {
 public:
  [[nodiscard]] const InputEvent& event() const { return event_; }

 private:
  friend std::expected<AdmittedInput, AdmissionError> admit_input(const InputEvent&);
  explicit AdmittedInput(const InputEvent& event) : event_(event) {}
  InputEvent event_;
};

// A window's id and title as borrowed UTF-8 bytes.
struct WindowBytes {
  std::span<const std::uint8_t> id;
  std::span<const std::uint8_t> title;
};

class AdmittedWindows {
 public:
  [[nodiscard]] const std::vector<protocol::WindowRef>& windows() const { return windows_; }
  [[nodiscard]] std::vector<protocol::WindowRef> release() && { return std::move(windows_); }

 private:
  friend std::expected<AdmittedWindows, AdmissionError> admit_windows(std::span<const WindowBytes>);
  explicit AdmittedWindows(std::vector<protocol::WindowRef> windows)
      : windows_(std::move(windows)) {}
  std::vector<protocol::WindowRef> windows_;
};

// Copies the data; the frame must be a valid VideoFrame.
[[nodiscard]] std::expected<AdmittedFrame, AdmissionError> admit_frame(
    const FrameMetadata& metadata, std::span<const std::uint8_t> data);

// Pointer (button -1 to 2, button state -1 to 1, -1 meaning absent), scroll or keyboard
// (key state and repeat 0 or 1); the event must be a valid input message of its kind.
[[nodiscard]] std::expected<AdmittedInput, AdmissionError> admit_input(const InputEvent& event);

// Copies the strings; the windows must form a valid WindowList.
[[nodiscard]] std::expected<AdmittedWindows, AdmissionError> admit_windows(
    std::span<const WindowBytes> windows);

}  // namespace tw::runtime
