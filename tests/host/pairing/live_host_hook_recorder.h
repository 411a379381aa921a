// Records the pairing adapter's calls into the live host, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kit/pairing/engine_host_pairing_core.h"

namespace tw::host::test {

// The hooks hold the recorder by shared pointer: a background attempt may call them after
// the test has let go of it.
class LiveHostHookRecorder : public std::enable_shared_from_this<LiveHostHookRecorder> {
 public:
  LiveHostPairingHooks hooks() {
    const auto self = shared_from_this();
    return LiveHostPairingHooks{
        .stopActiveSession = [self] { self->add("stop"); },
        .suspendListener = [self] { self->add("suspend"); },
        .resumeListener = [self] { self->add("resume"); },
    };
  }

  std::vector<std::string> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  std::size_t count(const std::string& call) const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& recorded : calls_) n += recorded == call ? 1 : 0;
    return n;
  }
  // Waits until call was recorded at least times times; false after 10 s.
  bool waitFor(const std::string& call, std::size_t times) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] {
      std::size_t n = 0;
      for (const auto& recorded : calls_) n += recorded == call ? 1 : 0;
      return n >= times;
    });
  }

 private:
  void add(std::string call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

}  // namespace tw::host::test
