// Where the tray runs the product model's blocking operations, so that the user interface thread
// never waits on a pairing session, a store or the live host.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::ui {

class ModelTaskRunning {
 public:
  virtual ~ModelTaskRunning() = default;
  // Runs `work` exactly once, in the order posted, one task at a time. Destroying the runner
  // first runs every task already posted: a pairing cancelled at quit still reaches the model.
  virtual void post(std::function<void()> work) = 0;
};

// One worker thread of its own.
class WorkerThreadTaskRunner final : public ModelTaskRunning {
 public:
  WorkerThreadTaskRunner();
  ~WorkerThreadTaskRunner() override;
  WorkerThreadTaskRunner(const WorkerThreadTaskRunner&) = delete;
  WorkerThreadTaskRunner& operator=(const WorkerThreadTaskRunner&) = delete;

  void post(std::function<void()> work) override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts after the fields it uses exist
};

}  // namespace tw::ui
