// The core runtime family of exported functions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ffi/argument_checks.h"
#include "core/ffi/contain.h"
#include "core/ffi/handle_registry.h"
#include "core/ffi/input_records.h"
#include "core/ffi/status.h"
#include "core/protocol/codec.h"
#include "core/runtime/admission.h"
#include "core/runtime/core_runtime.h"
#include "core/support/output_buffer.h"
#include "tellwind/tellwind.h"

namespace tw::ffi {

using support::copy_out;
using support::CopyOutcome;

using CoreRuntimeRegistry = HandleRegistry<runtime::CoreRuntime>;

// Created on first use, never torn down: handles stay unique for the life of the process.
// Declared here only; tests reach it as a peer to fault an entry's lock.
CoreRuntimeRegistry& core_runtime_registry();

// Allocated with new and never deleted, so no destructor runs at exit. The function-local static
// makes creation on first use thread-safe.
CoreRuntimeRegistry& core_runtime_registry() {
  static auto* registry = new CoreRuntimeRegistry({.refuse_zero_counter = true});
  return *registry;
}

namespace {

using Status = CoreStatus;
using Alignment = ArgumentChecks::Alignment;
using runtime::AdmissionError;
using runtime::RuntimeError;

// The status every exported wrapper returns when its body throws.
constexpr std::uint32_t kInternal = to_u32(Status::InternalFailure);
constexpr std::uint32_t kOk = to_u32(Status::Ok);

// The runtime's input queue limit must equal the constant published in the C header, or the build
// fails.
static_assert(runtime::kMaxQueuedInputEvents == TW_CORE_MAX_QUEUED_INPUT);

// An unknown handle becomes InvalidHandle, and any other registry error becomes InternalFailure.
std::uint32_t registry_status(RegistryError error) {
  // The core runtime registry has no count limit, so Full cannot happen.
  return error == RegistryError::InvalidHandle ? to_u32(Status::InvalidHandle) : kInternal;
}

// Each runtime error maps one to one, except IndexOutOfRange, which becomes InvalidValue. The
// final return covers a value outside the listed enumerators.
constexpr std::uint32_t runtime_status(RuntimeError error) {
  switch (error) {
    case RuntimeError::AlreadyRunning:
      return to_u32(Status::AlreadyRunning);
    case RuntimeError::NotRunning:
      return to_u32(Status::NotRunning);
    case RuntimeError::InvalidState:
      return to_u32(Status::InvalidState);
    case RuntimeError::LimitExceeded:
      return to_u32(Status::LimitExceeded);
    case RuntimeError::IndexOutOfRange:
      return to_u32(Status::InvalidValue);
  }
  return kInternal;
}

// Every admission failure is a value the runtime refuses.
constexpr std::uint32_t admission_status(AdmissionError) { return to_u32(Status::InvalidValue); }

// Any successful result becomes Ok whatever T is; callers read the value before calling this.
template <class T>
std::uint32_t status_of(const std::expected<T, RuntimeError>& result) {
  return result ? kOk : runtime_status(result.error());
}

// Looks the handle up and runs op on its runtime under the entry lock.
template <class Op>
std::uint32_t on_runtime(std::uint64_t handle, Op&& op) {
  // When the handle is found, op's status passes through unchanged.
  auto result = core_runtime_registry().with_entry(handle, std::forward<Op>(op));
  if (!result) return registry_status(result.error());
  return *result;
}

// The C interface splits the 128-bit id into two 64-bit halves, high first.
protocol::Uint128 session_id(std::uint64_t high, std::uint64_t low) { return {high, low}; }

// The out pointer is checked before an entry is made. It is written only after insert succeeds, so
// a failed call leaves *out_handle untouched.
std::uint32_t create(std::uint64_t* out_handle) {
  auto fault =
      ArgumentChecks().record(out_handle, sizeof(std::uint64_t), Alignment::Eight).finish();
  if (fault) return kCoreStatuses.of(*fault);
  auto entry = std::make_shared<CoreRuntimeRegistry::Entry>();
  auto handle = core_runtime_registry().insert(std::move(entry));
  if (!handle) return registry_status(handle.error());
  *out_handle = *handle;
  return kOk;
}

// The entry leaves the registry first, so later calls with this handle get InvalidHandle. Taking
// the lock then waits for any call still holding it before the runtime is cleared. An unusable
// lock still leaves the handle removed, and the call reports InternalFailure.
std::uint32_t destroy(std::uint64_t handle) {
  auto entry = core_runtime_registry().remove(handle);
  if (!entry) return registry_status(entry.error());
  auto guard = (*entry)->mutex.lock();
  if (!guard) return kInternal;
  (*entry)->object.clear();
  return kOk;
}

std::uint32_t session_call(std::uint64_t handle, protocol::Uint128 id, bool start) {
  // Zero is refused before the lookup, so session id (0,0) gives InvalidValue even for an unknown
  // handle.
  if (id.is_zero()) return to_u32(Status::InvalidValue);
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    return status_of(start ? rt.start_session(id) : rt.stop_session(id));
  });
}

