/*
 * One worker thread delivers events from a bounded deque, guarded by a mutex and condition
 * variable. forward appends and drops the oldest entry when three are waiting. terminate closes
 * intake, but the worker still drains what is queued before it exits. The queue lives in shared
 * State held by both this object and the worker, so the worker can keep running after the object
 * is destroyed from inside its own handler.
 */
#include "host/kit/capture/ordered_capture_event_forwarder.h"

#include <utility>

namespace tw::host {

OrderedCaptureEventForwarder::OrderedCaptureEventForwarder(Handler handler)
    : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  // The worker gets its own copy of state_, never `this`.
  worker_ = std::thread(&OrderedCaptureEventForwarder::run, state_);
  // Kept so that waitForWorker can recognise a call made from inside the handler.
  workerID_ = worker_.get_id();
}

OrderedCaptureEventForwarder::~OrderedCaptureEventForwarder() {
  terminate();
  waitForWorker();
  std::lock_guard lock(joinMutex_);
  // If the destructor ran on the worker, the join was skipped; destroying a still-joinable
  // std::thread would call std::terminate, so the thread is detached.
  if (worker_.joinable()) worker_.detach();  // destroyed on its own worker
}

void OrderedCaptureEventForwarder::run(std::shared_ptr<State> state) {
  while (true) {
    CaptureStreamEvent event;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return !state->queue.empty() || state->terminated; });
      // The queue is empty only when terminated is set, so every queued event is delivered before
      // the loop ends.
      if (state->queue.empty()) break;
      event = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // Called without the lock, so forward never waits for a slow handler.
    state->handler(std::move(event));
  }
  // The handler may hold the last reference to what owns this forwarder; release it here,
  // on the worker, rather than at some later destruction.
  std::lock_guard lock(state->mutex);
  state->handler = nullptr;
}

void OrderedCaptureEventForwarder::forward(CaptureStreamEvent event) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->terminated) return;
    // An unexpected end is queued and then closes intake. If three events are already waiting, the
    // oldest is dropped to make room for it.
    const bool last = event.kind == CaptureStreamEvent::Kind::endedUnexpectedly;
    if (state_->queue.size() >= kCaptureEventQueueCapacity) {
      state_->queue.pop_front();
      // With three frames queued, a fourth pops the first and dropped becomes 1.
      ++state_->dropped;
    }
    state_->queue.push_back(std::move(event));
    if (last) state_->terminated = true;
  }
  state_->ready.notify_one();
}

void OrderedCaptureEventForwarder::terminate() {
  {
    std::lock_guard lock(state_->mutex);
    state_->terminated = true;
  }
  state_->ready.notify_one();
}

void OrderedCaptureEventForwarder::waitForWorker() {
  // A thread cannot join itself, so a call from the handler returns at once.
  if (std::this_thread::get_id() == workerID_) return;
  // joinMutex_ makes sure only one of several concurrent callers joins.
  std::lock_guard lock(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

// Lets a caller test the terminated flag and change its own state as one step with respect to
// forward and terminate.
bool OrderedCaptureEventForwarder::checkLocked(const std::function<bool(bool)>& check) {
  std::lock_guard lock(state_->mutex);
  return check(state_->terminated);
}

std::size_t OrderedCaptureEventForwarder::droppedEvents() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace tw::host
