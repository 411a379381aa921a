/*
 * Small value helpers for capture: status codes to and from text, a hash for native window
 * identities, and a copy of a window reference.
 */
#include <utility>

#include "host/kit/capture/capture_frames.h"
#include "host/kit/capture/window_reference.h"

namespace tw::host {

std::string_view captureFrameStatusText(CaptureFrameStatus status) {
  switch (status) {
    case CaptureFrameStatus::complete:
      return "complete";
    case CaptureFrameStatus::idle:
      return "idle";
    case CaptureFrameStatus::blank:
      return "blank";
    case CaptureFrameStatus::suspended:
      return "suspended";
    case CaptureFrameStatus::started:
      return "started";
    case CaptureFrameStatus::stopped:
      return "stopped";
    case CaptureFrameStatus::unknown:
      break;
  }
  // Reached by unknown and by any value outside the listed cases.
  return "unknown";
}

CaptureFrameStatus captureFrameStatus(std::optional<std::int64_t> rawCode) {
  // Only codes 0 to 5 are cast to the enum; an absent, negative or larger code gives unknown.
  if (rawCode && *rawCode >= 0 && *rawCode <= 5) {
    return static_cast<CaptureFrameStatus>(*rawCode);
  }
  return CaptureFrameStatus::unknown;
}

std::size_t NativeWindowIdentityHash::operator()(
    const NativeWindowIdentity& identity) const noexcept {
  std::size_t h = std::hash<std::string>{}(identity.bundleIdentifier);
  // The window id fills the high 32 bits and the process id the low 32; the uint32 cast stops a
  // negative process id from sign-extending over the window bits. The result is mixed into the
  // bundle-identifier hash in the usual hash-combine way.
  h ^= std::hash<std::uint64_t>{}((std::uint64_t{identity.windowID} << 32) |
                                  static_cast<std::uint32_t>(identity.processID)) +
       0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Builds a new reference from the same properties; the binding argument plays no part in the
// result.
std::shared_ptr<const CaptureWindowReference> CaptureWindowReference::withBinding(
    std::shared_ptr<const WindowBinding> /*binding*/) const {
  return std::make_shared<CaptureWindowReference>(properties_);
}

}  // namespace tw::host