// The id, then the title: a non-empty slice needs a pointer, must stay inside the
// address space and must be UTF-8.
std::uint32_t check_slice(const TwByteSlice& slice, std::span<const std::uint8_t>& out) {
  const auto length = static_cast<std::size_t>(slice.length);
  if (auto fault = ArgumentChecks().buffer(slice.data, length).finish()) {
    return kCoreStatuses.of(*fault);
  }
  // A zero length yields an empty span, so a null data pointer is never used to build one.
  out = length == 0 ? std::span<const std::uint8_t>() : std::span(slice.data, length);
  if (!protocol::is_valid_utf8(out)) return to_u32(Status::InvalidUtf8);
  return kOk;
}

std::uint32_t windows_replace(std::uint64_t handle, const TwWindowDescriptor* windows,
                              std::size_t count) {
  // The limit is checked before the pointer, so an oversized count gives LimitExceeded even with a
  // null array.
  if (count > TW_CORE_MAX_WINDOWS) return to_u32(Status::LimitExceeded);
  // With count 0 the pointer is not examined, so null is accepted for an empty list.
  if (count != 0) {
    auto fault = ArgumentChecks()
                     .record(windows, count * sizeof(TwWindowDescriptor), Alignment::Eight)
                     .finish();
    if (fault) return kCoreStatuses.of(*fault);
  }
  std::vector<runtime::WindowBytes> borrowed(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Slices are checked id then title, window by window, and the first bad one returns its
    // status. Admission follows, all before the handle lookup, so a bad list never reaches the
    // runtime and is refused even for an unknown handle.
    if (auto s = check_slice(windows[i].id, borrowed[i].id); s != kOk) return s;
    if (auto s = check_slice(windows[i].title, borrowed[i].title); s != kOk) return s;
  }
  auto admitted = runtime::admit_windows(borrowed);
  if (!admitted) return admission_status(admitted.error());
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    return status_of(rt.replace_windows(std::move(*admitted)));
  });
}

std::uint32_t window_count(std::uint64_t handle, std::uint64_t* out_count) {
  auto fault = ArgumentChecks().record(out_count, sizeof(std::uint64_t), Alignment::Eight).finish();
  if (fault) return kCoreStatuses.of(*fault);
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    auto count = rt.window_count();
    // *out_count is written only when the count succeeds.
    if (count) *out_count = *count;
    return status_of(count);
  });
}

// Views the string's characters as bytes. The view is used only inside the entry lock that
// on_runtime holds.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::uint32_t window_copy(std::uint64_t handle, std::uint64_t index, std::uint8_t* id_buffer,
                          std::size_t id_capacity, std::uint64_t* id_len,
                          std::uint8_t* title_buffer, std::size_t title_capacity,
                          std::uint64_t* title_len) {
  // Four regions are recorded, so finish also refuses a buffer that overlaps the other buffer or
  // either length slot. A zero capacity lets its buffer be null.
  auto fault = ArgumentChecks()
                   .buffer(id_buffer, id_capacity)
                   .record(id_len, sizeof(std::uint64_t), Alignment::Eight)
                   .buffer(title_buffer, title_capacity)
                   .record(title_len, sizeof(std::uint64_t), Alignment::Eight)
                   .finish();
  if (fault) return kCoreStatuses.of(*fault);
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    auto window = rt.window(index);
    // A failed lookup goes through runtime_status, where IndexOutOfRange becomes InvalidValue.
    if (!window) return runtime_status(window.error());
    const auto id = bytes_of((*window)->id);
    const auto title = bytes_of((*window)->title);
    // Both lengths are reported even when only one buffer is short.
    *id_len = id.size();
    *title_len = title.size();
    // Nothing is copied unless both fit. For example, a 10-byte id into capacity 16 and a 40-byte
    // title into 32 return BufferTooSmall with *id_len 10 and *title_len 40, and both buffers are
    // left untouched.
    if (id_capacity < id.size() || title_capacity < title.size()) {
      return to_u32(Status::BufferTooSmall);
    }
    std::ranges::copy(id, id_buffer);
    std::ranges::copy(title, title_buffer);
    return kOk;
  });
}

