// The in-process core runtime of one host: running flag, active session, published
// windows, last frame, queued input and copy counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <vector>

#include "core/protocol/message.h"
#include "core/runtime/admission.h"
#include "core/runtime/copy_metrics.h"
#include "core/runtime/records.h"

namespace tw::runtime {

inline constexpr std::size_t kMaxQueuedInputEvents = 1'024;

enum class RuntimeError : std::uint8_t {
  AlreadyRunning,   // start of a running runtime
  NotRunning,       // the operation needs a running runtime
  InvalidState,     // no session, another session, a session already active, no frame yet
  LimitExceeded,    // the input queue is full
  IndexOutOfRange,  // a window index not below the count
};

// Not thread-safe: its owner serializes every call (the exported functions hold the
// entry lock). A refused call leaves the state as it was.
class CoreRuntime {
 public:
  using Result = std::expected<void, RuntimeError>;

  [[nodiscard]] Result start();
  // Ends any session and forgets windows, frame and queued input; metrics stay.
  [[nodiscard]] Result stop();
  // What stop does, for a runtime that is being destroyed, whether running or not.
  void clear();

  [[nodiscard]] Result start_session(protocol::Uint128 session_id);
  [[nodiscard]] Result stop_session(protocol::Uint128 session_id);

  [[nodiscard]] Result replace_windows(AdmittedWindows windows);
  [[nodiscard]] std::expected<std::size_t, RuntimeError> window_count() const;
  [[nodiscard]] std::expected<const protocol::WindowRef*, RuntimeError> window(
      std::uint64_t index) const;

  [[nodiscard]] Result submit_frame(AdmittedFrame frame);
  // The last frame of the active session; copying it out is counted by count_outbound.
  [[nodiscard]] std::expected<const AdmittedFrame*, RuntimeError> last_frame() const;
  void count_outbound(std::uint64_t bytes) { metrics_.count_outbound(bytes); }

  [[nodiscard]] Result submit_input(const AdmittedInput& event);
  // The oldest queued event, removed; nullopt when the queue is empty.
  [[nodiscard]] std::expected<std::optional<InputEvent>, RuntimeError> take_input();

  [[nodiscard]] const CopyMetrics& metrics() const { return metrics_; }

 private:
  // Running, with exactly this session active.
  [[nodiscard]] Result require_session(protocol::Uint128 session_id) const;
  void end_session();

  bool running_ = false;
  std::optional<protocol::Uint128> active_session_;
  std::deque<InputEvent> input_queue_;
  std::optional<AdmittedFrame> last_frame_;
  std::vector<protocol::WindowRef> windows_;
  CopyMetrics metrics_;
};

}  // namespace tw::runtime
