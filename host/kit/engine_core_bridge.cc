/*
 * Adapts the core runtime's C interface to EngineCoreBridge: each public method takes lock_, calls
 * tw_ functions on the stored handle and turns each status into an expected result. Data of
 * variable size (window ids and titles, the last frame) is fetched in two steps. A probe with
 * capacity 0 reports the lengths, and then a copy fills buffers of exactly that size. Record
 * conversions come from engine_records, and running_ mirrors only the starts and stops made
 * through this bridge.
 */
#include "host/kit/engine_core_bridge.h"

#include <string>

#include "host/kit/engine_records.h"
#include "host/kit/utf8.h"
#include "tellwind/tellwind.h"

namespace tw::host {
namespace {

using Void = std::expected<void, EngineBridgeError>;

// TW_CORE_OK is success; every other status goes through engineBridgeError, so for example 11
// becomes enginePanic.
Void checked(std::uint32_t status) {
  if (status == TW_CORE_OK) return {};
  return std::unexpected(engineBridgeError(status));
}

// A length probe must report "too small": the core never holds an empty window text or
// an empty frame, so success on capacity 0 means the core broke its own contract.
Void probed(std::uint32_t status) {
  if (status == TW_CORE_BUFFER_TOO_SMALL) return {};
  if (status == TW_CORE_OK) return std::unexpected(EngineBridgeError::internalFailure);
  return std::unexpected(engineBridgeError(status));
}

// Gives the core a writable view of the string's storage, so the string must already have its
// final size, as copyWindow sets it from the probe.
std::uint8_t* bytesOf(std::string& text) { return reinterpret_cast<std::uint8_t*>(text.data()); }

// The slice borrows the string's bytes without a terminator and stays valid only while the string
// lives unchanged.
TwByteSlice sliceOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<intptr_t>(text.size())};
}

}  // namespace

EngineCoreBridge::Result<std::shared_ptr<EngineCoreBridge>> EngineCoreBridge::create(
    VersionFunction ffiVersion) {
  // A null function selects the linked core's tw_ffi_version.
  if (ffiVersion == nullptr) ffiVersion = &tw_ffi_version;
  if (ffiVersion() != 1) return std::unexpected(EngineBridgeError::unsupportedABIVersion);
  std::uint64_t handle = 0;
  if (auto ok = checked(tw_host_create(&handle)); !ok) return std::unexpected(ok.error());
  // std::make_shared cannot reach the private constructor, hence the explicit new.
  return std::shared_ptr<EngineCoreBridge>(new EngineCoreBridge(handle));
}

// Stop runs before destroy, and only when this bridge started the runtime; the handle is destroyed
// even when that stop fails.
EngineCoreBridge::~EngineCoreBridge() {
  std::lock_guard guard(lock_);
  // Nothing can be reported from here; the handle is released either way.
  if (running_) (void)tw_host_stop(handle_);
  (void)tw_host_destroy(handle_);
  handle_ = 0;
  running_ = false;
}

bool EngineCoreBridge::isRunning() const {
  std::lock_guard guard(lock_);
  return running_;
}

// running_ is set only on success, so a failure such as alreadyRunning leaves it as it was.
EngineCoreBridge::Result<void> EngineCoreBridge::start() {
  std::lock_guard guard(lock_);
  auto ok = checked(tw_host_start(handle_));
  if (ok) running_ = true;
  return ok;
}

EngineCoreBridge::Result<void> EngineCoreBridge::stop() {
  std::lock_guard guard(lock_);
  // Skips the core when this bridge never started it or has already stopped it, so a second stop
  // succeeds without a call.
  if (!running_) return {};
  auto ok = checked(tw_host_stop(handle_));
  // On failure running_ stays true, so a later stop or the destructor tries again.
  if (ok) running_ = false;
  return ok;
}

EngineCoreBridge::Result<void> EngineCoreBridge::startSession(HostSessionID sessionID) {
  std::lock_guard guard(lock_);
  return checked(tw_session_start(handle_, sessionID.high, sessionID.low));
}

EngineCoreBridge::Result<void> EngineCoreBridge::stopSession(HostSessionID sessionID) {
  std::lock_guard guard(lock_);
  return checked(tw_session_stop(handle_, sessionID.high, sessionID.low));
}

EngineCoreBridge::Result<void> EngineCoreBridge::replaceWindows(
    const std::vector<HostWindowDescriptor>& windows) {
  std::lock_guard guard(lock_);
  // The records point into the caller's strings, which stay alive for the whole tw_windows_replace
  // call.
  std::vector<TwWindowDescriptor> records;
  records.reserve(windows.size());
  for (const HostWindowDescriptor& window : windows) {
    records.push_back({sliceOf(window.id), sliceOf(window.title)});
  }
  return checked(tw_windows_replace(handle_, records.data(), records.size()));
}

