#include "core/pairing/pairing_runtime.h"

#include <asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

namespace tw::pairing {

PairingRuntime::PairingRuntime() : work_(asio::make_work_guard(context_)) {}

std::shared_ptr<PairingRuntime> PairingRuntime::create() {
  std::shared_ptr<PairingRuntime> runtime(new PairingRuntime());
  try {
    runtime->thread_ = std::thread([raw = runtime.get()] { raw->serve(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return runtime;
}

void PairingRuntime::serve() {
  for (;;) {
    try {
      context_.run();
      return;
    } catch (...) {
      // A handler threw: the session it served cannot be trusted to go on, but the thread
      // stays, so that waiting callers are answered and the session can be torn down.
      if (fault_handler_) {
        try {
          fault_handler_();
        } catch (...) {
        }
      }
    }
  }
}

PairingRuntime::~PairingRuntime() {
  work_.reset();
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void PairingRuntime::run_sync(const std::function<void()>& task) {
  if (on_runtime_thread()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::exception_ptr fault;
  asio::post(context_, [&] {
    try {
      task();
    } catch (...) {
      fault = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    done_changed.notify_all();
  });
  std::unique_lock lock(mutex);
  done_changed.wait(lock, [&] { return done; });
  if (fault) std::rethrow_exception(fault);
}

}  // namespace tw::pairing