std::uint32_t frame_submit(std::uint64_t handle, const TwFrame* frame) {
  auto fault = ArgumentChecks().record(frame, sizeof(TwFrame), Alignment::Eight).finish();
  if (fault) return kCoreStatuses.of(*fault);
  // The record's fields are read only after record() confirmed the pointer is non-null, aligned
  // and in range.
  const runtime::FrameMetadata metadata{
      .session_id = session_id(frame->session_id_high, frame->session_id_low),
      .sequence = frame->sequence,
      .presentation_time_us = frame->presentation_time_us,
      .key_frame = frame->key_frame,
  };
  // The session must be nonzero and key_frame 0 or 1. These are checked before the data buffer, so
  // a bad value is reported ahead of a bad buffer.
  if (metadata.session_id.is_zero() || metadata.key_frame > 1) return to_u32(Status::InvalidValue);
  const std::uint8_t* data = frame->data;
  const std::size_t data_len = frame->data_len;
  // The data pointer lives inside the record, so it gets its own check once the record is known
  // readable.
  if (auto data_fault = ArgumentChecks().buffer(data, data_len).finish()) {
    return kCoreStatuses.of(*data_fault);
  }
  const auto bytes = data_len == 0 ? std::span<const std::uint8_t>() : std::span(data, data_len);
  // Admission runs before the handle lookup, so a refused frame never takes the entry lock.
  auto admitted = runtime::admit_frame(metadata, bytes);
  if (!admitted) return admission_status(admitted.error());
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    return status_of(rt.submit_frame(std::move(*admitted)));
  });
}

std::uint32_t frame_copy_last(std::uint64_t handle, TwFrameMetadata* metadata, std::uint8_t* data,
                              std::size_t capacity, std::uint64_t* out_len) {
  auto fault = ArgumentChecks()
                   .record(metadata, sizeof(TwFrameMetadata), Alignment::Eight)
                   .buffer(data, capacity)
                   .record(out_len, sizeof(std::uint64_t), Alignment::Eight)
                   .finish();
  if (fault) return kCoreStatuses.of(*fault);
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    auto frame = rt.last_frame();
    if (!frame) return runtime_status(frame.error());
    const auto bytes = (*frame)->data();
    // Metadata is written only after the bytes fit, so on BufferTooSmall *metadata is left
    // unchanged.
    if (copy_out(bytes, data, capacity, out_len) == CopyOutcome::TooSmall) {
      return to_u32(Status::BufferTooSmall);
    }
    const runtime::FrameMetadata& m = (*frame)->metadata();
    *metadata = TwFrameMetadata{
        .session_id_high = m.session_id.high,
        .session_id_low = m.session_id.low,
        .sequence = m.sequence,
        .presentation_time_us = m.presentation_time_us,
        .key_frame = m.key_frame,
        .reserved = {},
    };
    // Only a successful copy adds to the outbound metrics, with the size of the copied frame.
    rt.count_outbound(bytes.size());
    return kOk;
  });
}

std::uint32_t input_submit(std::uint64_t handle, const TwInputEvent* event) {
  auto fault = ArgumentChecks().record(event, sizeof(TwInputEvent), Alignment::Eight).finish();
  if (fault) return kCoreStatuses.of(*fault);
  // The C record is converted and admitted before the lookup, so a refused event never reaches the
  // runtime's queue.
  auto admitted = runtime::admit_input(from_record(*event));
  if (!admitted) return admission_status(admitted.error());
  return on_runtime(
      handle, [&](runtime::CoreRuntime& rt) { return status_of(rt.submit_input(*admitted)); });
}

