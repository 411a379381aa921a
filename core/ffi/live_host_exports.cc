// The live host family of exported functions.
#include <cstdint>
#include <memory>
#include <span>

#include "core/bridge/config.h"
#include "core/bridge/host_bridge.h"
#include "core/bridge/live_host_worker.h"
#include "core/ffi/argument_checks.h"
#include "core/ffi/contain.h"
#include "core/ffi/live_host_registry.h"
#include "core/ffi/status.h"
#include "tellwind/tellwind.h"

namespace tw::ffi {

// Allocated on the first call and never deleted, so no static destructor runs at exit; the
// registry holds at most kMaxLiveHosts entries, and an insert beyond that is refused as Full.
LiveHostRegistry& live_host_registry() {
  static auto* registry = new LiveHostRegistry({.max_entries = kMaxLiveHosts});
  return *registry;
}

namespace {

using Status = LiveHostStatus;
using Alignment = ArgumentChecks::Alignment;
// The status for every path with no more specific answer; each exported wrapper below also passes
// it to contain.
constexpr std::uint32_t kInternal = to_u32(Status::InternalFailure);

// Ties the bridge's size limits to the exported header constants, so a change on only one side
// fails the build.
static_assert(bridge::kMaxConfigDocumentBytes == TW_LIVE_MAX_CONFIG_LEN);
static_assert(bridge::kMaxCommandDocumentBytes == TW_LIVE_MAX_DOCUMENT_LEN);

// A full registry is reported as Busy rather than as a failure; the trailing return covers a value
// outside the enum's named cases.
std::uint32_t registry_status(RegistryError error) {
  switch (error) {
    case RegistryError::InvalidHandle:
      return to_u32(Status::InvalidHandle);
    case RegistryError::Full:
      return to_u32(Status::Busy);
    case RegistryError::InternalFailure:
      return kInternal;
  }
  return kInternal;
}

// An unknown, destroyed or unlockable entry becomes a status here; otherwise op runs under the
// entry lock and its own status is returned.
template <class Op>
std::uint32_t on_live_host(std::uint64_t handle, Op&& op) {
  auto result = live_host_registry().with_entry(handle, std::forward<Op>(op));
  if (!result) return registry_status(result.error());
  return *result;
}

std::uint32_t create(const std::uint8_t* config, std::size_t config_len,
                     std::uint64_t* out_handle) {
  auto fault = ArgumentChecks()
                   .buffer(config, config_len)
                   .record(out_handle, sizeof(std::uint64_t), Alignment::Eight)
                   .finish();
  if (fault) return kLiveHostStatuses.of(*fault);
  // The buffer check above runs first and reports through kLiveHostStatuses; only after it are a
  // null, empty or oversized configuration refused as InvalidArgument.
  if (config == nullptr || config_len == 0 || config_len > bridge::kMaxConfigDocumentBytes) {
    return to_u32(Status::InvalidArgument);
  }
  auto accepted = bridge::accept_configuration({config, config_len});
  if (!accepted) return to_u32(Status::InvalidArgument);

  // The HostBridge is built before the registry is locked, and out_handle is written only after
  // insert succeeds, so any failure leaves it untouched.
  auto entry =
      std::make_shared<LiveHostRegistry::Entry>(std::move(*accepted), bridge::run_live_host_worker);
  auto handle = live_host_registry().insert(std::move(entry));
  if (!handle) return registry_status(handle.error());
  *out_handle = *handle;
  return to_u32(Status::Ok);
}

std::uint32_t start(std::uint64_t handle) {
  return on_live_host(handle, [](bridge::HostBridge& host) {
    switch (host.start()) {
      case bridge::HostBridge::StartResult::Started:
        return to_u32(Status::Ok);
      case bridge::HostBridge::StartResult::WrongState:
        return to_u32(Status::WrongState);
      case bridge::HostBridge::StartResult::ThreadFailed:
        return kInternal;
    }
    return kInternal;
  });
}

std::uint32_t send(std::uint64_t handle, const std::uint8_t* data, std::size_t data_len) {
  auto fault = ArgumentChecks().buffer(data, data_len).finish();
  if (fault) return kLiveHostStatuses.of(*fault);
  // The same order as create: the address-space check first, then null, empty and oversized
  // documents as InvalidArgument.
  if (data == nullptr || data_len == 0 || data_len > bridge::kMaxCommandDocumentBytes) {
    return to_u32(Status::InvalidArgument);
  }
  const std::span<const std::uint8_t> document(data, data_len);
  // The span is captured by value but still points into the caller's buffer, which therefore must
  // stay valid for the whole call.
  return on_live_host(handle, [document](bridge::HostBridge& host) {
    switch (host.send(document)) {
      case bridge::HostBridge::SendResult::Queued:
        return to_u32(Status::Ok);
      case bridge::HostBridge::SendResult::Rejected:
        return to_u32(Status::InvalidArgument);
      case bridge::HostBridge::SendResult::WrongState:
        return to_u32(Status::WrongState);
      case bridge::HostBridge::SendResult::Full:
        return to_u32(Status::Busy);
    }
    return kInternal;
  });
}

std::uint32_t poll(std::uint64_t handle, std::uint32_t channel, std::uint8_t* buffer,
                   std::size_t capacity, std::uint64_t* out_len) {
  // Capacity is bounded before the buffer check, so an oversized capacity is InvalidArgument
  // whatever the pointer is.
  if (capacity > bridge::kMaxCommandDocumentBytes) return to_u32(Status::InvalidArgument);
  auto fault = ArgumentChecks()
                   .buffer(buffer, capacity)
                   .record(out_len, sizeof(std::uint64_t), Alignment::Eight)
                   .finish();
  if (fault) return kLiveHostStatuses.of(*fault);
  // Captures by reference; this is sound because with_entry runs the lambda before poll returns.
  return on_live_host(handle, [&](bridge::HostBridge& host) {
    switch (host.poll(channel, buffer, capacity, out_len)) {
      case bridge::HostBridge::PollResult::Event:
        return to_u32(Status::Ok);
      case bridge::HostBridge::PollResult::NoEvent:
        return to_u32(Status::NoEvent);
      case bridge::HostBridge::PollResult::TooSmall:
        return to_u32(Status::BufferTooSmall);
      case bridge::HostBridge::PollResult::InvalidChannel:
        return to_u32(Status::InvalidArgument);
      case bridge::HostBridge::PollResult::Unusable:
        return kInternal;
    }
    return kInternal;
  });
}

std::uint32_t stop(std::uint64_t handle) {
  // host.stop() reports nothing, so any live entry that could be locked yields Ok.
  return on_live_host(handle, [](bridge::HostBridge& host) {
    host.stop();
    return to_u32(Status::Ok);
  });
}

std::uint32_t destroy(std::uint64_t handle) {
  // Removal comes first, so find and with_entry refuse the handle from here on; the entry lock
  // then waits for a start, send or poll already running on this host before stop is called.
  auto entry = live_host_registry().remove(handle);
  if (!entry) return registry_status(entry.error());
  auto guard = (*entry)->mutex.lock();
  // The handle stays removed even when the lock is unusable; stop is then not called here.
  if (!guard) return kInternal;
  (*entry)->object.stop();
  return to_u32(Status::Ok);
}

}  // namespace
}  // namespace tw::ffi

