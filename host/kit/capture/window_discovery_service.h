// Which windows may be offered to the tablet, under which descriptor ids, and the live
// window behind an id.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/kit/capture/window_discovery.h"
#include "host/kit/permissions/permission_gate.h"
#include "host/kit/window_descriptor_publishing.h"

namespace tw::host {

inline constexpr std::size_t kMaxDiscoveredWindows = 256;
inline constexpr std::string_view kDescriptorIDPrefix = "x11-v1:";

// Every call may come from any thread and blocks until done. The service's state is guarded
// by its own mutex, which is never held while the source, the binder or the publisher works:
// overlapping calls each take their own snapshot number, and whichever installs last
// defines the valid ids.
class WindowDiscoveryService final : public LiveWindowDiscovering {
 public:
  // The binder may be null: no window then carries a binding.
  WindowDiscoveryService(PermissionGate permissionGate,
                         std::shared_ptr<WindowDiscoverySourcing> source, std::int32_t ownProcessID,
                         std::shared_ptr<WindowBindingProviding> binder = nullptr);

  [[nodiscard]] std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> discover()
      override;
  // A fresh snapshot that is installed only once the publisher took it.
  [[nodiscard]] std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError> refresh(
      WindowDescriptorPublishing& publisher);
  [[nodiscard]] std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> resolve(
      std::string_view descriptorID) override;

  // A random UUID, lower case, fixed for the life of the service.
  [[nodiscard]] const std::string& descriptorNamespace() const { return descriptorNamespace_; }

  // The eligibility rule of a listed window, tested in its fixed order.
  [[nodiscard]] static bool isEligible(const CaptureWindowReference& window,
                                       std::int32_t ownProcessID);
  [[nodiscard]] static std::string descriptorID(std::string_view descriptorNamespace,
                                                std::uint64_t snapshot,
                                                const NativeWindowIdentity& identity);

 private:
  friend class WindowDiscoveryServiceTestPeer;

  struct Snapshot {
    std::vector<HostWindowDescriptor> descriptors;
    std::unordered_map<std::string, NativeWindowIdentity> identities;
    WindowBindingMap bindings;
  };

  [[nodiscard]] std::expected<std::vector<CaptureWindowReferenceRef>, WindowDiscoveryError>
  enumerate();
  [[nodiscard]] std::expected<std::uint64_t, WindowDiscoveryError> takeSequence();
  [[nodiscard]] std::expected<Snapshot, WindowDiscoveryError> makeSnapshot(std::uint64_t n);
  void install(Snapshot snapshot);

  const PermissionGate permissionGate_;
  const std::shared_ptr<WindowDiscoverySourcing> source_;
  const std::int32_t ownProcessID_;
  const std::shared_ptr<WindowBindingProviding> binder_;
  const std::string descriptorNamespace_;

  std::mutex mutex_;
  std::uint64_t snapshotSequence_ = 0;
  std::unordered_map<std::string, NativeWindowIdentity> issuedIdentities_;
  WindowBindingMap issuedBindings_;
};

// A random (version 4) UUID in its canonical 36-character lower-case form.
[[nodiscard]] std::string makeDescriptorNamespace();

}  // namespace tw::host
