// A private PipeWire for tests: `pipewire` and `wireplumber` on a runtime directory, HOME
// and configuration of their own, on the private session bus of session_bus.h. WirePlumber
// links streams as on a desktop; its ALSA, Bluetooth, V4L2 and libcamera monitors are off,
// so no device of the machine ever appears in the test's graph.
//
//   auto& pipewire = tw::test::PipeWireSession::shared();  // starts it, or aborts
//   int fd = pipewire.connect();                            // a socket to hand to a client
//
// The daemons are stopped by their recorded pids when the session is destroyed (and get
// SIGTERM should the test process die first).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tw::test {

class PipeWireSession {
 public:
  // Started on first use and shared by the tests of the process; PIPEWIRE_RUNTIME_DIR of
  // this process names it, so a client connecting to "the default PipeWire" finds it.
  // Aborts the process with a message when it cannot be brought up.
  static PipeWireSession& shared();
  // A session of its own (the process's environment unchanged), for a test that ends it.
  [[nodiscard]] static std::expected<std::unique_ptr<PipeWireSession>, std::string> start();

  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // A new socket connected to the daemon, owned by the caller; -1 when it cannot connect.
  [[nodiscard]] int connect() const;
  // Ends WirePlumber and PipeWire: the connections of every client break.
  void stop();

  [[nodiscard]] const std::filesystem::path& runtimeDirectory() const { return runtime_; }
  [[nodiscard]] pid_t pipewirePid() const { return pipewirePid_; }
  [[nodiscard]] pid_t wireplumberPid() const { return wireplumberPid_; }

 private:
  PipeWireSession() = default;
  [[nodiscard]] std::string bringUp();  // empty, or why it failed

  std::filesystem::path root_;
  std::filesystem::path runtime_;
  pid_t pipewirePid_ = -1;
  pid_t wireplumberPid_ = -1;
};

}  // namespace tw::test
