// Hands the platform's capture events to the service in order, one at a time, on a worker
// thread of its own, keeping at most three undelivered events (the oldest is dropped).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/kit/capture/capture_frames.h"

namespace tw::host {

inline constexpr std::size_t kCaptureEventQueueCapacity = 3;

class OrderedCaptureEventForwarder {
 public:
  using Handler = std::function<void(CaptureStreamEvent)>;

  // Starts the worker, which calls `handler` for each event and the next one only after the
  // handler returned.
  explicit OrderedCaptureEventForwarder(Handler handler);
  // Terminates; waits for the worker unless called on the worker itself.
  ~OrderedCaptureEventForwarder();
  OrderedCaptureEventForwarder(const OrderedCaptureEventForwarder&) = delete;
  OrderedCaptureEventForwarder& operator=(const OrderedCaptureEventForwarder&) = delete;

  // From any thread; never waits for the handler. After endedUnexpectedly nothing more
  // enters: it is the last event the handler gets.
  void forward(CaptureStreamEvent event);
  // No event enters any more; those already queued are still delivered.
  void terminate();
  // Waits until the worker delivered everything and ended. Called on the worker itself
  // (a handler that ends its own capture) it returns at once instead of waiting for itself.
  void waitForWorker();
  // Runs `check` under the lock that forward and terminate take, with the terminated flag.
  bool checkLocked(const std::function<bool(bool terminated)>& check);

  [[nodiscard]] std::size_t droppedEvents() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<CaptureStreamEvent> queue;
    bool terminated = false;
    std::size_t dropped = 0;
    Handler handler;
  };
  static void run(std::shared_ptr<State> state);

  // The worker holds the state itself, so it may outlive this object when the handler
  // destroyed the forwarder from inside the worker.
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::thread::id workerID_;
  std::mutex joinMutex_;
};

}  // namespace tw::host
