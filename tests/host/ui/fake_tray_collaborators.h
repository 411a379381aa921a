// Fakes for what the tray talks to: the product model, the settings opener, the publisher and the
// logger, each recording its calls in order; and a task runner that runs work at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_system_settings_opening.h"
#include "host/kit/product/host_discovery_publishing.h"
#include "host/kit/product/host_product_modeling.h"
#include "host/ui/model_task_runner.h"

namespace tw::ui::test {

// Every call lands in one journal, so tests can check the order across collaborators.
class CallJournal {
 public:
  // Entries are appended under the mutex, so calls from the task runner and from the test thread
  // end up in one shared order.
  void record(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Counts only exact matches of the whole entry.
  int count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& e : entries_) n += e == entry ? 1 : 0;
    return n;
  }

 private:
  // Mutable so the const readers can still take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Behaves like the product model over a store that refuses empty names: refresh yields
// `refreshedStatus`, beginPairing stores pairing, cancelPairing refreshes.
class FakeProductModel final : public host::HostProductModeling {
 public:
  explicit FakeProductModel(CallJournal& journal) : journal_(journal) {}

  // Tests set this before triggering a refresh; refresh copies it into the stored status that
  // status() returns.
  host::HostProductStatus refreshedStatus = host::HostProductStatus::ready();
  // Setting an error here makes beginPairing fail and leaves the stored status as it was.
  std::expected<host::PairingPresentation, host::HostPairingCoreError> pairingResult =
      host::PairingPresentation{"tellwind://pair/AAAA", {}};
  std::expected<std::vector<host::TrustedDevice>, host::PairingOperationError> devices =
      std::vector<host::TrustedDevice>{};
  std::optional<host::PairingOperationError> revokeFailure;
  // Lets a test act in the middle of cancelPairing, before its refresh.
  std::function<void()> onCancelPairing;  // runs inside cancelPairing

  // Not journaled, so polling the status adds no entries to the journal.
  host::HostProductStatus status() override {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  host::HostProductStatus refresh() override {
    journal_.record("refresh");
    std::lock_guard lock(mutex_);
    stored_ = refreshedStatus;
    return stored_;
  }
  // The journal shows "request <name>" followed by "refresh", because request goes through
  // refresh.
  void request(host::HostPermission permission) override {
    journal_.record("request " + std::string(host::rawValue(permission)));
    refresh();
  }
  std::expected<host::PairingPresentation, host::HostPairingCoreError> beginPairing() override {
    journal_.record("beginPairing");
    std::lock_guard lock(mutex_);
    // Only a successful pairing switches the stored status to pairing.
    if (pairingResult) stored_ = host::HostProductStatus::pairing();
    return pairingResult;
  }
  void cancelPairing() override {
    journal_.record("cancelPairing");
    // The hook runs before refresh, so it still sees the status from before the cancel.
    if (onCancelPairing) onCancelPairing();
    refresh();
  }
  std::expected<std::vector<host::TrustedDevice>, host::PairingOperationError> trustedDevices()
      override {
    journal_.record("trustedDevices");
    return devices;
  }
  std::expected<void, host::PairingOperationError> renameDevice(std::string_view id,
                                                                std::string_view name) override {
    // The name is put in brackets so that empty names and names with spaces stay visible in the
    // journal entry.
    journal_.record("rename " + std::string(id) + " [" + std::string(name) + "]");
    // An empty name is refused the way the store refuses it; any other name is applied to each
    // matching device, so a later trustedDevices call shows the new name.
    if (name.empty()) return std::unexpected(host::TrustedDeviceStoreError::invalidRecord());
    if (devices) {
      for (host::TrustedDevice& device : *devices) {
        if (device.id == id) device.name = std::string(name);
      }
    }
    return {};
  }
  std::expected<void, host::PairingOperationError> revokeDevice(std::string_view id) override {
    journal_.record("revoke " + std::string(id));
    // Fails with revokeFailure when one is set; otherwise it succeeds without changing devices.
    if (revokeFailure) return std::unexpected(*revokeFailure);
    return {};
  }

 private:
  CallJournal& journal_;
  std::mutex mutex_;
  // Stays at setupRequired until refresh or a successful beginPairing changes it.
  host::HostProductStatus stored_ = host::HostProductStatus::setupRequired();
};

class FakeSettingsOpener final : public host::HostSystemSettingsOpening {
 public:
  explicit FakeSettingsOpener(CallJournal& journal) : journal_(journal) {}
  bool open(host::HostPermission permission) override {
    journal_.record("open " + std::string(host::rawValue(permission)));
    // Always reports that nothing was opened, after journaling the request.
    return false;
  }

 private:
  CallJournal& journal_;
};

class FakePublisher final : public host::HostDiscoveryPublishing {
 public:
  explicit FakePublisher(CallJournal& journal) : journal_(journal) {}
  void start() override { journal_.record("publisher start"); }
  void stop() override { journal_.record("publisher stop"); }

 private:
  CallJournal& journal_;
};

class RecordingLogger final : public host::HostLogging {
 public:
  // Both levels go into one list with a prefix, so tests can check their order across levels.
  void info(std::string_view message) override { lines.push_back("info " + std::string(message)); }
  void error(std::string_view message) override {
    lines.push_back("error " + std::string(message));
  }
  std::vector<std::string> lines;
};

// Runs each task inside post(); its result still reaches the controller as a queued call.
class InlineTaskRunner final : public ModelTaskRunning {
 public:
  // Runs the work at once on the calling thread, before post returns.
  void post(std::function<void()> work) override { work(); }
};

}  // namespace tw::ui::test
