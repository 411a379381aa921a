/*
 * Implements the bounded document queues and the terminal slot behind a live host's outputs, each
 * guarded by a faultable mutex whose failed lock makes a call report Unusable or do nothing. A pop
 * copies the front document only when it fits the caller's buffer, so a too-small buffer leaves it
 * queued; every removal wakes one waiter on space(), and clear() wakes all of them. fail() empties
 * both queues before storing the error event, so only the end remains.
 */
#include "core/bridge/outputs.h"

#include "core/support/output_buffer.h"

namespace tw::bridge {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

PushResult Queue::try_push(std::string& document) {
  auto guard = mutex_.lock();
  if (!guard) return PushResult::Unusable;
  if (documents_.size() >= capacity_) return PushResult::Full;
  documents_.push_back(std::move(document));
  // Clearing after the move leaves the caller's string empty rather than moved-from; on Full it is
  // kept for a retry after space() fires.
  document.clear();
  return PushResult::Pushed;
}

PopResult Queue::pop_if_fits(std::uint8_t* buffer, std::size_t capacity, std::uint64_t* out_len) {
  {
    auto guard = mutex_.lock();
    if (!guard) return PopResult::Unusable;
    if (documents_.empty()) {
      *out_len = 0;
      return PopResult::Empty;
    }
    if (support::copy_out(bytes_of(documents_.front()), buffer, capacity, out_len) ==
        support::CopyOutcome::TooSmall) {
      return PopResult::TooSmall;
    }
    documents_.pop_front();
  }
  // Notified outside the lock, so the woken waiter never runs under it.
  space_.notify_one();
  return PopResult::Copied;
}

void Queue::clear() {
  {
    auto guard = mutex_.lock();
    if (guard) documents_.clear();
  }
  space_.notify_all();
}

void TerminalSlot::store(std::string document) {
  auto guard = mutex_.lock();
  if (guard) document_ = std::move(document);
}

PopResult TerminalSlot::take_if_fits(std::uint8_t* buffer, std::size_t capacity,
                                     std::uint64_t* out_len) {
  auto guard = mutex_.lock();
  if (!guard) return PopResult::Unusable;
  if (!document_) return PopResult::Empty;
  if (support::copy_out(bytes_of(*document_), buffer, capacity, out_len) ==
      support::CopyOutcome::TooSmall) {
    return PopResult::TooSmall;
  }
  document_.reset();
  return PopResult::Copied;
}

void TerminalSlot::clear() {
  auto guard = mutex_.lock();
  if (guard) document_.reset();
}

void Outputs::fail(TerminalCode code) {
  events.clear();
  input.clear();
  terminal.store(error_event(code));
}

void Outputs::clear_all() {
  events.clear();
  input.clear();
  terminal.clear();
}

}  // namespace tw::bridge
