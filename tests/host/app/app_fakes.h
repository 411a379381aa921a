// Stand-ins for the start-up's collaborators: permission probes that answer as told, a
// logger that keeps its lines.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kit/host_logging.h"
#include "host/kit/permissions/host_permission_coordinator.h"
#include "host/kit/stores/memory_host_settings.h"

namespace tw::app::testing {

// Answers as the test sets granted, atomically so it may be flipped while the coordinator reads
// it; request() changes nothing.
class FakePermissionProbe final : public host::NativePermissionChecking {
 public:
  explicit FakePermissionProbe(bool granted) : granted(granted) {}
  bool isGranted() const override { return granted.load(); }
  void request() const override {}
  std::atomic<bool> granted;
};

// Keeps each line with its level prefix under a mutex; take() returns the lines so far and clears
// them.
class RecordingLogger final : public host::HostLogging {
 public:
  void info(std::string_view message) override { add("info: ", message); }
  void error(std::string_view message) override { add("error: ", message); }
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  void add(std::string_view level, std::string_view message) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::string(level) + std::string(message));
  }
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// A coordinator over two fake probes; the probes stay reachable to change their answers.
struct FakePermissions {
  // Both probes start with the same answer; request history lives in memory-only settings, and
  // history and coordinator log to the same logger.
  explicit FakePermissions(
      bool granted, std::shared_ptr<host::HostLogging> logger = std::make_shared<RecordingLogger>())
      : screenRecording(std::make_shared<FakePermissionProbe>(granted)),
        accessibility(std::make_shared<FakePermissionProbe>(granted)),
        coordinator(std::make_shared<host::HostPermissionCoordinator>(
            screenRecording, accessibility,
            std::make_shared<host::UserDefaultsPermissionRequestHistory>(
                std::make_shared<host::MemoryHostSettings>(), "tellwind.permission.requested",
                logger),
            logger)) {}

  std::shared_ptr<FakePermissionProbe> screenRecording;
  std::shared_ptr<FakePermissionProbe> accessibility;
  std::shared_ptr<host::HostPermissionCoordinator> coordinator;
};

}  // namespace tw::app::testing
