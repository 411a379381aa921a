// The asynchronous runtime of one pairing session: an io_context run by its own thread.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <thread>

namespace tw::pairing {

class PairingRuntime {
 public:
  // Starts the thread; nullptr when it cannot be started.
  [[nodiscard]] static std::shared_ptr<PairingRuntime> create();
  // Stops the thread and joins it. Must not run on the runtime's own thread.
  ~PairingRuntime();
  PairingRuntime(const PairingRuntime&) = delete;
  PairingRuntime& operator=(const PairingRuntime&) = delete;

  [[nodiscard]] asio::io_context& context() { return context_; }
  [[nodiscard]] bool on_runtime_thread() const {
    return thread_.get_id() == std::this_thread::get_id();
  }

  // Runs `task` on the runtime's thread and waits for it to return; what the task throws is
  // thrown again on the calling thread.
  void run_sync(const std::function<void()>& task);

  // Runs on the runtime's thread after a handler threw past the run loop; the runtime then
  // keeps running. Runtime thread only.
  void set_fault_handler(std::function<void()> handler) { fault_handler_ = std::move(handler); }

 private:
  PairingRuntime();
  void serve();

  std::function<void()> fault_handler_;

  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace tw::pairing
