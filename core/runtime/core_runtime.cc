/*
 * Keeps the runtime's state and its call order. start sets the running flag. One session may then
 * be opened by id, and frame and input submissions are accepted only for that exact id. While
 * stopped, every call except start and clear is refused with NotRunning. Ending a session drops
 * the last frame and the queued input. stop and clear also drop the windows, but they never reset
 * the copy metrics.
 */
#include "core/runtime/core_runtime.h"

#include <utility>

namespace tw::runtime {

CoreRuntime::Result CoreRuntime::start() {
  // Refused without touching any state, so a second start cannot wipe a live session.
  if (running_) return std::unexpected(RuntimeError::AlreadyRunning);
  running_ = true;
  return {};
}

CoreRuntime::Result CoreRuntime::stop() {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // clear leaves metrics_ alone, so the counts carry across a stop and a later start.
  clear();
  return {};
}

void CoreRuntime::clear() {
  running_ = false;
  end_session();
  windows_.clear();
}

void CoreRuntime::end_session() {
  active_session_.reset();
  last_frame_.reset();
  input_queue_.clear();
}

CoreRuntime::Result CoreRuntime::start_session(protocol::Uint128 session_id) {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // A second start_session is refused even for the same id; stop_session must come between.
  if (active_session_) return std::unexpected(RuntimeError::InvalidState);
  active_session_ = session_id;
  return {};
}

CoreRuntime::Result CoreRuntime::stop_session(protocol::Uint128 session_id) {
  if (auto ok = require_session(session_id); !ok) return ok;
  end_session();
  return {};
}

CoreRuntime::Result CoreRuntime::require_session(protocol::Uint128 session_id) const {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // An empty optional never equals a value, so with no session active every id is refused with
  // InvalidState.
  if (active_session_ != session_id) return std::unexpected(RuntimeError::InvalidState);
  return {};
}

CoreRuntime::Result CoreRuntime::replace_windows(AdmittedWindows windows) {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // The old windows are replaced whole, so pointers handed out earlier by window() no longer point
  // at a live element.
  windows_ = std::move(windows).release();
  return {};
}

std::expected<std::size_t, RuntimeError> CoreRuntime::window_count() const {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  return windows_.size();
}

std::expected<const protocol::WindowRef*, RuntimeError> CoreRuntime::window(
    std::uint64_t index) const {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // With 3 windows, indices 0 to 2 succeed and 3 gives IndexOutOfRange; with none, every index is
  // refused.
  if (index >= windows_.size()) return std::unexpected(RuntimeError::IndexOutOfRange);
  return &windows_[index];
}

CoreRuntime::Result CoreRuntime::submit_frame(AdmittedFrame frame) {
  if (auto ok = require_session(frame.metadata().session_id); !ok) return ok;
  // The size is read before the move below. Only accepted frames are counted.
  metrics_.count_inbound(frame.data().size());
  last_frame_ = std::move(frame);
  return {};
}

std::expected<const AdmittedFrame*, RuntimeError> CoreRuntime::last_frame() const {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  if (!last_frame_) return std::unexpected(RuntimeError::InvalidState);
  return &*last_frame_;
}

CoreRuntime::Result CoreRuntime::submit_input(const AdmittedInput& event) {
  if (auto ok = require_session(event.event().session_id); !ok) return ok;
  // With 1'024 events queued the next one is refused and nothing is dropped; take_input makes
  // room.
  if (input_queue_.size() >= kMaxQueuedInputEvents) {
    return std::unexpected(RuntimeError::LimitExceeded);
  }
  input_queue_.push_back(event.event());
  return {};
}

std::expected<std::optional<InputEvent>, RuntimeError> CoreRuntime::take_input() {
  if (!running_) return std::unexpected(RuntimeError::NotRunning);
  // An empty queue is a success holding nullopt, unlike the NotRunning error.
  if (input_queue_.empty()) return std::optional<InputEvent>{};
  InputEvent event = input_queue_.front();
  input_queue_.pop_front();
  return event;
}

}  // namespace tw::runtime
