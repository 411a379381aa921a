/*
 * Runs posted work on one worker thread of its own in posting order: post appends under the mutex
 * and signals, and run takes one task at a time.
 */
#include "host/ui/model_task_runner.h"

#include <utility>

namespace tw::ui {

WorkerThreadTaskRunner::WorkerThreadTaskRunner() : worker_([this] { run(); }) {}

WorkerThreadTaskRunner::~WorkerThreadTaskRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void WorkerThreadTaskRunner::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void WorkerThreadTaskRunner::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and everything posted has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so it may post further work without deadlocking, and the
    // destructor still runs that work before joining.
    task();
  }
}

}  // namespace tw::ui