EngineCoreBridge::Result<std::vector<HostWindowDescriptor>> EngineCoreBridge::windows() {
  std::lock_guard guard(lock_);
  std::uint64_t count = 0;
  if (auto ok = checked(tw_window_count(handle_, &count)); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<HostWindowDescriptor> result;
  result.reserve(count);
  // An error at any index discards the windows already copied and returns that error.
  for (std::uint64_t index = 0; index < count; ++index) {
    auto window = copyWindow(index);
    if (!window) return std::unexpected(window.error());
    result.push_back(std::move(*window));
  }
  return result;
}

// Expects the caller to hold lock_, as windows() does, so no other call through this bridge runs
// between the probe and the copy.
EngineCoreBridge::Result<HostWindowDescriptor> EngineCoreBridge::copyWindow(std::uint64_t index) {
  std::uint64_t idLength = 0;
  std::uint64_t titleLength = 0;
  // Null buffers with capacity 0 only ask for the two lengths; probed treats BUFFER_TOO_SMALL as
  // the expected answer.
  auto probe =
      probed(tw_window_copy(handle_, index, nullptr, 0, &idLength, nullptr, 0, &titleLength));
  if (!probe) return std::unexpected(probe.error());
  HostWindowDescriptor window{std::string(idLength, '\0'), std::string(titleLength, '\0')};
  auto copied =
      checked(tw_window_copy(handle_, index, bytesOf(window.id), window.id.size(), &idLength,
                             bytesOf(window.title), window.title.size(), &titleLength));
  if (!copied) return std::unexpected(copied.error());
  // The bytes are checked after copying, so one malformed id or title fails the whole listing with
  // invalidUTF8.
  if (!isValidUTF8(window.id) || !isValidUTF8(window.title)) {
    return std::unexpected(EngineBridgeError::invalidUTF8);
  }
  return window;
}

EngineCoreBridge::Result<void> EngineCoreBridge::submitFrame(const HostFrame& frame) {
  std::lock_guard guard(lock_);
  // The record borrows frame.data, which the caller keeps alive for the duration of the call.
  const TwFrame record = frameRecord(frame);
  return checked(tw_frame_submit(handle_, &record));
}

EngineCoreBridge::Result<HostFrame> EngineCoreBridge::lastFrame() {
  std::lock_guard guard(lock_);
  TwFrameMetadata metadata{};
  std::uint64_t length = 0;
  // The probe with no buffer learns the frame length, which then sizes data exactly for the second
  // call.
  if (auto ok = probed(tw_frame_copy_last(handle_, &metadata, nullptr, 0, &length)); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<std::uint8_t> data(length);
  if (auto ok = checked(tw_frame_copy_last(handle_, &metadata, data.data(), data.size(), &length));
      !ok) {
    return std::unexpected(ok.error());
  }
  // key_frame counts as a key frame only when it is exactly 1.
  return HostFrame{
      .sessionID = {metadata.session_id_high, metadata.session_id_low},
      .sequence = metadata.sequence,
      .presentationTimeMicroseconds = metadata.presentation_time_us,
      .isKeyFrame = metadata.key_frame == 1,
      .data = std::move(data),
  };
}

EngineCoreBridge::Result<void> EngineCoreBridge::submitInput(const HostInputEvent& event) {
  std::lock_guard guard(lock_);
  const TwInputEvent record = inputEventRecord(event);
  return checked(tw_input_submit(handle_, &record));
}

EngineCoreBridge::Result<std::optional<HostInputEvent>> EngineCoreBridge::takeInput() {
  std::lock_guard guard(lock_);
  TwInputEvent record{};
  std::uint8_t hasEvent = 0;
  if (auto ok = checked(tw_input_take(handle_, &record, &hasEvent)); !ok) {
    return std::unexpected(ok.error());
  }
  // A hasEvent of 0 means the queue was empty, which is an empty optional and not an error.
  if (hasEvent == 0) return std::optional<HostInputEvent>{};
  auto event = hostInputEvent(record);
  // A record whose kind is outside 1 to 3 becomes invalidValue.
  if (!event) return std::unexpected(event.error());
  return std::optional<HostInputEvent>(*event);
}

EngineCoreBridge::Result<FrameCopyMetrics> EngineCoreBridge::copyMetrics() {
  std::lock_guard guard(lock_);
  TwFrameCopyMetrics record{};
  if (auto ok = checked(tw_copy_metrics(handle_, &record)); !ok) {
    return std::unexpected(ok.error());
  }
  return frameCopyMetrics(record);
}

}  // namespace tw::host
