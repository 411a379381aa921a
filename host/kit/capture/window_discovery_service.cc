/*
 * Decides which windows the tablet may be offered, gives each one a descriptor id, and later maps
 * an id back to the live window. discover and refresh follow the same order: takeSequence reserves
 * a snapshot number, makeSnapshot enumerates, filters, sorts, caps, names and binds the windows
 * without holding the mutex, and install then replaces the issued ids and bindings under the
 * mutex. refresh installs only after the publisher accepts the descriptors. resolve looks up an id
 * in the installed snapshot, enumerates again, re-checks the window's identity and eligibility,
 * and attaches the binding stored for it. The mutex guards the sequence counter and the two issued
 * maps.
 */
#include "host/kit/capture/window_discovery_service.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>

#include "host/kit/capture/window_title.h"

namespace tw::host {
namespace {

// The counter stops at this value instead of wrapping, so a snapshot number is never handed out
// twice during the service's life.
constexpr std::uint64_t kLastSnapshotSequence = std::numeric_limits<std::uint64_t>::max();

// Holds the sanitized name and title so that sorting compares them without sanitizing again on
// every comparison.
struct Candidate {
  CaptureWindowReferenceRef window;
  std::string applicationName;  // sanitized
  std::string windowTitle;      // sanitized
};

// Bytes compared as unsigned values; a proper prefix comes first.
int compareBytes(std::string_view a, std::string_view b) {
  // Examples: "ab" against "abc" gives -1, because the shorter string is a proper prefix. "\xC3"
  // against "z" gives 1, because 0xC3 > 0x7A when compared unsigned, whatever the signedness of
  // char.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A strict order by name, then title, then process id, then window id. Only entries with equal
// identities tie, and stable_sort keeps those in source order.
bool comesBefore(const Candidate& a, const Candidate& b) {
  if (const int c = compareBytes(a.applicationName, b.applicationName); c != 0) return c < 0;
  if (const int c = compareBytes(a.windowTitle, b.windowTitle); c != 0) return c < 0;
  const auto& x = a.window->identity();
  const auto& y = b.window->identity();
  if (x.processID != y.processID) return x.processID < y.processID;
  return x.windowID < y.windowID;
}

}  // namespace

// Four 32-bit draws fill the 16 bytes, low byte first. Dashes before bytes 4, 6, 8 and 10 give the
// 8-4-4-4-12 layout of 32 hex digits plus 4 dashes, 36 characters in all.
std::string makeDescriptorNamespace() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

WindowDiscoveryService::WindowDiscoveryService(PermissionGate permissionGate,
                                               std::shared_ptr<WindowDiscoverySourcing> source,
                                               std::int32_t ownProcessID,
                                               std::shared_ptr<WindowBindingProviding> binder)
    : permissionGate_(std::move(permissionGate)),
      source_(std::move(source)),
      ownProcessID_(ownProcessID),
      binder_(std::move(binder)),
      descriptorNamespace_(makeDescriptorNamespace()) {}

bool WindowDiscoveryService::isEligible(const CaptureWindowReference& window,
                                        std::int32_t ownProcessID) {
  // The cheap field checks come first; sanitization runs only for windows that pass them. A NaN
  // alpha fails isfinite, and a width of 0.5 fails w >= 1.
  if (window.windowLayer() != 0) return false;
  if (!window.isRegularApplication()) return false;
  if (!std::isfinite(window.alpha()) || window.alpha() <= 0) return false;
  const auto& identity = window.identity();
  if (identity.processID <= 0 || identity.processID == ownProcessID) return false;
  if (identity.bundleIdentifier.empty()) return false;
  if (sanitizeWindowText(window.applicationName()).empty()) return false;
  // An off-screen window is kept only when it has a non-empty sanitized title.
  if (!window.isOnScreen() && sanitizeWindowText(window.windowTitle()).empty()) return false;
  const double w = window.width();
  const double h = window.height();
  return std::isfinite(w) && std::isfinite(h) && w >= 1 && h >= 1;
}

std::string WindowDiscoveryService::descriptorID(std::string_view descriptorNamespace,
                                                 std::uint64_t snapshot,
                                                 const NativeWindowIdentity& identity) {
  // Example: namespace N, snapshot 3, process 1234 and window 77 give "x11-v1:N:3:1234:77".
  // Because the snapshot number is part of the id, ids from different snapshots never collide.
  std::string id(kDescriptorIDPrefix);
  id += descriptorNamespace;
  id += ':';
  id += std::to_string(snapshot);
  id += ':';
  id += std::to_string(static_cast<std::uint32_t>(identity.processID));
  id += ':';
  id += std::to_string(identity.windowID);
  return id;
}

std::expected<std::vector<CaptureWindowReferenceRef>, WindowDiscoveryError>
WindowDiscoveryService::enumerate() {
  // Permission is checked on every enumeration, so resolve also fails once screen recording is no
  // longer granted.
  if (!permissionGate_.screenRecording().isGranted()) {
    return std::unexpected(WindowDiscoveryError::screenRecordingRequired);
  }
  auto windows = source_->currentWindows();
  if (!windows) return std::unexpected(WindowDiscoveryError::enumerationFailed);
  return std::move(*windows);
}

std::expected<std::uint64_t, WindowDiscoveryError> WindowDiscoveryService::takeSequence() {
  std::lock_guard lock(mutex_);
  // The check and the increment happen under one lock, so overlapping calls always receive
  // distinct numbers, starting at 1.
  if (snapshotSequence_ == kLastSnapshotSequence) {
    return std::unexpected(WindowDiscoveryError::snapshotIdentifierExhausted);
  }
  return ++snapshotSequence_;
}

std::expected<WindowDiscoveryService::Snapshot, WindowDiscoveryError>
WindowDiscoveryService::makeSnapshot(std::uint64_t n) {
  auto windows = enumerate();
  if (!windows) return std::unexpected(windows.error());
  std::vector<Candidate> eligible;
  for (auto& window : *windows) {
    // Null entries from the source are skipped.
    if (!window || !isEligible(*window, ownProcessID_)) continue;
    eligible.push_back({window, sanitizeWindowText(window->applicationName()),
                        sanitizeWindowText(window->windowTitle())});
  }
  // Sorting before the cap makes the choice of the kept windows depend on the sort order rather
  // than on the source's order.
  std::stable_sort(eligible.begin(), eligible.end(), comesBefore);
  if (eligible.size() > kMaxDiscoveredWindows) eligible.resize(kMaxDiscoveredWindows);

  Snapshot snapshot;
  std::vector<CaptureWindowReferenceRef> bindable;
  for (const auto& candidate : eligible) {
    if (candidate.window->acceptsBinding()) bindable.push_back(candidate.window);
    std::string id = descriptorID(descriptorNamespace_, n, candidate.window->identity());
    // A repeated window still counts against the limit but is listed once.
    if (snapshot.identities.contains(id)) continue;
    snapshot.identities.emplace(id, candidate.window->identity());
    snapshot.descriptors.push_back(
        {std::move(id), windowDisplayTitle(candidate.applicationName, candidate.windowTitle)});
  }
  // The binder runs without the mutex. With a null binder, or with no bindable window, bindings
  // stays empty.
  if (binder_ && !bindable.empty()) snapshot.bindings = binder_->bindAvailableWindows(bindable);
  return snapshot;
}

void WindowDiscoveryService::install(Snapshot snapshot) {
  // The set of present identities is built before locking, so the lock covers only the map
  // updates.
  std::unordered_map<NativeWindowIdentity, bool, NativeWindowIdentityHash> present;
  for (const auto& [id, identity] : snapshot.identities) present.emplace(identity, true);
  std::lock_guard lock(mutex_);
  // Bindings of identities missing from the new snapshot are dropped first, so stale bindings
  // never outlive their listing.
  std::erase_if(issuedBindings_, [&](const auto& entry) { return !present.contains(entry.first); });
  for (auto& [identity, binding] : snapshot.bindings) {
    // An identity that still has a binding keeps it.
    if (present.contains(identity)) issuedBindings_.try_emplace(identity, std::move(binding));
  }
  // From here on, ids from every earlier snapshot fail to resolve.
  issuedIdentities_ = std::move(snapshot.identities);
}

std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError>
WindowDiscoveryService::discover() {
  const auto n = takeSequence();
  if (!n) return std::unexpected(n.error());
  auto snapshot = makeSnapshot(*n);
  if (!snapshot) return std::unexpected(snapshot.error());
  // The descriptors are copied first because install consumes the snapshot.
  auto descriptors = snapshot->descriptors;
  install(std::move(*snapshot));
  return descriptors;
}

std::expected<std::vector<HostWindowDescriptor>, WindowDiscoveryError>
WindowDiscoveryService::refresh(WindowDescriptorPublishing& publisher) {
  const auto n = takeSequence();
  if (!n) return std::unexpected(n.error());
  auto snapshot = makeSnapshot(*n);
  if (!snapshot) return std::unexpected(snapshot.error());
  // When the publisher refuses, nothing is installed and the previous ids stay valid; the sequence
  // number is still used up.
  if (!publisher.replaceWindows(snapshot->descriptors)) {
    return std::unexpected(WindowDiscoveryError::coreUpdateFailed);
  }
  auto descriptors = snapshot->descriptors;
  install(std::move(*snapshot));
  return descriptors;
}

std::expected<CaptureWindowReferenceRef, WindowDiscoveryError> WindowDiscoveryService::resolve(
    std::string_view descriptorID) {
  NativeWindowIdentity issued;
  {
    std::lock_guard lock(mutex_);
    // The lock is released before enumerating, so the source never runs under the mutex.
    const auto it = issuedIdentities_.find(std::string(descriptorID));
    if (it == issuedIdentities_.end()) {
      return std::unexpected(WindowDiscoveryError::windowUnavailable);
    }
    issued = it->second;
  }
  auto windows = enumerate();
  if (!windows) return std::unexpected(windows.error());
  for (auto& window : *windows) {
    // Identity equality also compares the bundle identifier. A window that has become ineligible
    // since it was listed falls through to windowUnavailable.
    if (!window || window->identity() != issued || !isEligible(*window, ownProcessID_)) continue;
    if (window->acceptsBinding()) {
      std::shared_ptr<const WindowBinding> binding;
      {
        std::lock_guard lock(mutex_);
        if (const auto it = issuedBindings_.find(issued); it != issuedBindings_.end()) {
          binding = it->second;
        }
      }
      // Without a stored binding, the plain reference from the source is returned.
      if (binding) return window->withBinding(std::move(binding));
    }
    return window;
  }
  return std::unexpected(WindowDiscoveryError::windowUnavailable);
}

}  // namespace tw::host