std::uint32_t input_take(std::uint64_t handle, TwInputEvent* out_event,
                         std::uint8_t* out_has_event) {
  auto fault = ArgumentChecks()
                   .record(out_event, sizeof(TwInputEvent), Alignment::Eight)
                   .record(out_has_event, 1, Alignment::None)
                   .finish();
  if (fault) return kCoreStatuses.of(*fault);
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    auto taken = rt.take_input();
    if (!taken) return runtime_status(taken.error());
    // *out_event is written only when an event was taken. *out_has_event is set to 1 or 0 on every
    // successful call, so callers must read the flag first.
    if (*taken) *out_event = to_record(**taken);
    *out_has_event = taken->has_value() ? 1 : 0;
    return kOk;
  });
}

std::uint32_t copy_metrics(std::uint64_t handle, TwFrameCopyMetrics* out_metrics) {
  auto fault =
      ArgumentChecks().record(out_metrics, sizeof(TwFrameCopyMetrics), Alignment::Eight).finish();
  if (fault) return kCoreStatuses.of(*fault);
  // The five counters are copied under the entry lock, so they form one consistent snapshot.
  return on_runtime(handle, [&](runtime::CoreRuntime& rt) {
    const runtime::CopyMetrics& m = rt.metrics();
    *out_metrics = TwFrameCopyMetrics{
        .submissions = m.submissions,
        .inbound_copies = m.inbound_copies,
        .inbound_bytes = m.inbound_bytes,
        .outbound_copies = m.outbound_copies,
        .outbound_bytes = m.outbound_bytes,
    };
    return kOk;
  });
}

}  // namespace
}  // namespace tw::ffi

extern "C" {

// Not wrapped in contain: it returns a constant and takes no handle.
uint32_t tw_ffi_version(void) { return tw::ffi::kCoreRuntimeVersion; }

// Each exported function below runs its body through contain, so a thrown exception becomes
// InternalFailure instead of crossing the C boundary.
uint32_t tw_host_create(uint64_t* out_handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::create(out_handle); });
}

uint32_t tw_host_destroy(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::destroy(handle); });
}

// Start and stop take no pointers, so they skip argument checks and go straight to the handle
// lookup.
uint32_t tw_host_start(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::on_runtime(
        handle, [](tw::runtime::CoreRuntime& rt) { return tw::ffi::status_of(rt.start()); });
  });
}

uint32_t tw_host_stop(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::on_runtime(
        handle, [](tw::runtime::CoreRuntime& rt) { return tw::ffi::status_of(rt.stop()); });
  });
}

// The id arrives as two halves, and session_call checks it for zero.
uint32_t tw_session_start(uint64_t handle, uint64_t session_id_high, uint64_t session_id_low) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::session_call(handle, {session_id_high, session_id_low}, true);
  });
}

uint32_t tw_session_stop(uint64_t handle, uint64_t session_id_high, uint64_t session_id_low) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::session_call(handle, {session_id_high, session_id_low}, false);
  });
}

uint32_t tw_windows_replace(uint64_t handle, const TwWindowDescriptor* windows, size_t count) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::windows_replace(handle, windows, count); });
}

uint32_t tw_window_count(uint64_t handle, uint64_t* out_count) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::window_count(handle, out_count); });
}

uint32_t tw_window_copy(uint64_t handle, uint64_t index, uint8_t* id_buffer, size_t id_capacity,
                        uint64_t* id_len, uint8_t* title_buffer, size_t title_capacity,
                        uint64_t* title_len) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::window_copy(handle, index, id_buffer, id_capacity, id_len, title_buffer,
                                title_capacity, title_len);
  });
}

uint32_t tw_frame_submit(uint64_t handle, const TwFrame* frame) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::frame_submit(handle, frame); });
}

uint32_t tw_frame_copy_last(uint64_t handle, TwFrameMetadata* metadata, uint8_t* data,
                            size_t capacity, uint64_t* out_len) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::frame_copy_last(handle, metadata, data, capacity, out_len);
  });
}

uint32_t tw_input_submit(uint64_t handle, const TwInputEvent* event) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::input_submit(handle, event); });
}

uint32_t tw_input_take(uint64_t handle, TwInputEvent* out_event, uint8_t* out_has_event) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::input_take(handle, out_event, out_has_event); });
}

uint32_t tw_copy_metrics(uint64_t handle, TwFrameCopyMetrics* out_metrics) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::copy_metrics(handle, out_metrics); });
}

}  // extern "C"
