#include "core/pairing/pairing_runtime.h"

#include <asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace tw::pairing {

PairingRuntime::PairingRuntime() : work_(asio::make_work_guard(context_)) {}

std::shared_ptr<PairingRuntime> PairingRuntime::create() {
  std::shared_ptr<PairingRuntime> runtime(new PairingRuntime());
  try {
    runtime->thread_ = std::thread([raw = runtime.get()] { raw->context_.run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return runtime;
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
  asio::post(context_, [&] {
    task();
    std::lock_guard lock(mutex);
    done = true;
    done_changed.notify_all();
  });
  std::unique_lock lock(mutex);
  done_changed.wait(lock, [&] { return done; });
}

}  // namespace tw::pairing