extern "C" {

// Reports the compiled version constant and touches no registry.
uint32_t tw_live_host_abi_version(void) { return tw::ffi::kLiveHostAbiVersion; }

// Each wrapper passes kInternal and its body to contain and returns what contain returns.
uint32_t tw_live_host_create(const uint8_t* config, size_t config_len, uint64_t* out_handle) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::create(config, config_len, out_handle); });
}

uint32_t tw_live_host_start(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::start(handle); });
}

uint32_t tw_live_host_send(uint64_t handle, const uint8_t* data, size_t data_len) {
  return tw::ffi::contain(tw::ffi::kInternal,
                          [&] { return tw::ffi::send(handle, data, data_len); });
}

uint32_t tw_live_host_poll(uint64_t handle, uint32_t channel, uint8_t* buffer, size_t capacity,
                           uint64_t* out_len) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] {
    return tw::ffi::poll(handle, channel, buffer, capacity, out_len);
  });
}

uint32_t tw_live_host_stop(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::stop(handle); });
}

// May run while another thread is inside start, send or poll on the same handle; destroy then
// waits on that entry's lock.
uint32_t tw_live_host_destroy(uint64_t handle) {
  return tw::ffi::contain(tw::ffi::kInternal, [&] { return tw::ffi::destroy(handle); });
}

}  // extern "C"
