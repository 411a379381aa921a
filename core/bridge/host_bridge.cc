/*
 * Drives one live host from the application's side: start moves the stored configuration into a
 * worker thread together with the receiving ends of the control queue, the media queue and a stop
 * signal, and keeps the sending ends. send decodes and validates a command document and queues its
 * message without waiting, poll copies out queued events without waiting, and stop fires the stop
 * signal, closes the queues, joins the worker and clears the outputs. The outputs are held through
 * a shared pointer that the worker receives a copy of.
 */
#include "core/bridge/host_bridge.h"

#include <pthread.h>

#include <system_error>

#include "core/bridge/command.h"

namespace tw::bridge {
namespace {

// Linux keeps 15 characters of a thread name; the rest of "tellwind-live-host" is cut.
constexpr char kWorkerThreadName[] = "tellwind-live-h";

// An exception escaping a std::thread body would call std::terminate, so every exception from the
// body is caught here and ends only the worker thread.
void run_worker_thread(WorkerBody body, WorkerInputs inputs) {
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  try {
    body(std::move(inputs));
  } catch (...) {
    // A fault ends only this thread; locks it held were marked unusable on the way out.
  }
}

}  // namespace

HostBridge::HostBridge(LiveHostConfig config, WorkerBody body)
    : config_(std::move(config)), body_(std::move(body)), outputs_(std::make_shared<Outputs>()) {}

HostBridge::~HostBridge() { stop(); }

HostBridge::StartResult HostBridge::start() {
  // A host starts at most once: after stop, or while a worker exists, start reports WrongState.
  if (stopped_ || worker_) return StartResult::WrongState;
  if (!config_) return StartResult::WrongState;
  // The configuration is consumed before the thread is created, so if creation fails a second
  // start finds config_ empty and returns WrongState instead of retrying.
  LiveHostConfig config = std::move(*config_);
  config_.reset();

  // The senders are stored only after the thread exists; on ThreadFailed they are dropped here
  // with the receivers inside inputs.
  auto [control_sender, control_receiver] = make_command_channel(kControlQueueCapacity);
  auto [media_sender, media_receiver] = make_command_channel(kMediaQueueCapacity);
  auto [stop_sender, stop_receiver] = make_stop_signal();
  WorkerInputs inputs{.config = std::move(config),
                      .control = std::move(control_receiver),
                      .media = std::move(media_receiver),
                      .stop = std::move(stop_receiver),
                      .outputs = outputs_};
  try {
    // std::thread reports a failure to create the thread by throwing std::system_error, which
    // becomes ThreadFailed.
    worker_.emplace(run_worker_thread, body_, std::move(inputs));
  } catch (const std::system_error&) {
    return StartResult::ThreadFailed;
  }
  control_sender_.emplace(std::move(control_sender));
  media_sender_.emplace(std::move(media_sender));
  stop_sender_.emplace(std::move(stop_sender));
  return StartResult::Started;
}

HostBridge::SendResult HostBridge::send(std::span<const std::uint8_t> document) {
  if (stopped_) return SendResult::WrongState;
  auto command = decode_command(document);
  if (!command) return SendResult::Rejected;
  // The decoded command names its queue: media commands go to the media queue, all others to the
  // control queue.
  auto& sender = command->queue == CommandQueueKind::Media ? media_sender_ : control_sender_;
  if (!sender) return SendResult::WrongState;
  // The validated message is queued as it is; the worker does not decode it again.
  switch (sender->try_send(std::move(command->message))) {
    case bridge::SendResult::Sent:
      return SendResult::Queued;
    case bridge::SendResult::Full:
      return SendResult::Full;
    case bridge::SendResult::Closed:
      // A closed queue means the worker has gone, which the caller sees as WrongState.
      return SendResult::WrongState;
  }
  return SendResult::WrongState;
}

HostBridge::PollResult HostBridge::poll(std::uint32_t channel, std::uint8_t* buffer,
                                        std::size_t capacity, std::uint64_t* out_len) {
  // The channel is checked before the stopped state, so an invalid channel is reported even after
  // stop.
  if (channel > 1) return PollResult::InvalidChannel;
  if (stopped_) {
    *out_len = 0;
    return PollResult::NoEvent;
  }
  auto translate = [](PopResult result) {
    switch (result) {
      case PopResult::Copied:
        return PollResult::Event;
      case PopResult::Empty:
        return PollResult::NoEvent;
      case PopResult::TooSmall:
        return PollResult::TooSmall;
      case PopResult::Unusable:
        return PollResult::Unusable;
    }
    return PollResult::Unusable;
  };
  if (channel == 0) {
    // Only channel 0 looks at the terminal slot, and a terminal event is handed out before any
    // event still queued.
    const PopResult terminal = outputs_->terminal.take_if_fits(buffer, capacity, out_len);
    if (terminal != PopResult::Empty) return translate(terminal);
  }
  Queue& queue = channel == 0 ? outputs_->events : outputs_->input;
  return translate(queue.pop_if_fits(buffer, capacity, out_len));
}

void HostBridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Stopping is ordered: signal the worker, close both command queues, then join, so the worker
  // can leave any wait.
  if (stop_sender_) stop_sender_->fire();
  control_sender_.reset();
  media_sender_.reset();
  if (worker_) {
    if (worker_->joinable()) worker_->join();
    worker_.reset();
  }
  stop_sender_.reset();
  config_.reset();
  // Cleared only after the join, when the worker can no longer push, so nothing stored later
  // survives stop.
  outputs_->clear_all();
}

}  // namespace tw::bridge
